#!/usr/bin/env bash
# Runs a command in a private mount namespace where /usr, /etc and /var are
# writable overlays of the real ones whose changes live in a tmpfs, so a test
# can install packages with dpkg for real and leave the machine as it was.
# Needs root (or CAP_SYS_ADMIN) and overlayfs.
#   throwaway_root.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
if [ "${QUENLITH_THROWAWAY_ROOT:-}" != inside ]; then
  exec unshare --mount --propagation private env QUENLITH_THROWAWAY_ROOT=inside "$0" "$@"
fi
# Over /mnt, inside this namespace only: nothing is left to clean up outside.
changes=/mnt
mount -t tmpfs quenlith-throwaway "$changes"
for dir in /usr /etc /var; do
  name=${dir#/}
  mkdir -p "$changes/$name.upper" "$changes/$name.work"
  mount -t overlay overlay \
    -o "lowerdir=$dir,upperdir=$changes/$name.upper,workdir=$changes/$name.work" "$dir"
done
unset QUENLITH_THROWAWAY_ROOT
exec "$@"
