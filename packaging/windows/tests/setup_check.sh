#!/usr/bin/env bash
# The setup program as a user meets it, under wine in a prefix of its own: a
# silent install, the service it starts, an install over the running service,
# a silent uninstall, and what each leaves in the install folder, the Start
# menu and the registry; then a second install, which must register the
# service to start at logon again. Meant to run inside cmake/private_port.sh
# and service/tests/run_under_xvfb.sh, like every program on port 21187:
#   setup_check.sh SETUP.exe STAGED_FOLDER TEMPLATE_PREFIX WORK_DIR VERSION
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../cmake/check_helpers.sh"
# shellcheck source-path=SCRIPTDIR source=../../../cmake/wine_prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../cmake/wine_prefix.sh"
[ $# -eq 5 ] || { echo "usage: setup_check.sh SETUP.exe STAGED_FOLDER TEMPLATE_PREFIX WORK_DIR VERSION" >&2; exit 2; }
setup=$1
staged=$2
template=$3
work=$4
version=$5

for tool in wine wineserver winepath ss cmp python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages wine, wine32:i386, iproute2, diffutils, python3)"
done
[ -f "$setup" ] || fail "no setup program $setup: build the target quenlith_setup first"
[ -f "$staged/quenlith.exe" ] || fail "no staged service component in $staged"
# The service listens on 21187 and wine's sockets live in its wineserver's
# namespace: both must be this check's own.
[ -n "${QUENLITH_PRIVATE_NET:-}" ] || fail "not in a network namespace of its own: run through cmake/private_port.sh"
[ -n "${DISPLAY:-}" ] || fail "no display: run through service/tests/run_under_xvfb.sh"

export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
# Nothing of the build may help the installed program find its DLLs, and Qt
# must pick its Windows platform as it would on Windows.
unset WINESERVER WINEPATH QT_QPA_PLATFORM QT_XCB_GL_INTEGRATION

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wine_prefix_copy "$template" "$WINEPREFIX"
log=$work/wine.log

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\quenlith'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value=Tessaport
settings_key='HKCU\Software\ORVEN\Tessaport'

key_exists() { wine reg query "$1" >/dev/null 2>>"$log"; }
# The data of one value, as reg prints it (DWORDs as 0x...); fails if absent.
reg_value() { # key name
  local line
  line=$(wine reg query "$1" /v "$2" 2>>"$log" | tr -d '\r' | grep -E "^ +$2 +REG_") || return 1
  sed -E 's/^ +[^ ]+ +REG_[A-Z_]+ {0,4}//' <<<"$line"
}
show() { # key [reg query options]
  local out
  if out=$(wine reg query "$@" 2>>"$log" | tr -d '\r' | grep -v '^$'); then
    echo "  ${out//$'\n'/$'\n'  }"
  else
    echo "  $1${3:+ value $3}: absent"
  fi
}
summary() { # title
  echo "registry $1:"
  show "$uninstall_key"
  show "$run_key" /v "$run_value"
  show "$settings_key" /s
}
# Host processes of the service in this prefix (a wine process's command line
# is its Windows path).
service_pids() {
  local pid
  for pid in $(pgrep -f '[\\/]quenlith\.exe( |$)' || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}
one_service() { [ "$(service_pids | wc -l)" -eq 1 ]; }
no_service() { [ -z "$(service_pids)" ]; }
status_answer() {
  exec 6<>/dev/tcp/127.0.0.1/21187 || return 1
  printf 'GET /status HTTP/1.1\r\nHost: 127.0.0.1:21187\r\nConnection: close\r\n\r\n' >&6
  timeout 10 cat <&6 | tr -d '\r'
  exec 6>&- 6<&-
}
run_setup() { # what
  wine "$setup" /S >>"$log" 2>&1 || fail "$1 ended with $?"
}
fail_details() {
  echo "--- service processes: $(service_pids | tr '\n' ' ')"
  ss -ltn || true
  echo "--- last lines of $log:"
  tail -n 20 "$log"
}

win_path() { wine cmd /c echo "$1" 2>>"$log" | tr -d '\r'; }
instdir_win="$(win_path '%LOCALAPPDATA%')\\Programs\\quenlith"
exe_win="$instdir_win\\quenlith.exe"
instdir=$(winepath -u "$instdir_win" 2>>"$log")
shortcut="$(winepath -u "$(win_path '%APPDATA%')" 2>>"$log")/Microsoft/Windows/Start Menu/Programs/quenlith.lnk"

summary "before the install"
if key_exists "$uninstall_key" || key_exists "$settings_key"; then
  fail "the fresh prefix already knows quenlith"
fi

# Install: every staged file and nothing else, the shortcut, the entry in
# "Apps & features", and the service started from the install folder.
run_setup "the silent install"
[ -d "$instdir" ] || fail "nothing installed in $instdir_win"
diff <(cd "$staged" && find . -type f | sort) <(cd "$instdir" && find . -type f ! -path ./uninstall.exe | sort) ||
  fail "the installed files differ from the staged service component"
while IFS= read -r file; do
  cmp -s "$staged/$file" "$instdir/$file" || fail "$file differs from the staged one"
done < <(cd "$staged" && find . -type f)
[ -f "$instdir/uninstall.exe" ] || fail "no uninstall.exe"
[ -f "$shortcut" ] || fail "no Start menu shortcut $shortcut"
grep -qaF -- "$exe_win" "$shortcut" || fail "the shortcut does not name $exe_win"

expect() { # name data
  local got
  got=$(reg_value "$uninstall_key" "$1") || fail "no $1 in $uninstall_key"
  [ "$got" = "$2" ] || fail "$1 is '$got', not '$2'"
}
expect DisplayName quenlith
expect DisplayVersion "$version"
expect Publisher ORVEN
expect UninstallString "\"$instdir_win\\uninstall.exe\""
expect DisplayIcon "$exe_win,0"
expect InstallLocation "$instdir_win"
expect NoModify 0x1
expect NoRepair 0x1
size=$(reg_value "$uninstall_key" EstimatedSize) || fail "no EstimatedSize"
kib=$(find "$instdir" -type f -printf '%s\n' | awk '{ n += $1 } END { print int(n / 1024) }')
if [ $((size)) -lt $((kib * 98 / 100)) ] || [ $((size)) -gt $((kib * 102 / 100 + 4)) ]; then
  fail "EstimatedSize is $((size)) KiB, the files take $kib KiB"
fi

wait_for 60 listening || fail "the service the install started never listened on 127.0.0.1:21187"
one_service || fail "not one service after the install: $(service_pids | wc -l)"
answer=$(status_answer) || fail "no answer to GET /status"
[ "$(head -n1 <<<"$answer")" = "HTTP/1.1 200 OK" ] || fail "GET /status answered: $answer"
body=$(sed '1,/^$/d' <<<"$answer")
python3 -c 'import json, sys; d = json.loads(sys.argv[1]); sys.exit(d["service"] != "quenlith" or d["version"] != sys.argv[2])' \
  "$body" "$version" || fail "GET /status answered no JSON of quenlith $version: $body"
# The service's first start registers it at logon: the installed program.
registered() { [ "$(reg_value "$run_key" "$run_value")" = "\"$exe_win\"" ]; }
wait_for 20 registered || fail "the service did not register $exe_win in the Run key"
echo "ok: installed in $instdir_win, the service listens and answers $body"

# The same setup program over the running service: the old process stops, the
# new one starts, one service listens.
old=$(service_pids)
run_setup "the install over the running service"
replaced() { one_service && [ "$(service_pids)" != "$old" ] && listening; }
wait_for 60 replaced || fail "after the install over it the service was not replaced (was $old, now $(service_pids | tr '\n' ' '))"
echo "ok: the install over the running service replaced it (process $old, now $(service_pids))"

# A site the user allowed, as the service stores it.
wine reg add "$settings_key\\Security" /v AllowedSites /t REG_MULTI_SZ /d 'https://shop.example' /f >>"$log" 2>&1 ||
  fail "could not add a site to the settings"
summary "after the install"

# The uninstaller as "Apps & features" runs it: it copies itself to the temp
# folder and returns at once. Its last step removes the entry.
wine "$instdir_win\\uninstall.exe" /S >>"$log" 2>&1 || fail "the silent uninstall ended with $?"
deadline=$((SECONDS + 60))
while key_exists "$uninstall_key"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the uninstall has not removed its entry after 60 s"
  sleep 0.2
done
no_service || fail "the service still runs after the uninstall"
timeout 60 wineserver -w || fail "wine programs still run after the uninstall"
! listening || fail "port 21187 still listens after the uninstall"
[ ! -e "$instdir" ] || fail "the install folder is left: $(find "$instdir" | head -n5)"
[ ! -e "$shortcut" ] || fail "the Start menu shortcut is left"
! key_exists "$uninstall_key" || fail "the Apps & features entry is left"
! reg_value "$run_key" "$run_value" >/dev/null || fail "the Run value $run_value is left"
# A silent uninstall keeps the user's settings, but not the marker that would
# stop a later install from registering at logon.
[ "$(reg_value "$settings_key\\Security" AllowedSites)" = "https://shop.example" ] ||
  fail "the silent uninstall did not keep the allowed sites"
! reg_value "$settings_key" AutoRun >/dev/null || fail "the AutoRun marker is left"
summary "after the uninstall"
echo "ok: the uninstall stopped the service, removed its files, shortcut, Run value and entry, kept the settings"

run_setup "the install after the uninstall"
wait_for 60 listening || fail "the service never listened after the second install"
wait_for 20 registered || fail "the second install's service did not register at logon again"
echo "ok: a second install starts the service and registers it at logon again"
