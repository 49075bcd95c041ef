#!/usr/bin/env bash
# Liveness benchmark (not a test): how long a peer that vanishes without a
# goodbye stays in a browse. On test hosts, an observer host runs our browse
# (dnssd_driver under Wine) and a bonjour-service browser side by side; peers
# of ours (dnssd_driver publish) and of bonjour-service (node) are removed by
# SIGKILL and by taking their link down, ROUNDS of each (default 5), one
# every STAGGER seconds (default 7, so that the removals fall at different
# points of the peers' refresh cycles). Prints, per case and observer, the
# time from the removal until the observer drops the peer (median and max;
# "kept" when it is still listed CAP seconds later, default 300) and a peer
# that says goodbye, for reference. Then the observer's own link goes down
# for 10 s: the time until our browse drops the peers that stay (one of
# ours, one of bonjour-service), and after the link is back, until it lists
# them again.
set -euo pipefail
# shellcheck source=bench-lib.sh
source "$(dirname "$0")/bench-lib.sh" "$1" lv
rounds=${ROUNDS:-5}
cap=${CAP:-300}
stagger=${STAGGER:-7}
bench_node_deps
driver=$BENCH_DRIVER
peer=$BENCH_NODE/peer.js
type=_vq6live._tcp

# o: the observers; ok and nk: the peers that are killed (ours, node), and
# one of each that says goodbye; odN and ndN: a peer each whose link goes.
th_add_host o 10
th_add_host ok 11
th_add_network_host nk 12
th_install o "$driver"
th_install ok "$driver"
for r in $(seq 1 "$rounds"); do
  th_add_host "od$r" $((20 + r))
  th_install "od$r" "$driver"
  th_add_network_host "nd$r" $((40 + r))
done

long=$((cap + 60 + 4 * rounds * stagger + 120))
th_run_bg o "$log/observer-ours.log" dnssd_driver.exe browse "$type" "$long"
th_run_linux_bg o "$log/observer-node.log" node "$peer" resolve "$type" "$TH_IP_o" "$long"
th_wait_for "$log/observer-ours.log" ' started$' 30 >/dev/null
th_wait_for "$log/observer-node.log" '"started"' 10 >/dev/null

declare -A pid_of
names=()
for r in $(seq 1 "$rounds"); do
  th_run_bg ok "$log/ours-kill-$r.log" dnssd_driver.exe publish "ours-kill-$r" "$type" 5000 "$long" AN=live
  pid_of[ours-kill-$r]=$TH_PID
  th_run_bg "od$r" "$log/ours-down-$r.log" dnssd_driver.exe publish "ours-down-$r" "$type" 5000 "$long" AN=live
  th_run_linux_bg nk "$log/node-kill-$r.log" node "$peer" publish "node-kill-$r" "$type" 5000 "$TH_IP_nk" "$long" AN=live
  pid_of[node-kill-$r]=$TH_PID
  ip_var=TH_IP_nd$r
  th_run_linux_bg "nd$r" "$log/node-down-$r.log" node "$peer" publish "node-down-$r" "$type" 5000 "${!ip_var}" "$long" AN=live
  names+=("ours-kill-$r" "ours-down-$r" "node-kill-$r" "node-down-$r")
done
# The goodbye peers end by themselves (deregistering) after `bye` seconds.
bye=$((60 + 4 * rounds * stagger / 2))
th_run_bg ok "$log/ours-bye.log" dnssd_driver.exe publish ours-bye "$type" 5000 "$bye" AN=live
th_run_linux_bg nk "$log/node-bye.log" node "$peer" publish node-bye "$type" 5000 "$TH_IP_nk" "$bye" AN=live
names+=(ours-bye node-bye)
th_run_bg ok "$log/ours-steady.log" dnssd_driver.exe publish ours-steady "$type" 5000 "$long" AN=live
th_run_linux_bg nk "$log/node-steady.log" node "$peer" publish node-steady "$type" 5000 "$TH_IP_nk" "$long" AN=live
steady=(ours-steady node-steady)

listed_ours() { grep -c "browse add .*name=$1 type" "$log/observer-ours.log" || true; }
listed_node() { grep -c "\"event\":\"up\",\"name\":\"$1\"" "$log/observer-node.log" || true; }
deadline=$((SECONDS + 60))
for name in "${names[@]}" "${steady[@]}"; do
  until [ "$(listed_ours "$name")" -gt 0 ] && [ "$(listed_node "$name")" -gt 0 ]; do
    [ $SECONDS -lt $deadline ] || { echo "bench-liveness: $name was not listed by both observers within 60 s" >&2; break; }
    sleep 0.5
  done
done
echo "all peers listed; removing one every $stagger s" >&2

now_ms() { date +%s%3N; }
declare -A removed_at
for r in $(seq 1 "$rounds"); do
  for name in "ours-kill-$r" "node-kill-$r"; do
    removed_at[$name]=$(now_ms)
    kill -KILL "${pid_of[$name]}"
    wait "${pid_of[$name]}" 2>/dev/null || true
    th_forget "${pid_of[$name]}"
    sleep "$stagger"
  done
  for name in "ours-down-$r" "node-down-$r"; do
    host=${name%%-*}; host=${host:0:1}d$r
    removed_at[$name]=$(now_ms)
    ip -n "$(th_netns "$host")" link set eth0 down
    sleep "$stagger"
  done
done

# Until both observers dropped every peer, or CAP s after the last removal.
gone_ours() { grep -E "browse remove .*name=$1 type" "$log/observer-ours.log" | head -1 | grep -oE '^[0-9]+' || true; }
gone_node() { grep -E "\"event\":\"down\",\"name\":\"$1\"" "$log/observer-node.log" | head -1 | grep -oE '"t":[0-9]+' | grep -oE '[0-9]+' || true; }
end=$((SECONDS + cap))
while [ $SECONDS -lt $end ]; do
  left=0
  for name in "${names[@]}"; do
    { [ -n "$(gone_ours "$name")" ] && [ -n "$(gone_node "$name")" ]; } || left=1
  done
  [ $left = 1 ] || break
  sleep 1
done
# The goodbye peers' own time of leaving.
removed_at[ours-bye]=$(grep -oE '^[0-9]+ done$' "$log/ours-bye.log" | grep -oE '^[0-9]+' || echo "")
removed_at[node-bye]=$(grep -oE '"t":[0-9]+,"event":"done"' "$log/node-bye.log" | grep -oE '[0-9]+' || echo "")

# One line per case and observer: count, median and max in seconds.
summary() {  # LABEL VALUES... ("kept" for a peer still listed)
  local label=$1; shift
  printf '%s\n' "$@" | sed "s/^kept$/$((cap * 1000 + 1))/" | sort -n | awk -v l="$label" -v cap="$cap" '
    function show(ms) { return ms > cap * 1000 ? "kept" : sprintf("%.1f", ms / 1000) }
    { v[NR] = $1; if ($1 > cap * 1000) kept++ }
    END { printf "%-48s %5d %8s %8s %5d\n", l, NR, show(v[int((NR + 1) / 2)]), show(v[NR]), kept }'
}
echo "time until each observer drops a peer, in s (cap $cap s: \"kept\"), $rounds rounds"
printf '%-48s %5s %8s %8s %5s\n' "case / observer" count median max kept
for kind in ours node; do
  for how in kill down bye; do
    for observer in ours node; do
      values=()
      for name in "${names[@]}"; do
        [[ $name == "$kind-$how"* ]] || continue
        at=${removed_at[$name]}
        gone=$(gone_"$observer" "$name")
        if [ -z "$at" ] || [ -z "$gone" ]; then values+=(kept); else values+=($((gone - at))); fi
      done
      peer_label=$([ $kind = ours ] && echo "our peer" || echo "bonjour-service peer")
      how_label=$(case $how in kill) echo SIGKILL;; down) echo "link down";; bye) echo goodbye;; esac)
      observer_label=$([ $observer = ours ] && echo ours || echo bonjour-service)
      summary "$peer_label, $how_label / $observer_label" "${values[@]}"
    done
  done
done

# The observer's link: down for 10 s, then up again.
link_down=$(now_ms)
ip -n "$(th_netns o)" link set eth0 down
sleep 10
link_up=$(now_ms)
ip -n "$(th_netns o)" link set eth0 up
ip -n "$(th_netns o)" route replace 224.0.0.0/4 dev eth0
sleep 10
after() {  # REGEX SINCE-MS: the first stamp of a matching line at or after SINCE
  grep -E "$1" "$log/observer-ours.log" | grep -oE '^[0-9]+' | awk -v s="$2" '$1 >= s { print; exit }'
}
echo "our observer's link down for 10 s, then up"
printf '%-48s %12s %12s\n' peer "dropped (s)" "back (s)"
for name in "${steady[@]}"; do
  dropped=$(after "browse remove .*name=$name type" "$link_down")
  back=$(after "browse add .*name=$name type" "$link_up")
  printf '%-48s %12s %12s\n' "$name" \
    "$([ -n "$dropped" ] && awk -v v=$((dropped - link_down)) 'BEGIN {printf "%.1f", v / 1000}' || echo kept)" \
    "$([ -n "$back" ] && awk -v v=$((back - link_up)) 'BEGIN {printf "%.1f", v / 1000}' || echo "not back")"
done
