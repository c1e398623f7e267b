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

# The per-user base folders by the program's own rule: an absolute XDG value, else below an absolute HOME.
base_folder() {  # $1 the variable's value, $2 the default below HOME
  case $1 in
    /*) base=$1 ;;
    *) case ${HOME:-} in /*) base=$HOME/$2 ;; *) fail "no per-user folder: HOME is not an absolute path" ;; esac ;;
  esac
}

# The physical form of an absolute path that may not exist yet: every existing part with its links
# resolved, the rest as written. `strict` refuses "." and ".." parts, which the /D= folder may not hold.
resolve_path() {  # $1 path, $2 strict or lenient; sets resolved
  rest=${1#/}
  resolved=
  exists=1
  while [ -n "$rest" ]; do
    case $rest in
      */*) part=${rest%%/*}; rest=${rest#*/} ;;
      *) part=$rest; rest= ;;
    esac
    case $part in
      '') continue ;;
      .) [ "$2" = lenient ] || return 1; continue ;;
      ..) [ "$2" = lenient ] || return 1; resolved=${resolved%/*}; continue ;;
    esac
    if [ "$exists" = 1 ] && { [ -e "$resolved/$part" ] || [ -L "$resolved/$part" ]; }; then
      [ -d "$resolved/$part" ] || return 1
      resolved=$(cd -- "$resolved/$part" && pwd -P && printf x) || return 1
      resolved=${resolved%x}
      resolved=${resolved%?}
      resolved=${resolved%/}
    else
      exists=0
      resolved=$resolved/$part
    fi
  done
  [ -n "$resolved" ] || resolved=/
}

base_folder "${XDG_CACHE_HOME:-}" .cache; local_base=$base
base_folder "${XDG_DATA_HOME:-}" .local/share; data_home=$base
[ -n "$folder" ] || folder=$local_base/Programs/lumetra
case $folder in /*) ;; *) fail "the install folder must be an absolute path: $folder" ;; esac
case $folder in *'
'*) fail "the install folder name cannot hold a line break" ;; esac

# The whole target is resolved before anything is made, so a link or a ".." cannot carry it elsewhere.
resolve_path "$local_base" lenient || fail "cannot read $local_base"
local_real=${resolved%/}
resolve_path "$folder" strict || fail "the install folder must be a plain folder path without . or .. parts: $folder"
target=$resolved
case $target in
  "$local_real"/?*) ;;
  *) fail "Per-user installation required: $folder is not inside $local_base" ;;
esac
if [ -d "$target" ] && [ -n "$(find "$target" -type l -print | head -n 1)" ]; then
  fail "the install folder holds a link: $folder"
fi
if [ "$update" = 1 ] && [ ! -f "$target/lumetra" ]; then fail "no installation to update in $folder"; fi
mkdir -p -- "$target" || fail "cannot create $target"
parent_real=${target%/*}

# The files, unpacked beside the install folder so that every replacement below is a rename.
staging=$(mktemp -d "$parent_real/.lumetra-install.XXXXXX") || fail "cannot create a staging folder in $parent_real"
trap 'rm -rf "$staging"' EXIT
payload=$(awk '/^__LUMETRA_PAYLOAD__$/ { print NR + 1; exit }' "$0")
[ -n "$payload" ] || fail "the package holds no files"
tail -n +"$payload" "$0" | tar -xzf - -C "$staging" || fail "the package is damaged"
[ "$(cat "$staging/VERSION" 2>/dev/null)" = "@VERSION@" ] || fail "the package is damaged"

say "Installing VQK LUMETRA @VERSION@ into $target"
mkdir -p -- "$target/decoder" || fail "cannot create $target/decoder"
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
