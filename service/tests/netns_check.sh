#!/usr/bin/env bash
# The server must not be reachable from another host. A network namespace
# joined to this one by a veth pair plays the other host; from it, port 21187
# on our side of the pair must be refused, while a listener bound to every
# address on that side proves the path works. Runs inside run_under_xvfb.sh.
#   netns_check.sh QUENLITH OUTDIR
# Exit 77 (skipped) without root or without network namespaces.
set -euo pipefail
exe=$1
out=$2
mkdir -p "$out"

# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
skip() { echo "SKIP: $*" >&2; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root to create a network namespace and a veth pair"
command -v ip >/dev/null || skip "needs ip (iproute2)"

# A private /30 that exists only on this pair; nothing leaves the machine.
host_addr=10.213.87.1
peer_addr=10.213.87.2
tag=$$
ns=quenlith-ns$tag
veth_host=qlh$tag
veth_peer=qlp$tag
app=""
control=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$control" ] && kill "$control" 2>/dev/null || true
  ip link del "$veth_host" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$ns" 2>"$out/netns.err" || skip "cannot create a network namespace: $(cat "$out/netns.err")"
ip link add "$veth_host" type veth peer name "$veth_peer" || skip "cannot create a veth pair"
ip link set "$veth_peer" netns "$ns"
ip addr add "$host_addr/30" dev "$veth_host"
ip link set "$veth_host" up
ip netns exec "$ns" ip addr add "$peer_addr/30" dev "$veth_peer"
ip netns exec "$ns" ip link set "$veth_peer" up
ip netns exec "$ns" ip link set lo up

# "refused", "open" or "other" for a TCP connection from the namespace.
from_peer() {
  local err
  if err=$(ip netns exec "$ns" timeout 5 bash -c "exec 3<>/dev/tcp/$1/$2" 2>&1); then
    echo open
  elif [[ $err == *"Connection refused"* ]]; then
    echo refused
  else
    echo "other: $err" >&2
    echo other
  fi
}

"$exe" >"$out/quenlith.log" 2>&1 &
app=$!
wait_for 30 listening || fail "the service never listened on 127.0.0.1:21187"

# The control: a listener on every address, port 21188, is reachable.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::", 21188)); s.listen(8)
while True:
    c, _ = s.accept(); c.close()
' &
control=$!
wait_for 10 eval 'ss -ltnH "sport = :21188" | grep -q 21188' || fail "control listener did not start"
[ "$(from_peer "$host_addr" 21188)" = open ] || fail "the namespace cannot reach $host_addr at all"

result=$(from_peer "$host_addr" 21187)
[ "$result" = refused ] || fail "port 21187 on $host_addr from another host: $result, expected refused"
echo "from the namespace: $host_addr:21187 refused, $host_addr:21188 (control) open"

handshake 127.0.0.1 || fail "the service no longer accepts 127.0.0.1"
running() { kill -0 "$app" 2>/dev/null; }
running || fail "the service died"
echo "PASS: not reachable from another host; 127.0.0.1 still served"
