#!/usr/bin/env bash
# Runs a test that needs port 21187 with a loopback of its own: in a private
# network namespace where the machine allows one (as root, or as a user where
# unprivileged user namespaces are allowed). Then no other program on the port
# can meet the test, and such tests can run side by side. Where no namespace
# can be made, the test runs on the machine's loopback if the port is free and
# is skipped (exit 77) with one line saying why if it is not.
#   private_port.sh COMMAND [ARGS...]
set -euo pipefail
port=21187

if [ "${QUENLITH_PRIVATE_NET:-}" != "$$" ]; then
  for how in --net "--map-root-user --net"; do
    # shellcheck disable=SC2086
    if unshare $how true 2>/dev/null; then
      # The shell that unshare starts keeps this process's number.
      # shellcheck disable=SC2086
      exec env QUENLITH_PRIVATE_NET=$$ unshare $how -- "$0" "$@"
    fi
  done
  in_use() { (exec 3<>"/dev/tcp/$1/$port") 2>/dev/null; }
  if in_use 127.0.0.1 || in_use ::1; then
    echo "SKIP: port $port is in use by another program; stop it, or run the tests as root" \
      "(or where user namespaces are allowed) so that each test gets a port of its own" >&2
    exit 77
  fi
  exec "$@"
fi

ip link set lo up
exec "$@"
