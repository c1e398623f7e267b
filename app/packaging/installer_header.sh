#!/bin/sh
# VQK LUMETRA @VERSION@ installer for Linux, per user. This shell header is followed by the program's files.
# Usage: <installer> [/S] [/UPDATE] [/D=<folder>]
#   /S       silent: no progress lines
#   /UPDATE  replace an existing installation in the folder; refused when there is none
#   /D=      the install folder, inside the per-user local folder ($XDG_CACHE_HOME or ~/.cache);
#            default: Programs/lumetra there
# Exit code 0 when the program, its decoder, the desktop entry and the icons are installed.
set -u
umask 022
silent=0
update=0
folder=
for argument in "$@"; do
  case $argument in
    /S) silent=1 ;;
    /UPDATE) update=1 ;;
    /D=*) folder=${argument#/D=} ;;
    *) echo "unknown argument: $argument" >&2; exit 2 ;;
  esac
done

say() { [ "$silent" = 1 ] || printf '%s\n' "$*"; }
fail() { printf 'VQK LUMETRA installer: %s\n' "$*" >&2; exit 1; }

local_base=${XDG_CACHE_HOME:-$HOME/.cache}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
[ -n "$folder" ] || folder=$local_base/Programs/lumetra
case $folder in /*) ;; *) fail "the install folder must be an absolute path: $folder" ;; esac
case $folder in *'
'*) fail "the install folder name cannot hold a line break" ;; esac
mkdir -p -- "$local_base" || fail "cannot create $local_base"
local_real=$(cd -- "$local_base" && pwd -P) || fail "cannot read $local_base"
parent=$(dirname -- "$folder")
mkdir -p -- "$parent" || fail "cannot create $parent"
parent_real=$(cd -- "$parent" && pwd -P) || fail "cannot read $parent"
target=$parent_real/$(basename -- "$folder")
case $target/ in
  "$local_real"/?*/) ;;
  *) fail "Per-user installation required: $folder is not inside $local_base" ;;
esac
[ ! -L "$target" ] || fail "the install folder is a link: $folder"
if [ "$update" = 1 ] && [ ! -f "$target/lumetra" ]; then fail "no installation to update in $folder"; fi

# The files, unpacked beside the install folder so that every replacement below is a rename.
staging=$(mktemp -d "$parent_real/.lumetra-install.XXXXXX") || fail "cannot create a staging folder in $parent"
trap 'rm -rf "$staging"' EXIT
payload=$(awk '/^__LUMETRA_PAYLOAD__$/ { print NR + 1; exit }' "$0")
[ -n "$payload" ] || fail "the package holds no files"
tail -n +"$payload" "$0" | tar -xzf - -C "$staging" || fail "the package is damaged"
[ "$(cat "$staging/VERSION" 2>/dev/null)" = "@VERSION@" ] || fail "the package is damaged"

say "Installing VQK LUMETRA @VERSION@ into $target"
mkdir -p -- "$target/decoder" || fail "cannot create $target"
replace() {  # $1 staged file, $2 installed file: a running program keeps its old file until it ends
  cp -p -- "$1" "$2.new" && mv -f -- "$2.new" "$2" || fail "cannot install $2"
}
replace "$staging/decoder/vqk-decode" "$target/decoder/vqk-decode"
replace "$staging/lumetra" "$target/lumetra"

# The desktop entry: Exec quotes the path as the entry format asks (\ " ` $ escaped, then \ doubled, % doubled).
exec_path=$(printf '%s' "$target/lumetra" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
mkdir -p -- "$data_home/applications" || fail "cannot create $data_home/applications"
entry=$data_home/applications/com.lumetra.player.desktop
{
  printf '[Desktop Entry]\n'
  printf 'Type=Application\n'
  printf 'Name=VQK LUMETRA\n'
  printf 'GenericName=Show playback\n'
  printf 'Comment=Audio cue playback with timecode for live performance\n'
  printf 'Exec="%s"\n' "$exec_path"
  printf 'Icon=com.lumetra.player\n'
  printf 'Terminal=false\n'
  printf 'Categories=AudioVideo;Audio;Player;\n'
  printf 'StartupNotify=true\n'
} > "$entry.new" && mv -f -- "$entry.new" "$entry" || fail "cannot write $entry"

for icon in $(cd "$staging/icons" && find . -type f | sed 's|^\./||'); do
  mkdir -p -- "$data_home/icons/$(dirname -- "$icon")" || fail "cannot create the icon folders"
  replace "$staging/icons/$icon" "$data_home/icons/$icon"
done
command -v gtk-update-icon-cache > /dev/null 2>&1 && gtk-update-icon-cache -q -t "$data_home/icons/hicolor" 2>/dev/null
command -v update-desktop-database > /dev/null 2>&1 && update-desktop-database -q "$data_home/applications" 2>/dev/null
say "Installed."
exit 0
__LUMETRA_PAYLOAD__
