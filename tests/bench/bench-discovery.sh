#!/usr/bin/env bash
# Discovery benchmark (not a test): on two test hosts, the time from a
# registration on host a until the browse add and until the TXT answer on
# host b, for our provider (dnssd_driver under Wine on both hosts) and for
# bonjour-service (node on both hosts), ROUNDS times each (default 20), in
# the same run. Prints median and 90th percentile of each and their ratio
# (ours / bonjour-service).
set -euo pipefail
# shellcheck source=bench-lib.sh
source "$(dirname "$0")/bench-lib.sh" "$1" pb
rounds=${ROUNDS:-20}
bench_node_deps
th_add_host a 10
th_add_host b 11
th_install a "$BENCH_DRIVER"
th_install b "$BENCH_DRIVER"
peer=$BENCH_NODE/peer.js

th_run_bg b "$log/ours-browse.log" dnssd_driver.exe browse _vq6bench._tcp 3600
th_run_linux_bg b "$log/node-browse.log" node "$peer" resolve _vq6bnode._tcp "$TH_IP_b" 3600
th_wait_for "$log/ours-browse.log" ' started$' 20 >/dev/null
th_wait_for "$log/node-browse.log" '"started"' 10 >/dev/null

stamp() { grep -E -- "$2" "$1" | head -1 | grep -oE '^[0-9]+|"t":[0-9]+' | grep -oE '[0-9]+' | head -1; }
for i in $(seq 1 "$rounds"); do
  th_run a dnssd_driver.exe publish "Ours-$i" _vq6bench._tcp 5000 2 AN=bench "S=aBcd" \
    </dev/null >"$log/ours-$i.log" 2>&1
  th_wait_for "$log/ours-browse.log" "txt add .*name=Ours-$i\\." 10 >/dev/null || true
  t0=$(stamp "$log/ours-$i.log" ' registering$')
  add=$(stamp "$log/ours-browse.log" "browse add .*name=Ours-$i type")
  txt=$(stamp "$log/ours-browse.log" "txt add .*name=Ours-$i\\.")
  [ -n "$t0" ] && [ -n "$add" ] && echo $((add - t0)) >>"$log/ours-add.txt"
  [ -n "$t0" ] && [ -n "$txt" ] && echo $((txt - t0)) >>"$log/ours-txt.txt"

  th_run_linux a node "$peer" publish "Node-$i" _vq6bnode._tcp 5000 "$TH_IP_a" 2 AN=bench S=aBcd \
    </dev/null >"$log/node-$i.log" 2>&1
  t0=$(stamp "$log/node-$i.log" '"publishing"')
  up=$(stamp "$log/node-browse.log" "\"event\":\"up\",\"name\":\"Node-$i\"")
  # bonjour-service reports an instance once with its TXT record.
  [ -n "$t0" ] && [ -n "$up" ] && echo $((up - t0)) >>"$log/node-add.txt" && echo $((up - t0)) >>"$log/node-txt.txt"
done

echo "discovery times in ms over $rounds rounds (registration on host a until the reply on host b)"
printf '%-28s %6s %8s %8s\n' measure count median p90
for m in add txt; do
  read -r n1 med1 p1 <<<"$(th_stats "$log/ours-$m.txt")"
  read -r n2 med2 p2 <<<"$(th_stats "$log/node-$m.txt")"
  label=$([ $m = add ] && echo "browse add" || echo "TXT answer")
  printf '%-28s %6s %8s %8s\n' "ours $label" "$n1" "$med1" "$p1" "bonjour-service $label" "$n2" "$med2" "$p2"
  if [ "$med2" != "-" ] && [ "$med1" != "-" ]; then
    awk -v a="$med1" -v b="$med2" -v c="$p1" -v d="$p2" -v l="$label" \
      'BEGIN {printf "ratio ours/bonjour-service %s: median %.2f, p90 %.2f\n", l, a/b, c/d}'
  fi
done
