/*
 * Holds the shell program that replaces an installed version, and writes it to disk. The script
 * parses the plan, checks folders and the installer's digest, waits for the old player, takes the
 * run lock, makes verified backups, runs the installer and polls for the health marker.
 * result.json carries the stage reached, so a rerun that finds backed-up or installed completes or
 * undoes that install instead of starting over. The shell variable `phase` steers `fail`: while it
 * is prepared a failure records cancelled, and once it is installing with previous-app present a
 * failure rolls back. The backups must therefore be finished before `phase` changes.
 */
#include "install/install_script.hpp"

#include "updater_io/stream_file.hpp"

namespace lumetra {
namespace {

// Every value of the plan reaches commands as a quoted parameter, never as command text.
constexpr std::string_view kScript = R"SH(#!/bin/sh
# Installs a verified update while no player runs. Usage: /bin/sh install.sh <plan.json> [--no-restart]
# (--no-restart: a rollback does not start the restored player; for an earlier transaction finished by the
# next one, whose own install must find no player running.)
set -u
umask 077
plan_path=${1:?plan path missing}
restart_player=1
[ "${2:-}" = --no-restart ] && restart_player=0
phase=prepared
plan_checked=0
lock_owned=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Reads the plan's flat object; each member's value goes to a file named after its key.
LC_ALL=C awk -v dir="$work" '
function bad(m) { print "plan.json: " m > "/dev/stderr"; failed = 1; exit 1 }
function ws() { while (p <= n && index(" \t\r\n", substr(s, p, 1))) p++ }
function str(   out, c, e, h) {
  if (substr(s, p, 1) != "\"") bad("string expected")
  p++; out = ""
  while (1) {
    if (p > n) bad("unterminated string")
    c = substr(s, p, 1); p++
    if (c == "\"") return out
    if (c != "\\") { out = out c; continue }
    e = substr(s, p, 1); p++
    if (e == "\"" || e == "\\" || e == "/") out = out e
    else if (e == "n") out = out "\n"
    else if (e == "t") out = out "\t"
    else if (e == "r") out = out "\r"
    else if (e == "b") out = out "\b"
    else if (e == "f") out = out "\f"
    else if (e == "u") {
      h = tolower(substr(s, p, 4)); p += 4
      if (h !~ /^00[0-7][0-9a-f]$/ || h == "0000") bad("unsupported escape")
      out = out sprintf("%c", hex[substr(h, 3, 1)] * 16 + hex[substr(h, 4, 1)])
    } else bad("invalid escape")
  }
}
BEGIN { for (i = 0; i < 16; i++) hex[substr("0123456789abcdef", i + 1, 1)] = i }
{ s = s $0 "\n" }
END {
  if (failed) exit 1
  n = length(s); p = 1; ws()
  if (substr(s, p, 1) != "{") bad("object expected")
  p++; ws()
  if (substr(s, p, 1) == "}") { p++ } else while (1) {
    ws(); k = str(); ws()
    if (substr(s, p, 1) != ":") bad("colon expected")
    p++; ws()
    if (substr(s, p, 1) == "\"") v = str()
    else if (match(substr(s, p), /^(true|false|null|-?[0-9]+)/)) { v = substr(s, p, RLENGTH); p += RLENGTH }
    else bad("unsupported value")
    if (k ~ /^[A-Za-z][A-Za-z0-9]*$/) { f = dir "/" k; printf "%s", v > f; close(f) }
    ws(); c = substr(s, p, 1); p++
    if (c == "}") break
    if (c != ",") bad("comma expected")
  }
  ws()
  if (p <= n) bad("trailing characters")
}' < "$plan_path" || exit 1

member() {
  [ -f "$work/$1" ] || { echo "plan.json: member $1 missing" >&2; exit 1; }
  value=$(cat "$work/$1"; printf x)
  value=${value%x}
}
member transaction; transaction=$value
member installDir; install_dir=$value
member installer; installer=$value
member sha256; sha256=$value
member publisherThumbprint; thumbprint=$value
member parentPid; parent_pid=$value
member configDir; config_dir=$value
member dataDir; data_dir=$value
member roamingDir; roaming_dir=$value
member token; token=$value
member version; version=$value
member testMode; test_mode=$value

plan_folder=$(cd "$(dirname -- "$plan_path")" && pwd -P) || exit 1
result_folder=$plan_folder
previous_app=$plan_folder/previous-app
failed_app=$plan_folder/failed-app
desktop_backup=$plan_folder/desktop-entry
checksums=$plan_folder/previous-app.sha256

# The per-user base folders by the program's own rule: an absolute XDG value, else below an absolute HOME.
base_folder() {  # $1 the variable's value, $2 the default below HOME
  case $1 in
    /*) base=$1 ;;
    *) case ${HOME:-} in /*) base=$HOME/$2 ;; *) base= ;; esac ;;
  esac
}
base_folder "${XDG_CACHE_HOME:-}" .cache; local_base=$base
base_folder "${XDG_DATA_HOME:-}" .local/share; data_home=$base

# The physical path of an existing folder, links resolved; any character of the name is kept.
resolve_folder() {
  resolved=$(cd -- "$1" 2>/dev/null && pwd -P && printf x) || return 1
  resolved=${resolved%x}
  resolved=${resolved%?}
}

# The player's rule for its run lock: an absolute runtime folder that is a real folder of this user which
# nobody else may write into, else this user's private folder under /tmp. Both must name the same file.
private_folder() {
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  [ "$(stat -c %u -- "$1")" = "$(id -u)" ] || return 1
  mode=$(stat -c %a -- "$1") || return 1
  [ $((0$mode & 022)) -eq 0 ]
}
lock_file=
case ${XDG_RUNTIME_DIR:-} in
  /*) private_folder "$XDG_RUNTIME_DIR" && lock_file=$XDG_RUNTIME_DIR/VQKLumetra.UpdateExclusive.lock ;;
esac
if [ -z "$lock_file" ]; then
  mkdir -m 700 "/tmp/lumetra-$(id -u)" 2>/dev/null
  private_folder "/tmp/lumetra-$(id -u)" && lock_file=/tmp/lumetra-$(id -u)/VQKLumetra.UpdateExclusive.lock
fi

json_text() {
  printf '%s' "$1" | LC_ALL=C awk '
BEGIN { for (i = 1; i < 32; i++) esc[sprintf("%c", i)] = sprintf("\\u%04x", i)
        esc["\n"] = "\\n"; esc["\t"] = "\\t"; esc["\r"] = "\\r"; esc["\""] = "\\\""; esc["\\"] = "\\\\"
        printf "\"" }
{ if (NR > 1) printf "\\n"
  for (i = 1; i <= length($0); i++) { c = substr($0, i, 1); if (c in esc) printf "%s", esc[c]; else printf "%s", c } }
END { printf "\"" }'
}

record() {
  stamp=$(date -u +%Y-%m-%dT%H:%M:%S.%N | cut -c1-27)Z
  {
    printf '\357\273\277{"state":%s,"message":%s,"version":%s,"time":%s,"backup":%s}\n' \
      "$(json_text "$1")" "$(json_text "$2")" "$(json_text "$version")" "$(json_text "$stamp")" \
      "$(json_text "$previous_app")"
  } > "$result_folder/result.json.tmp" && mv -f -- "$result_folder/result.json.tmp" "$result_folder/result.json"
}

release_lock() {
  if [ "$lock_owned" = 1 ]; then
    flock -u 9
    exec 9>&-
    lock_owned=0
  fi
}

take_lock() {  # $1: seconds to wait
  [ -n "$lock_file" ] && [ ! -L "$lock_file" ] || return 1
  : >> "$lock_file" 2>/dev/null || return 1
  exec 9>>"$lock_file"
  flock -w "$1" 9 || { exec 9>&-; return 1; }
  lock_owned=1
}

# A player that has ended but not yet been reaped by its parent is a zombie: it runs no more.
process_running() {
  kill -0 "$1" 2>/dev/null || return 1
  process_state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$process_state" != Z ] && [ "$process_state" != X ]
}

# Whether any process named "lumetra" runs, from whatever folder. When neither pgrep nor /proc can tell,
# a player counts as running: the update waits rather than replacing a program in use.
player_running() {
  found=$(pgrep -x lumetra 2>/dev/null)
  case $? in
    0) for player_pid in $found; do process_running "$player_pid" && return 0; done; return 1 ;;
    1) return 1 ;;
  esac
  [ -r /proc/self/stat ] || return 0
  for stat in /proc/[0-9]*/stat; do
    { read -r line < "$stat"; } 2>/dev/null || continue
    name=${line#*\(}
    name=${name%\)*}
    state=${line##*\) }
    state=${state%% *}
    [ "$name" = lumetra ] && [ "$state" != Z ] && [ "$state" != X ] && return 0
  done
  return 1
}

finish() {
  release_lock
  exit "$1"
}

rollback() {
  if [ "$lock_owned" != 1 ]; then
    take_lock 0 || { rollback_error="Player owns safety lock; rollback postponed"; return 1; }
  fi
  if player_running; then
    rollback_error="A player is running; no files changed. Stop all players and try again."
    return 1
  fi
  (cd "$previous_app" && sha256sum -c --quiet --status "$checksums") || {
    rollback_error="Previous app backup failed integrity check"; return 1; }
  if [ -e "$install_dir" ]; then
    mv -- "$install_dir" "$failed_app" || { rollback_error="Could not move the failed installation aside"; return 1; }
  fi
  if ! mv -- "$previous_app" "$install_dir"; then
    [ -e "$failed_app" ] && mv -- "$failed_app" "$install_dir"
    rollback_error="Could not restore the previous installation"
    return 1
  fi
  restore_desktop_entry || { rollback_error="Application restored; desktop entry repair required"; return 1; }
  record rolled-back "$reason"
  if [ "$test_mode" != true ] && [ "$restart_player" = 1 ]; then
    release_lock
    "$install_dir/lumetra" 9>&- > /dev/null 2>&1 &
  fi
  return 0
}

# The desktop entry and icons the installer writes, as paths below the data home: what an installation
# registers with the desktop besides its own folder.
desktop_files() {
  (
    cd -- "$data_home" 2>/dev/null || exit 0
    if [ -e applications/com.lumetra.player.desktop ] || [ -L applications/com.lumetra.player.desktop ]; then
      printf '%s\n' applications/com.lumetra.player.desktop
    fi
    [ ! -d icons/hicolor ] || find icons/hicolor -path 'icons/hicolor/*/apps/com.lumetra.player.*' ! -type d -print
  )
}

backup_desktop_entry() {
  mkdir -- "$desktop_backup" || fail "Desktop entry backup failed"
  desktop_files > "$work/desktop-files" || fail "Desktop entry backup failed"
  while IFS= read -r file; do
    mkdir -p -- "$desktop_backup/${file%/*}" || fail "Desktop entry backup failed"
    copy_verified "$data_home/$file" "$desktop_backup/$file"
  done < "$work/desktop-files"
}

# The failed version's entry and icons go, the backed-up ones come back.
restore_desktop_entry() {
  [ -d "$desktop_backup" ] || return 1
  desktop_files > "$work/desktop-files" || return 1
  while IFS= read -r file; do
    rm -f -- "$data_home/$file" || return 1
  done < "$work/desktop-files"
  (cd -- "$desktop_backup" && find . -type f -print) > "$work/desktop-backup" || return 1
  while IFS= read -r file; do
    file=${file#./}
    mkdir -p -- "$data_home/${file%/*}" && cp -p -- "$desktop_backup/$file" "$data_home/$file" || return 1
  done < "$work/desktop-backup"
  if command -v gtk-update-icon-cache > /dev/null 2>&1 && [ -d "$data_home/icons/hicolor" ]; then
    gtk-update-icon-cache -q -t "$data_home/icons/hicolor" > /dev/null 2>&1
  fi
  if command -v update-desktop-database > /dev/null 2>&1 && [ -d "$data_home/applications" ]; then
    update-desktop-database -q "$data_home/applications" > /dev/null 2>&1
  fi
  return 0
}

# A refusal before the installer ran changed nothing: the player that ended for this update is started again,
# once it has ended and when its folder passes the per-user rule, so that the operator is not left without
# one. A player still running keeps the run lock, and the one started here then ends at once.
restart_after_cancel() {
  [ "$plan_checked" = 1 ] && [ "$test_mode" != true ] && [ "$restart_player" = 1 ] || return 0
  resolve_folder "$install_dir" || return 0
  player_folder=$resolved
  inside_local_base "$player_folder" && [ -f "$player_folder/lumetra" ] && [ -x "$player_folder/lumetra" ] || return 0
  wait_for_parent || return 0
  release_lock
  "$player_folder/lumetra" 9>&- > /dev/null 2>&1 &
}

# The program's install folder rule: the physical folder ($1, resolved) lies strictly inside the physical
# per-user local folder.
inside_local_base() {
  [ -n "$local_base" ] && resolve_folder "$local_base" || return 1
  case $1 in
    "${resolved%/}"/?*) return 0 ;;
  esac
  return 1
}

# Waits up to 60 s for the player that started the update to end; false when it still runs.
wait_for_parent() {
  case $parent_pid in ''|*[!0-9]*|0*) parent_pid= ;; esac
  waited=0
  while [ -n "$parent_pid" ] && process_running "$parent_pid"; do
    [ "$waited" -ge 600 ] && return 1
    sleep 0.1
    waited=$((waited + 1))
  done
  return 0
}

fail() {
  reason=$1
  if [ "$phase" = installing ] && [ -d "$previous_app" ]; then
    rollback_error=
    rollback || { record rollback-pending "$reason; $rollback_error"; finish 3; }
    finish 1
  fi
  record cancelled "$reason"
  restart_after_cancel
  finish 1
}

assert_no_player() {
  if player_running; then fail "A player is running; no files changed. Stop all players and try again."; fi
}

file_sha256() {
  sha256sum < "$1" | cut -d ' ' -f 1
}

tree_sums() {
  (cd "$1" && find . -type f -exec sha256sum -- {} + | LC_ALL=C sort)
}

copy_verified() {  # $1 source, $2 destination (absent)
  [ -e "$1" ] || [ -L "$1" ] || return 0
  [ -L "$1" ] && fail "Backup root is a reparse point"
  if [ -d "$1" ]; then
    [ -z "$(find "$1" -type l -print | head -n 1)" ] || fail "Backup contains a reparse point"
    mkdir -p -- "$2" && cp -a -- "$1/." "$2" || fail "Backup verification failed"
    [ "$(tree_sums "$1")" = "$(tree_sums "$2")" ] || fail "Backup verification failed"
  else
    cp -a -- "$1" "$2" || fail "File backup verification failed"
    [ "$(file_sha256 "$1")" = "$(file_sha256 "$2")" ] || fail "File backup verification failed"
  fi
}

lower() {
  printf '%s' "$1" | tr '[:upper:]' '[:lower:]'
}

health_accepted() {
  [ -f "$plan_folder/health.ok" ] || return 1
  marker=$(cat "$plan_folder/health.ok"; printf x)
  marker=${marker%x}
  while :; do case $marker in [[:space:]]*) marker=${marker#?} ;; *) break ;; esac; done
  while :; do case $marker in *[[:space:]]) marker=${marker%?} ;; *) break ;; esac; done
  [ "$(lower "$marker")" = "$(lower "$version")" ]
}

# An earlier run of this transaction that ended between its backup and its last record, killed or cut off
# by a power loss: the new version either confirmed its health, or the previous one comes back.
result_state() {  # $1 a transaction folder
  sed -n 's/^[^{]*{"state":"\([a-z-]*\)".*$/\1/p' "$1/result.json" 2>/dev/null
}

finish_interrupted() {
  if health_accepted; then
    record healthy "Upgrade completed; previous app retained for rollback"
    finish 0
  fi
  phase=installing
  [ -d "$previous_app" ] || { record rollback-pending "Install was interrupted; Previous app backup is missing"; finish 3; }
  fail "Install was interrupted before the new version confirmed its health"
}

# 1-6: the plan is this folder's, and the installation is one this script can replace. The install folder
# rule is the program's: the physical folder lies strictly inside the physical per-user local folder.
resolve_folder "$transaction" || fail "Invalid transaction path"
[ "$resolved" = "$plan_folder" ] || fail "Invalid transaction path"
plan_checked=1
case $(result_state "$plan_folder") in
  backed-up|installed) interrupted=1; phase=installing ;;
  '') interrupted=0 ;;
  *) echo "this transaction has ended already" >&2; exit 1 ;;
esac
resolve_folder "$install_dir" || fail "Installed player not found"
install_dir=$resolved
[ "$(stat -c %d -- "$install_dir")" = "$(stat -c %d -- "$plan_folder")" ] ||
  fail "Same-volume backup is required for directory rollback"
inside_local_base "$install_dir" || fail "Per-user installation required"
[ "$interrupted" = 0 ] || finish_interrupted
[ -f "$install_dir/lumetra" ] || fail "Installed player not found"
# A rollback moves the install folder aside, which needs write access to it and to its parent; without it
# the installer could change some files and nothing could bring the previous version back.
[ -w "$install_dir" ] && [ -w "${install_dir%/*}" ] || fail "Install folder must be writable for directory rollback"
[ -f "$installer" ] && [ "$(lower "$(file_sha256 "$installer")")" = "$(lower "$sha256")" ] ||
  fail "Installer hash changed"
[ -z "$thumbprint" ] || fail "Trusted Windows publisher signature required"

# 7-9: the player has ended and nobody else holds the run lock.
wait_for_parent || fail "Player did not exit; update cancelled"
# The transaction before this one may have been cut off; it is finished first, so that this backup is
# taken of a whole installation.
previous_transaction=
for folder in "${plan_folder%/*}"/transaction-*; do
  [ "$folder" = "$plan_folder" ] && break
  [ -f "$folder/plan.json" ] && previous_transaction=$folder
done
if [ -n "$previous_transaction" ]; then
  case $(result_state "$previous_transaction") in
    backed-up|installed) /bin/sh "$0" "$previous_transaction/plan.json" --no-restart 9>&- > /dev/null 2>&1 ;;
  esac
fi
take_lock 1 || fail "Another player/update owns the safety lock"
assert_no_player

# 10-14: verified backups of the program and the user's data.
copy_verified "$install_dir" "$previous_app"
tree_sums "$previous_app" > "$checksums" || fail "Backup verification failed"
{
  printf '\357\273\277['
  separator=
  while IFS= read -r line; do
    sum=${line%% *}
    path=${line#*  ./}
    printf '%s{"path":%s,"sha256":"%s"}' "$separator" "$(json_text "$path")" "$(printf '%s' "$sum" | tr '[:lower:]' '[:upper:]')"
    separator=,
  done < "$checksums"
  printf ']\n'
} > "$plan_folder/backup-sha256.json" || fail "Backup verification failed"
backup_desktop_entry
index=0
seen=
for folder in "$config_dir" "$data_dir" "$roaming_dir"; do
  case $seen in *"
$folder
"*) continue ;; esac
  seen="$seen
$folder
"
  [ -d "$folder" ] || continue
  target=$plan_folder/user-data-$index
  index=$((index + 1))
  mkdir -- "$target" || fail "Backup verification failed"
  for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    [ "$(lower "$name")" = updates ] && continue
    copy_verified "$entry" "$target/$name"
  done
done
record backed-up "Previous application and user data verified; user files will not be rewritten"
assert_no_player

# 16-18: the installer, with the install folder as one argument.
phase=installing
chmod u+x -- "$installer" || fail "Installer failed: not executable"
"$installer" /S /UPDATE "/D=$install_dir" 9>&-
code=$?
[ "$code" -eq 0 ] || fail "Installer failed: $code"
[ -f "$install_dir/lumetra" ] || fail "Installer produced no player"
record installed "Waiting for new client health acknowledgement"

# 19-24: the new version acknowledges its health within 90 seconds.
release_lock
( "$install_dir/lumetra" --vqk-update-health "$token" 9>&- > /dev/null 2>&1; { : > "$work/ended"; } 2>/dev/null ) &
deadline=$(( $(date +%s) + 90 ))
while :; do
  if health_accepted; then
    record healthy "Upgrade completed; previous app retained for rollback"
    finish 0
  fi
  sleep 0.5
  [ -e "$work/ended" ] && break
  [ "$(date +%s)" -lt "$deadline" ] || break
done
if health_accepted; then
  record healthy "Upgrade completed; previous app retained for rollback"
  finish 0
fi
if [ ! -e "$work/ended" ]; then
  record needs-review "Health acknowledgement timed out. Running player was left untouched. Close it before manual rollback."
  finish 2
fi
fail "New player exited without health acknowledgement"
)SH";

}  // namespace

// The script's exit status tells the outcome: 0 healthy, 1 cancelled, rolled back or refused
// early, 2 needs-review, 3 rollback-pending. Rollback needs the run lock and no running player,
// checks previous-app against its checksums, then renames the install folder to failed-app and
// previous-app into its place; if the second move fails, failed-app is moved back. The same-volume
// check at the start keeps these moves plain renames. The lock sits on descriptor 9, which is
// closed for every started installer or player so that none inherits it, and it is released before
// the new version starts. The view refers to static storage.
std::string_view install_script() { return kScript; }

// Once on disk, the script takes its working folder from the plan path, not from its own, and
// demands that it equals the plan's `transaction`; a plan moved to another folder is cancelled. It
// also calls itself through `$0` to finish an earlier transaction left at backed-up or installed,
// so the file must stay readable while it runs. Health is confirmed when health.ok, trimmed and
// lowercased, equals the plan's version: "1.4.0" with a line feed matches "1.4.0". The marker is
// tested once more after the 90-second loop, which catches a player that wrote it just before
// ending.
std::expected<void, std::string> write_install_script(const std::filesystem::path& path) {
  // The script is started as an argument of /bin/sh, so the file needs read access but no execute
  // bit, and none is set here. The installer differs: the script runs it directly and gives it the
  // bit itself with chmod, after the backups are done.
  auto file = StreamFile::open_for_append(path, true);
  if (!file) return std::unexpected(file.error());
  // The whole text has to arrive, because a shell runs commands as it reads them. A script cut off
  // just after the installer call would replace the program and then end without the health wait
  // or the rollback that follows from it, leaving result.json at backed-up. After an error the
  // file may hold part of the text, so a caller must not start it.
  if (auto written = file->write_all(kScript); !written) return std::unexpected(written.error());
  // Closing can still report a failed write, so its result decides the outcome; dropping it could
  // announce a script that is not complete on disk.
  return file->close();
}

}  // namespace lumetra
