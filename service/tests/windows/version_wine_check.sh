#!/usr/bin/env bash
# The version block of the deployed quenlith.exe as Windows reads it (what
# Explorer's Details tab and an installer's version check see), against the
# resource script and the project's version. Runs a small Windows program
# under wine in a prefix of its own (cmake/wine_test.sh).
#   version_wine_check.sh DEPLOY TEMPLATE VERSION_INFO RC_FILE TOP_CMAKELISTS BUILT_FILE...
set -euo pipefail
deploy=$1
template=$2
reader=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
rc_file=$4
top=$5
shift 5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source-path=SCRIPTDIR source=../../../cmake/check_helpers.sh
. "$here/../../../cmake/check_helpers.sh"
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"
need_tools wine wineserver
deploy_is_current "$deploy" "$@"

version=$(sed -n 's/^project(quenlith VERSION \([0-9][0-9.]*\).*/\1/p' "$top")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no project version x.y.z in $top"
four=$version.0

got=$("$here/../../../cmake/wine_test.sh" --template "$template" "$reader" \
  "$(windows_path "$(cd "$deploy" && pwd)/quenlith.exe")" | tr -d '\r') ||
  fail "version_info could not read the version block: $got"
echo "$got"
field() { sed -n "s/^$1=//p" <<<"$got"; }

# The strings: exactly those the resource script names, with its texts; the
# two versions are the project's, in four numbers.
translation=$(sed -n 's/.*VALUE "Translation", *\(0x[0-9a-fA-F]*\), *\([0-9]*\).*/\1 \2/p' "$rc_file")
[ -n "$translation" ] || fail "no Translation in $rc_file"
# shellcheck disable=SC2086
block=$(printf '%04x%04x' $translation)
[ "$(field Translation)" = "$block" ] || fail "the file lists translation '$(field Translation)', expected $block"
expected=""
while IFS= read -r line; do
  name=$(sed -n 's/^ *VALUE "\([A-Za-z]*\)", *\(.*\)$/\1/p' <<<"$line")
  text=$(sed -n 's/^ *VALUE "\([A-Za-z]*\)", *\(.*\)$/\2/p' <<<"$line")
  if [ -z "$name" ] || [ "$name" = Translation ]; then continue; fi
  case $text in
    QUENLITH_VERSION_RC_TEXT) text=$four ;;
    \"*\") text=${text#\"}; text=${text%\"}; text=${text%\\0} ;;
    *) fail "$rc_file: $name is '$text', which this check cannot read" ;;
  esac
  expected+="$block.$name=$text"$'\n'
done <"$rc_file"
[ -n "$expected" ] || fail "no strings in $rc_file"
actual=$(grep "^$block\." <<<"$got" | sort)
[ "$actual" = "$(sort <<<"${expected%$'\n'}")" ] ||
  fail "the strings differ from $rc_file:"$'\n'"$(diff <(sort <<<"${expected%$'\n'}") <(echo "$actual"))"

[ "$(field Fixed.FileVersion)" = "$four" ] || fail "file version $(field Fixed.FileVersion), expected $four"
[ "$(field Fixed.ProductVersion)" = "$four" ] ||
  fail "product version $(field Fixed.ProductVersion), expected $four"
[ "$(field Fixed.FileFlags)" = 0x0 ] || fail "file flags $(field Fixed.FileFlags): a debug or pre-release build?"
[ "$(field Fixed.FileType)" = 1 ] || fail "file type $(field Fixed.FileType), expected 1 (an application)"
[ "$(field Fixed.FileOS)" = 0x40004 ] || fail "file OS $(field Fixed.FileOS), expected 0x40004 (Windows NT, 32-bit)"
[ "$(field Icons)" -ge 1 ] 2>/dev/null || fail "the program holds no icon"
echo "PASS: quenlith.exe says version $four in its fixed and its string info, with the texts of" \
  "$(basename "$rc_file") and an icon"
