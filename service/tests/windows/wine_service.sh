#!/usr/bin/env bash
# quenlith.exe under wine as one program, for a check written for the Linux
# program (interop_check.sh starts the service and ends it with SIGTERM): a
# wine desktop of its own, the service on it, and all of it gone when this
# ends. Where things are comes from the environment: QUENLITH_WINE_TEMPLATE,
# QUENLITH_WINE_DEPLOY, QUENLITH_WINE_PROBE and QUENLITH_WINE_OUT (the logs).
# Exit code: the service's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../../../cmake/check_helpers.sh
. "$here/../../../cmake/check_helpers.sh"
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"
trap wine_session_end EXIT
trap 'exit 143' TERM INT

wine_session_start "$QUENLITH_WINE_TEMPLATE" "$QUENLITH_WINE_DEPLOY" "$QUENLITH_WINE_PROBE" \
  "$QUENLITH_WINE_OUT"
start_service service
rc=0
wait "$service_pid" || rc=$?
service_pid=""
exit "$rc"
