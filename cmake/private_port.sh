#!/usr/bin/env bash
# Runs a test that needs port 21187 with a loopback of its own: in a private
# network namespace where the machine allows one (as root, or as a user where
# unprivileged user namespaces are allowed). Then no other program on the port
# can meet the test, and such tests can run side by side. Where no namespace
# can be made, the test runs on the machine's loopback if the port is free and
# is skipped (exit 77) with one line saying why if it is not.
# Either way the test gets a runtime directory of its own (XDG_RUNTIME_DIR),
# where the service looks for a running instance of itself: /tmp and its
# socket files are shared by every namespace, so without it one test's service
# would hand over to another test's.
#   private_port.sh COMMAND [ARGS...]
set -euo pipefail
port=21187

run() {
  local runtime rc=0
  runtime=$(mktemp -d /tmp/quenlith-runtime.XXXXXX)
  trap 'rm -rf "$runtime"' EXIT
  trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT
  # Given explicitly: a command sent to the background would read /dev/null.
  XDG_RUNTIME_DIR=$runtime "$@" <&0 &
  child=$!
  # A trapped signal ends wait early; wait again for the command's own end.
  wait "$child" || rc=$?
  while kill -0 "$child" 2>/dev/null; do
    rc=0
    wait "$child" || rc=$?
  done
  exit "$rc"
}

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
  run "$@"
fi

ip link set lo up
run "$@"
