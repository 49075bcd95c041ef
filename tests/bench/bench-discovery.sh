#!/usr/bin/env bash
# Discovery benchmark (not a test): on two test hosts, the time from a
# registration on host a until the browse add and until the TXT answer on
# host b, for our provider (dnssd_driver under Wine on both hosts) and for
# bonjour-service (node on both hosts), ROUNDS times each (default 20), in
# the same run; a and b speak IPv4 only. Then the same for our provider
# between two hosts of a LAN of IPv6 only (a6, b6). Prints median and 90th
# percentile of each and the ratios ours / bonjour-service (IPv4) and ours
# IPv6 / ours IPv4.
set -euo pipefail
# shellcheck source=bench-lib.sh
source "$(dirname "$0")/bench-lib.sh" "$1" pb
rounds=${ROUNDS:-20}
bench_node_deps
TH_IPV4_ONLY=1 th_add_host a 10
TH_IPV4_ONLY=1 th_add_host b 11
th_add_lan lan6 10.77.6
TH_IPV6_ONLY=1 th_add_host a6 10 lan6
TH_IPV6_ONLY=1 th_add_host b6 11 lan6
for host in a b a6 b6; do th_install $host "$BENCH_DRIVER"; done
peer=$BENCH_NODE/peer.js

th_run_bg b "$log/ours-browse.log" dnssd_driver.exe browse _vq6bench._tcp 3600
th_run_bg b6 "$log/ours6-browse.log" dnssd_driver.exe browse _vq6bench._tcp 3600
th_run_linux_bg b "$log/node-browse.log" node "$peer" resolve _vq6bnode._tcp "$TH_IP_b" 3600
th_wait_for "$log/ours-browse.log" ' started$' 20 >/dev/null
th_wait_for "$log/ours6-browse.log" ' started$' 20 >/dev/null
th_wait_for "$log/node-browse.log" '"started"' 10 >/dev/null

stamp() { grep -E -- "$2" "$1" | head -1 | grep -oE '^[0-9]+|"t":[0-9]+' | grep -oE '[0-9]+' | head -1; }
ours_round() {  # PUBLISHER BROWSE-LOG NAME OUT-PREFIX
  th_run "$1" dnssd_driver.exe publish "$3" _vq6bench._tcp 5000 2 AN=bench "S=aBcd" \
    </dev/null >"$log/$3.log" 2>&1
  th_wait_for "$2" "txt add .*name=$3\\." 10 >/dev/null || true
  local t0 add txt
  t0=$(stamp "$log/$3.log" ' registering$')
  add=$(stamp "$2" "browse add .*name=$3 type")
  txt=$(stamp "$2" "txt add .*name=$3\\.")
  [ -n "$t0" ] && [ -n "$add" ] && echo $((add - t0)) >>"$log/$4-add.txt"
  [ -n "$t0" ] && [ -n "$txt" ] && echo $((txt - t0)) >>"$log/$4-txt.txt"
  return 0
}
for i in $(seq 1 "$rounds"); do
  ours_round a "$log/ours-browse.log" "Ours-$i" ours
  ours_round a6 "$log/ours6-browse.log" "Six-$i" ours6

  th_run_linux a node "$peer" publish "Node-$i" _vq6bnode._tcp 5000 "$TH_IP_a" 2 AN=bench S=aBcd \
    </dev/null >"$log/node-$i.log" 2>&1
  t0=$(stamp "$log/node-$i.log" '"publishing"')
  up=$(stamp "$log/node-browse.log" "\"event\":\"up\",\"name\":\"Node-$i\"")
  # bonjour-service reports an instance once with its TXT record.
  [ -n "$t0" ] && [ -n "$up" ] && echo $((up - t0)) >>"$log/node-add.txt" && echo $((up - t0)) >>"$log/node-txt.txt"
done

echo "discovery times in ms over $rounds rounds (registration on host a until the reply on host b)"
printf '%-32s %6s %8s %8s\n' measure count median p90
ratio() {  # LABEL MEDIAN-A MEDIAN-B P90-A P90-B
  [ "$2" != "-" ] && [ "$3" != "-" ] || return 0
  awk -v a="$2" -v b="$3" -v c="$4" -v d="$5" -v l="$1" 'BEGIN {printf "ratio %s: median %.2f, p90 %.2f\n", l, a/b, c/d}'
}
for m in add txt; do
  read -r n1 med1 p1 <<<"$(th_stats "$log/ours-$m.txt")"
  read -r n2 med2 p2 <<<"$(th_stats "$log/node-$m.txt")"
  read -r n3 med3 p3 <<<"$(th_stats "$log/ours6-$m.txt")"
  label=$([ $m = add ] && echo "browse add" || echo "TXT answer")
  printf '%-32s %6s %8s %8s\n' "ours IPv4 $label" "$n1" "$med1" "$p1" "bonjour-service IPv4 $label" "$n2" "$med2" "$p2" \
    "ours IPv6 only $label" "$n3" "$med3" "$p3"
  ratio "ours/bonjour-service $label" "$med1" "$med2" "$p1" "$p2"
  ratio "ours IPv6/ours IPv4 $label" "$med3" "$med1" "$p3" "$p1"
done
