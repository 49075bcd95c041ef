#!/usr/bin/env bash
# The provider side of the scale benchmark (not a test): K instances (default
# 1000) from multicast-dns responders on five test hosts; on an observer host
# our browse with a TXT query per instance (dnssd_driver under Wine), and on a
# host beside it a bonjour-service browser as the yardstick. Prints the time
# from the responders' first announcement until all K are listed (browse and
# TXT), how many were listed within 2 s, the UDP receive-buffer drops in the
# observer's namespace, and after the observer's link was down for 2 s the
# time until all K are listed again. With IDLE_MINUTES=N (default 0) it then
# counts the multicast packets each observer sends in minutes 2 to N after
# the list settled.
set -euo pipefail
source "$(dirname "$0")/../../scripts/testhosts.sh"
th_require_root || exit 1
k=${K:-1000}
idle_minutes=${IDLE_MINUTES:-0}
node_dir=$TH_ROOT/tests/provider/node
th_node_deps "$node_dir" bonjour-service multicast-dns
th_init ps
peer=$node_dir/peer.js
type=_vq6scale._tcp
log=$TH_DIR
responders=5
long=$((600 + idle_minutes * 60))

th_add_host o 10
th_install o "$TH_BUILD/tests/dnssd_driver/dnssd_driver.exe"
th_add_network_host y 11
for r in $(seq 1 $responders); do th_add_network_host "r$r" $((20 + r)); done

counter() { ip netns exec "$(th_netns "$1")" nstat -az "$2" | awk -v c="$2" '$1 == c { print $2 }'; }
drops_before=$(counter o UdpRcvbufErrors)
TH_WINEDEBUG=+debugstr th_run_bg o "$log/ours.log" dnssd_driver.exe browse "$type" "$long"
th_run_linux_bg y "$log/yard.log" node "$peer" resolve "$type" "$TH_IP_y" "$long"
th_wait_for "$log/ours.log" ' started$' 30 >/dev/null
th_wait_for "$log/yard.log" '"started"' 10 >/dev/null
sleep 2

for r in $(seq 1 $responders); do
  ip_var=TH_IP_r$r
  th_run_linux_bg "r$r" "$log/r$r.log" node "$peer" serve-many "p$r" $((k / responders)) "$type" "${!ip_var}" "$long"
done
for r in $(seq 1 $responders); do th_wait_for "$log/r$r.log" '"announcing"' 10 >/dev/null; done
t0=$(cat "$log"/r*.log | grep -oE '"t":[0-9]+,"event":"announcing"' | grep -oE '[0-9]+' | sort -n | head -1)

# Stamps of the first add per instance: browse, TXT; bonjour-service's up.
firsts() {  # WHAT SINCE-MS
  case $1 in
    browse) grep -E ' browse add ' "$log/ours.log" | sed -E 's/^([0-9]+) .* name=([^ ]+) type=.*/\1 \2/' ;;
    txt) grep -E ' txt add ' "$log/ours.log" | sed -E 's/^([0-9]+) .* name=([^.]+)\..*/\1 \2/' ;;
    yard) grep -E '"event":"up"' "$log/yard.log" | sed -E 's/^\{"t":([0-9]+),"event":"up","name":"([^"]+)".*/\1 \2/' ;;
  esac | awk -v s="$2" '$1 >= s && !seen[$2]++ { print $1 }' | sort -n
}
settle() {  # SINCE-MS SECONDS: waits until ours and the yardstick list all K, at most SECONDS
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(firsts browse "$1" | wc -l)" -ge "$k" ] && [ "$(firsts txt "$1" | wc -l)" -ge "$k" ] &&
      { [ "$1" != "$t0" ] || [ "$(firsts yard "$1" | wc -l)" -ge "$k" ]; } && return 0
    sleep 1
  done
  return 0
}
report() {  # LABEL WHAT SINCE-MS
  local n all within
  n=$(firsts "$2" "$3" | wc -l)
  all=$([ "$n" -ge "$k" ] && firsts "$2" "$3" | sed -n "${k}p" | awk -v s="$3" '{ printf "%.2f", ($1 - s) / 1000 }' || echo "-")
  within=$(firsts "$2" "$3" | awk -v s="$3" '$1 - s <= 2000' | wc -l)
  printf '%-44s %8s %8s %12s\n' "$1" "$n" "$all" "$within"
}

settle "$t0" 60
drops_after=$(counter o UdpRcvbufErrors)
echo "K=$k instances on $responders responders"
grep -m1 -oE 'dnssd: receive buffer of [0-9]+ bytes \(asked for [0-9]+\)' "$log/ours.log.err" || true
printf '%-44s %8s %8s %12s\n' "listed since the first announcement" count "all (s)" "within 2 s"
report "ours, browse" browse "$t0"
report "ours, TXT" txt "$t0"
report "bonjour-service" yard "$t0"
ours_all=$(firsts browse "$t0" | sed -n "${k}p")
yard_all=$(firsts yard "$t0" | sed -n "${k}p")
[ -n "$ours_all" ] && [ -n "$yard_all" ] &&
  awk -v a=$((ours_all - t0)) -v b=$((yard_all - t0)) 'BEGIN { printf "ratio ours/bonjour-service, all listed: %.2f\n", a / b }'
echo "UDP receive-buffer drops in the observer's namespace: $((drops_after - drops_before))"

# A forced loss: the observer's link down for 2 s.
ip -n "$(th_netns o)" link set eth0 down
sleep 2
up=$(date +%s%3N)
ip -n "$(th_netns o)" link set eth0 up
ip -n "$(th_netns o)" route replace 224.0.0.0/4 dev eth0
settle "$up" 60
echo "after the observer's link was down for 2 s (from the link's return):"
report "ours, browse" browse "$up"
report "ours, TXT" txt "$up"

if [ "$idle_minutes" -gt 2 ]; then
  sleep 120
  ours_before=$(counter o IpExtOutMcastPkts)
  yard_before=$(counter y IpExtOutMcastPkts)
  sleep $(((idle_minutes - 2) * 60))
  ours_sent=$(($(counter o IpExtOutMcastPkts) - ours_before))
  yard_sent=$(($(counter y IpExtOutMcastPkts) - yard_before))
  seconds=$(((idle_minutes - 2) * 60))
  awk -v a="$ours_sent" -v b="$yard_sent" -v s="$seconds" -v m="$idle_minutes" 'BEGIN {
    printf "observer multicast packets, minutes 2-%d after the link came back: ours %d (%.3f/s), bonjour-service %d (%.3f/s)\n", m, a, a / s, b, b / s }'
fi
