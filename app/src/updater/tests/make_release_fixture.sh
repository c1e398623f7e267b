#!/bin/sh
# A publisher of its own for the release-settings test: a certification authority with a server certificate
# for 127.0.0.1, and a minisign key pair. Made once per build folder; the test build carries the authority as
# its only root and the public key as its update key. Usage: make_release_fixture.sh <folder>
set -eu
folder=$1
[ -f "$folder/release.pub" ] && exit 0
mkdir -p "$folder"
cd "$folder"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=release fixture CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
  -subj /CN=updates 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 \
  -extfile server.ext 2>/dev/null
minisign -G -W -p release.pub.new -s release.key > /dev/null
mv release.pub.new release.pub
