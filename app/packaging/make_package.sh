#!/bin/sh
# Makes the self-extracting Linux installer: installer_header.sh followed by a gzip'd tar of the files.
# Usage: make_package.sh --program FILE --decoder FILE --version TEXT --render-icon TOOL --output FILE [--icon SVG]
set -eu
here=$(cd "$(dirname -- "$0")" && pwd -P)
icon=$here/../../ui/public/brand/vqk-app-icon.svg
program= decoder= version= render_icon= output=
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2 ;;
    --decoder) decoder=$2 ;;
    --version) version=$2 ;;
    --render-icon) render_icon=$2 ;;
    --output) output=$2 ;;
    --icon) icon=$2 ;;
    *) echo "make_package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
for value in "$program" "$decoder" "$version" "$render_icon" "$output"; do
  [ -n "$value" ] || { echo "make_package.sh: --program, --decoder, --version, --render-icon and --output are needed" >&2; exit 2; }
done
case $version in *[!0-9A-Za-z.+-]*) echo "make_package.sh: version text not allowed: $version" >&2; exit 2 ;; esac

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
files=$staging/files
mkdir -p "$files/decoder" "$files/icons"
cp -- "$program" "$files/lumetra"
cp -- "$decoder" "$files/decoder/vqk-decode"
chmod 755 "$files/lumetra" "$files/decoder/vqk-decode"
for size in 48 64 128 256; do
  mkdir -p "$files/icons/hicolor/${size}x${size}/apps"
  "$render_icon" "$icon" "$size" "$files/icons/hicolor/${size}x${size}/apps/com.lumetra.player.png"
done
mkdir -p "$files/icons/hicolor/scalable/apps"
cp -- "$icon" "$files/icons/hicolor/scalable/apps/com.lumetra.player.svg"
printf '%s' "$version" > "$files/VERSION"

mkdir -p "$(dirname -- "$output")"
sed "s/@VERSION@/$version/g" "$here/installer_header.sh" > "$staging/installer"
(cd "$files" && tar --owner=0 --group=0 --numeric-owner -czf - .) >> "$staging/installer"
chmod 755 "$staging/installer"
mv -f -- "$staging/installer" "$output"
