#!/usr/bin/env bash
# Runs one Windows program under wine in a prefix of its own, copied from a
# template prefix that the first caller makes (about 15 s; a copy is 0.3 s).
# Meant to run inside private_port.sh and run_under_xvfb.sh, so the program
# also has a loopback and a display of its own: a wine program listens in the
# network namespace of its prefix's wineserver.
#
#   wine_test.sh --template DIR [--path DIR]... [--keep DIR] PROGRAM.exe [ARGS...]
#
# --path adds a folder to the DLL search path. A QtTest program (named tst_*)
# writes its report to a file, printed here, since wine gives a Windows
# program's console to no one reliably. Exit code: the program's.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=wine_prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
template=""
paths=()
keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --template) template=$2; shift 2 ;;
    --path) paths+=("$2"); shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$template" ] && [ $# -gt 0 ] || { echo "usage: wine_test.sh --template DIR [--path DIR]... PROGRAM [ARGS...]" >&2; exit 2; }
program=$1
shift

export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
unset WINESERVER

work=$(mktemp -d /tmp/quenlith-wine.XXXXXX)
export WINEPREFIX=$work/prefix
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$keep" ]; then
    mkdir -p "$keep" && cp -a "$work"/. "$keep"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
wine_prefix_copy "$template" "$WINEPREFIX"

# Windows paths of the DLL folders: the gcc runtime, then those given.
gcc_dir=$(dirname "$(i686-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
winpthread_dir=$(dirname "$(i686-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)")
winpath=""
for dir in "${paths[@]}" "$gcc_dir" "$winpthread_dir"; do
  dir=$(cd "$dir" && pwd)
  winpath+="${winpath:+;}Z:${dir//\//\\}"
done
export WINEPATH=$winpath

args=("$@")
report=""
case $(basename "$program") in
  tst_*)
    report=$work/report.txt
    args+=(-o "Z:${report//\//\\},txt")
    ;;
esac

set +e
(cd "$(dirname "$program")" && wine "$program" "${args[@]}")
rc=$?
set -e
[ -z "$report" ] || cat "$report" 2>/dev/null || echo "wine_test.sh: $(basename "$program") wrote no report" >&2
exit "$rc"
