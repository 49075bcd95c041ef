#!/usr/bin/env bash
# Wide-area benchmark (not a test), on two subnets joined by a router with
# BIND 9 (as in tests/e2e/wide_area_test.sh):
# 1. Discovery: the time from a registration on subnet 1 until the browse
#    add and until the TXT answer on subnet 2, through the zone, beside the
#    same for link-local multicast between two hosts of subnet 2, measured
#    in the same rounds (ROUNDS, default 20): median, p90 and their ratio.
# 2. Load on BIND with LOAD_HOSTS (default 50) hosts that each register one
#    service and browse (with a TXT query per instance, as the library
#    does): queries per second over LOAD_SECONDS (default 60) from BIND's
#    query log, beside the model's worst case and the 10 s polling it replaced, and named's CPU
#    (over LOAD_SECONDS, default 160: every host refreshes once).
set -euo pipefail
# shellcheck source=bench-lib.sh
source "$(dirname "$0")/bench-lib.sh" "$1" wb
rounds=${ROUNDS:-20}
load_hosts=${LOAD_HOSTS:-50}
load_seconds=${LOAD_SECONDS:-160}  # more than one refresh period
per_ns=10
zone=lab.example
hold=14  # seconds each registration stands: more than one poll interval

th_add_lan sub1 10.81.1
th_add_lan sub2 10.81.2
th_add_router router 1 sub1 sub2
ns_count=$(( (load_hosts + per_ns - 1) / per_ns ))
# A key per computer, under the provider README's policy.
keys=("a.$zone" "b.$zone")
for n in $(seq 1 "$ns_count"); do keys+=("l$n.$zone"); done
TH_BIND_TYPES="_vq6wide._tcp _vq6load._tcp" th_add_bind router "$zone" admin-key "${keys[@]}"
bind_log=$TH_DIR/router/bind/named.log.err
configure() {  # HOST SERVER
  th_install "$1" "$TH_BUILD/bin/provider/dnssd-config.exe" "$BENCH_DRIVER"
  th_run "$1" dnssd-config.exe --domain "$zone." --server "$2" \
    --key-secret-file "$(th_winpath "$TH_DIR/router/bind/$1.$zone.key")" >/dev/null
}
th_add_host a 10 sub1 && th_route_via a "$TH_IP_router_sub1" && configure a "$TH_IP_router_sub1"
th_add_host b 10 sub2 && th_route_via b "$TH_IP_router_sub2" && configure b "$TH_IP_router_sub2"
# c: subnet 2 too, link-local only (no configuration).
th_add_host c 20 sub2 && th_install c "$BENCH_DRIVER"

th_run_bg b "$log/browse-wide.log" dnssd_driver.exe browse _vq6wide._tcp 3600
browsers=("$TH_PID")
th_run_bg b "$log/browse-link.log" dnssd_driver.exe browse _vq6link._tcp 3600
browsers+=("$TH_PID")
th_wait_for "$log/browse-wide.log" ' started$' 20 >/dev/null
th_wait_for "$log/browse-link.log" ' started$' 20 >/dev/null

stamp() { grep -E -- "$2" "$1" | head -1 | grep -oE '^[0-9]+' | head -1; }
for i in $(seq 1 "$rounds"); do
  th_run_bg a "$log/wide-$i.log" dnssd_driver.exe publish "Wide-$i" _vq6wide._tcp 5000 "$hold" AN=bench S=aBcd
  wide_pid=$TH_PID
  th_run_bg c "$log/link-$i.log" dnssd_driver.exe publish "Link-$i" _vq6link._tcp 5000 "$hold" AN=bench S=aBcd
  link_pid=$TH_PID
  th_wait_for "$log/browse-wide.log" "txt add .*name=Wide-$i\\." $((hold + 5)) >/dev/null || true
  th_wait_for "$log/browse-link.log" "txt add .*name=Link-$i\\." 5 >/dev/null || true
  for kind in wide link; do
    name=$([ $kind = wide ] && echo "Wide-$i" || echo "Link-$i")
    t0=$(stamp "$log/$kind-$i.log" ' registering$')
    add=$(stamp "$log/browse-$kind.log" "browse add .*name=$name type")
    txt=$(stamp "$log/browse-$kind.log" "txt add .*name=$name\\.")
    [ -n "$t0" ] && [ -n "$add" ] && echo $((add - t0)) >>"$log/$kind-add.txt"
    [ -n "$t0" ] && [ -n "$txt" ] && echo $((txt - t0)) >>"$log/$kind-txt.txt"
  done
  wait "$wide_pid" "$link_pid" 2>/dev/null || true
  th_forget "$wide_pid" "$link_pid"
done
th_stop_pids "${browsers[@]}"

echo "discovery times in ms over $rounds rounds (registration until the reply on host b of subnet 2)"
printf '%-40s %6s %8s %8s\n' measure count median p90
for m in add txt; do
  read -r n1 med1 p1 <<<"$(th_stats "$log/wide-$m.txt")"
  read -r n2 med2 p2 <<<"$(th_stats "$log/link-$m.txt")"
  label=$([ $m = add ] && echo "browse add" || echo "TXT answer")
  printf '%-40s %6s %8s %8s\n' "wide-area from subnet 1, $label" "$n1" "$med1" "$p1" \
    "link-local on subnet 2, $label" "$n2" "$med2" "$p2"
  if [ "$med2" != "-" ] && [ "$med1" != "-" ]; then
    awk -v a="$med1" -v b="$med2" -v c="$p1" -v d="$p2" -v l="$label" \
      'BEGIN {printf "ratio wide-area/link-local %s: median %.1f, p90 %.1f\n", l, a/b, c/d}'
  fi
done

# Load: LOAD_HOSTS hosts, per_ns to a namespace of subnet 1, each one
# registration and one browse of its own, both in the zone alone, so that
# every host finds every other through the zone as hosts of as many
# subnets would (on one link they would find each other by multicast).
for n in $(seq 1 "$ns_count"); do
  th_add_host "l$n" $((100 + n)) sub1
  th_route_via "l$n" "$TH_IP_router_sub1"
  configure "l$n" "$TH_IP_router_sub1"
done
for k in $(seq 1 "$load_hosts"); do
  host=l$(( (k - 1) / per_ns + 1 ))
  th_run_bg "$host" "$log/load-reg-$k.log" dnssd_driver.exe --domain "$zone." publish "Load-$k" _vq6load._tcp \
    5000 3600 AN=load
  th_run_bg "$host" "$log/load-browse-$k.log" dnssd_driver.exe --domain "$zone." browse _vq6load._tcp 3600
done
# Settled: every browser has found every instance.
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
  settled=0
  for k in $(seq 1 "$load_hosts"); do
    [ "$(grep -c 'txt add' "$log/load-browse-$k.log" 2>/dev/null)" -ge "$load_hosts" ] && settled=$((settled + 1))
  done
  [ $settled -eq "$load_hosts" ] && break
  sleep 2
done
echo "load: $settled of $load_hosts browsers list all $load_hosts instances"
named_pid=$TH_PID_router
cpu() { awk '{print $14 + $15}' "/proc/$named_pid/stat"; }
q0=$(grep -c ' query: ' "$bind_log" || true)
u0=$(grep -c "adding an RR at '_lease" "$bind_log" || true)
c0=$(cpu)
sleep "$load_seconds"
q1=$(grep -c ' query: ' "$bind_log" || true)
u1=$(grep -c "adding an RR at '_lease" "$bind_log" || true)
c1=$(cpu)
hz=$(getconf CLK_TCK)
# The model, for refreshes spread over the period (the worst case; here the
# hosts started together, so their refreshes come in bursts and the serial
# stays between them): per browser one SOA read every 1.5 s, one PTR query
# per serial change (at most one per read), TXT queries at the budget's 2
# per second, one lease read per instance every 150 s. The yardstick: the
# 10 s polls of every query and lease reads every 75 s that the serial watch
# replaced.
awk -v q=$((q1 - q0)) -v s="$load_seconds" -v h="$load_hosts" -v c=$((c1 - c0)) -v hz="$hz" -v u=$((u1 - u0)) 'BEGIN {
  changes = h / 150 < 1 / 1.5 ? h / 150 : 1 / 1.5
  model = h / 1.5 + h * changes + h * (h / 2 < 2 ? h / 2 : 2) + h * h / 150
  polls = h * (1 + h) / 10 + h * h / 75
  printf "BIND load with %d hosts: %.1f queries/s measured, %.1f at most by the model (ratio %.2f)\n", h, q / s, model, (q / s) / model
  printf "BIND load against the 10 s polling it replaced (%.1f queries/s predicted, 286 measured before): ratio %.2f\n", polls, (q / s) / polls
  printf "BIND: %.2f service updates/s, %.2f per minute per host (a refresh of each host every 150 s: %.2f predicted); named CPU: %.1f %% of one core\n", u / s, 60 * u / s / h, h / 150, 100 * c / hz / s
}'
