#!/usr/bin/env bash
# The library the packages hold is built with Debian's flags, not this
# build's; its scores must still be this build's, bit for bit.
#   packaged_scores_check.sh TREE_DIR SCORE_WRITER EXPECTED_FILE WORK_FILE
set -euo pipefail
tree=$1
writer=$2
expected=$3
out=$4
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
lib=$tree/trovemark
loaded=$(LD_LIBRARY_PATH=$lib ldd "$writer")
grep -q "$lib/libtrovemark.so.1" <<<"$loaded" || fail "the writer does not load $lib/libtrovemark.so.1"
LD_LIBRARY_PATH=$lib "$writer" "$out"
cmp "$expected" "$out" || fail "the packaged library's scores differ from this build's"
echo "ok: $(wc -l <"$out") lines of scores equal this build's"
