#!/usr/bin/env bash
# Runs AdvertiserHostTest (the exe given) on a test host: a network namespace
# whose adapters are veth ends with known MACs and addresses, their peers in a
# hub namespace, and a Wine prefix and server of its own. Changes the adapters
# when the exe asks for it (files request-<action> / done-<action>).
# Exits 77 (skipped) without root.
set -euo pipefail
exe=$1
base=$2
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run
if [ "$(id -u)" -ne 0 ]; then echo "test hosts need root: skipped"; exit 77; fi
tmp=$(mktemp -d /tmp/vq3.XXXXXX)
# Names of this run's own, so that runs in several worktrees never collide.
suffix=${tmp##*.}
host=vq3a_$suffix
hub=vq3h_$suffix
prefix=$tmp/prefix
pid=""
cleanup() {
  set +e
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null
  ip netns del "$host" 2>/dev/null
  ip netns del "$hub" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add "$host"
ip netns add "$hub"
ip -n "$host" link set lo up

# adapter NAME LAST-MAC-BYTE ADDRESS
adapter() {
  ip link add "$1" netns "$host" type veth peer name "vq3p$1" netns "$hub"
  ip -n "$host" link set "$1" address "02:77:03:00:00:$2"
  ip -n "$host" addr add "$3/24" dev "$1"
  ip -n "$host" link set "$1" up
  ip -n "$hub" link set "vq3p$1" up
}
cp -a "$base" "$prefix"
# The server and its helper processes must not hold the caller's pipes.
ip netns exec "$host" env WINEPREFIX="$prefix" /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
ip netns exec "$host" env WINEPREFIX="$prefix" "$wine_run" wineboot </dev/null >/dev/null 2>&1 || true

# test_in_host NAME: runs one test of the exe in the host, in the background.
test_in_host() {
  ip netns exec "$host" env WINEPREFIX="$prefix" VQ3_CONTROL="$tmp" \
    "$wine_run" "$exe" --gtest_filter="AdvertiserHost.$1" </dev/null >"$tmp/out.txt" 2>&1 &
  pid=$!
}

# Only the loopback interface.
test_in_host WithoutAdaptersNoMacIpItems
rc=0
wait "$pid" || rc=$?
pid=""
cat "$tmp/out.txt"
[ $rc -eq 0 ] || exit $rc

adapter eth0 01 10.77.3.10
adapter eth1 02 10.77.4.10
test_in_host FollowsTheAdaptersOfItsHost
deadline=$((SECONDS + 120))
while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
  for request in "$tmp"/request-*; do
    [ -e "$request" ] || continue
    action=${request##*/request-}
    case $action in
      move-eth1)
        ip -n "$host" addr add 10.77.6.11/24 dev eth1
        ip -n "$host" addr del 10.77.4.10/24 dev eth1 ;;
      add-eth2)
        adapter eth2 03 10.77.5.10 ;;
    esac
    rm -f "$request"
    touch "$tmp/done-$action"
  done
  sleep 0.05
done
rc=0
wait "$pid" || rc=$?
pid=""
cat "$tmp/out.txt"
exit $rc
