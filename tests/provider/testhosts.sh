# Test hosts for the provider's network tests: network namespaces on one
# bridge (DESIGN.md "Test hosts"), each with its own Wine prefix and server.
# Source it, set TH_PREFIX (a name prefix of 4 characters beginning with
# "vq6", one per script) and TH_NET (the third address byte), then
# `th_setup a b ...`. Four random hex digits are added to the prefix, so that
# runs from several worktrees at once do not collide. Everything is removed
# by th_cleanup, which th_setup installs as the EXIT trap.
set -euo pipefail

TH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
TH_BUILD=${BUILD:-$TH_ROOT/build}
TH_HOSTS=()
TH_PIDS=()
TH_TMP=""

th_ns() { echo "${TH_PREFIX}$1"; }
th_ip() {
  local i=0 h
  for h in "${TH_HOSTS[@]}"; do
    i=$((i + 1))
    if [ "$h" = "$1" ]; then echo "10.76.${TH_NET}.$((9 + i))"; return; fi
  done
  return 1
}

th_cleanup() {
  set +e
  local pid h
  for pid in "${TH_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${TH_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  for h in "${TH_HOSTS[@]}"; do
    [ -d "$TH_TMP/prefix-$h" ] && ip netns exec "$(th_ns "$h")" env WINEPREFIX="$TH_TMP/prefix-$h" /usr/lib/wine/wineserver -k 2>/dev/null
    ip netns del "$(th_ns "$h")" 2>/dev/null
  done
  ip netns del "$(th_ns hub)" 2>/dev/null
  [ -n "$TH_TMP" ] && rm -rf "$TH_TMP"
}

th_setup() {
  if [ "$(id -u)" -ne 0 ]; then echo "network tests need root"; exit 1; fi
  TH_PREFIX=$TH_PREFIX$(printf %04x $((RANDOM % 65536)))
  TH_TMP=$(mktemp -d "/tmp/${TH_PREFIX}.XXXXXX")
  trap th_cleanup EXIT
  local hub h n i=0
  hub=$(th_ns hub)
  ip netns add "$hub"
  ip -n "$hub" link add br0 type bridge
  ip -n "$hub" link set br0 up
  for h in "$@"; do
    i=$((i + 1))
    TH_HOSTS+=("$h")
    n=$(th_ns "$h")
    ip netns add "$n"
    ip link add "${TH_PREFIX}v$h" netns "$hub" type veth peer name eth0 netns "$n"
    ip -n "$hub" link set "${TH_PREFIX}v$h" master br0 up
    ip -n "$n" link set lo up
    ip -n "$n" link set eth0 address "02:76:${TH_NET}:00:00:$(printf %02x $i)"
    ip -n "$n" addr add "$(th_ip "$h")/24" dev eth0
    ip -n "$n" link set eth0 up
  done
}

# th_wine HOST: a prefix of the host's own with its server started inside
# the host's namespace (persistent, detached from our pipes).
th_wine() {
  local h=$1 n
  n=$(th_ns "$h")
  cp -a "$TH_BUILD/wineprefix" "$TH_TMP/prefix-$h"
  ip netns exec "$n" env WINEPREFIX="$TH_TMP/prefix-$h" /usr/lib/wine/wineserver -p
  ip netns exec "$n" env WINEPREFIX="$TH_TMP/prefix-$h" "$TH_ROOT/scripts/wine-run" wineboot </dev/null >/dev/null 2>&1
}

# th_run HOST CMD...: runs CMD in the host's namespace with its Wine prefix.
th_run() {
  local h=$1
  shift
  ip netns exec "$(th_ns "$h")" env WINEPREFIX="$TH_TMP/prefix-$h" "$@"
}

# th_bg HOST OUTFILE CMD...: th_run in the background, output to OUTFILE.
th_bg() {
  local h=$1 out=$2
  shift 2
  # Not through th_run: $! must be the command itself (ip and env exec it), so
  # that th_cleanup's kill reaches it.
  ip netns exec "$(th_ns "$h")" env WINEPREFIX="$TH_TMP/prefix-$h" "$@" </dev/null >"$out" 2>&1 &
  TH_PIDS+=($!)
}

# th_wait_for FILE PATTERN SECONDS: waits until FILE has a line matching PATTERN.
th_wait_for() {
  local file=$1 pattern=$2 deadline=$((SECONDS + $3))
  while [ $SECONDS -lt "$deadline" ]; do
    grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for /$pattern/ in $file:"; cat "$file"
  return 1
}

# th_node_deps: the node peers' packages, installed when missing (under a
# lock: ctest runs two of these scripts at once).
th_node_deps() {
  local dir=$TH_ROOT/tests/provider/node
  (
    flock 8
    [ -d "$dir/node_modules/bonjour-service" ] && [ -d "$dir/node_modules/multicast-dns" ] && exit 0
    cd "$dir" && npm ci --no-audit --no-fund </dev/null >/dev/null
  ) 8>"$dir/.install.lock"
}
