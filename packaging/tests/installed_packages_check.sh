#!/usr/bin/env bash
# The four packages installed with dpkg for real (run it in throwaway_root.sh):
# - installed, the settings file is a conffile, ldconfig ran through the
#   trigger (a program built with pkg-config against /usr runs without help),
#   and the README's example runs from /usr/bin;
# - removed, nothing is left but quenlith's conffile (state rc);
# - purged, that goes too.
#   installed_packages_check.sh DEB_DIR VERSION WORK_DIR SOURCE_DIR TEMPLATE
set -euo pipefail
debs=$1
version=$2
work=$3
here=$4
template=$5
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"

# Never on the machine itself.
for dir in /usr /etc /var; do
  [ "$(findmnt -n -o FSTYPE "$dir")" = overlay ] ||
    fail "$dir is no overlay: run this inside throwaway_root.sh"
done
packages=(libtrovemark1 libtrovemark-dev trovemark-match quenlith)
settings=/etc/quenlith/quenlith.ini
arch=$(dpkg --print-architecture)
rm -rf "$work"
mkdir -p "$work"

status() { # package: dpkg's two-letter state, empty when dpkg knows nothing of it
  dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' ' || true
}
run_dpkg() { # what, arguments...
  local what=$1
  shift
  dpkg "$@" >"$work/dpkg-$what.log" 2>&1 || { cat "$work/dpkg-$what.log" >&2; fail "dpkg $*"; }
}

# Whatever this machine had of them before, purged here only.
for p in "${packages[@]}"; do
  [ -z "$(status "$p")" ] || run_dpkg "purge-$p" --purge "$p"
done

files=()
for p in "${packages[@]}"; do
  files+=("$debs/${p}_${version}_${arch}.deb")
done
run_dpkg install -i "${files[@]}"
for p in "${packages[@]}"; do
  [ "$(status "$p")" = ii ] || fail "$p is '$(status "$p")' after dpkg -i, not ii"
done

[ -f "$settings" ] || fail "no $settings"
conffiles=$(dpkg-query -W -f='${Conffiles}' quenlith)
grep -Eq "^ $settings [0-9a-f]{32}\$" <<<"$conffiles" ||
  fail "quenlith's conffiles are '$conffiles', not $settings"

# Through trovemark.pc in /usr and the library cache the trigger updated.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/consumer" "$here/consumer/consumer.c" \
  $(pkg-config --cflags --libs trovemark)
out=$(env -u LD_LIBRARY_PATH "$work/consumer" "$template") ||
  fail "a program built against /usr does not run: $out"
cached=$(ldconfig -p)
grep -Eq "libtrovemark\.so\.1 .*=> (/usr)?/lib/" <<<"$cached" || fail "ldconfig did not run for libtrovemark1"

# The README's example, from the packages.
(cd "$work" && palvex_sim_template --finger 2 enrol a.tpl &&
  palvex_sim_template --finger 2 --job 2 capture b.tpl) || fail "palvex_sim_template"
match=$(trovemark-match "$work/a.tpl" "$work/b.tpl") || fail "trovemark-match: $match"
grep -q '^score 100' <<<"$match" || fail "trovemark-match says '$match', not score 100"
echo "ok: installed; $settings is a conffile; $(head -n1 <<<"$out"); README example: $(tr '\n' ' ' <<<"$match")"

run_dpkg remove -r "${packages[@]}"
for p in "${packages[@]}"; do
  state=$(status "$p")
  want=""
  [ "$p" != quenlith ] || want=rc
  # A package that dpkg forgot entirely may still be listed as not installed.
  [ "$state" = "$want" ] || { [ -z "$want" ] && [ "$state" = un ]; } ||
    fail "$p is '$state' after dpkg -r, not '${want:-gone}'"
done
[ -f "$settings" ] || fail "dpkg -r removed the conffile $settings"
[ ! -e /usr/bin/quenlith ] || fail "dpkg -r left /usr/bin/quenlith"
cached=$(ldconfig -p)
! grep -q libtrovemark <<<"$cached" || fail "the library cache still names libtrovemark after dpkg -r"
echo "ok: removed, only quenlith stays (rc) with $settings"

run_dpkg purge -P quenlith
state=$(status quenlith)
[ -z "$state" ] || [ "$state" = un ] || fail "quenlith is '$state' after dpkg -P"
[ ! -e "$settings" ] && [ ! -e /etc/quenlith ] || fail "dpkg -P left $(ls -d /etc/quenlith*)"
echo "ok: purged, $settings is gone"
