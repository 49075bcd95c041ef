#!/usr/bin/env bash
# Scale benchmark (not a test): K peer instances of _vok-tu._tcp from
# multicast-dns responders on five test hosts; an observer host runs
# OBSERVER (vorqa-peers.exe --json), a second host the query timer, and a
# bonjour-service browser on a sixth host is the yardstick of the same run.
# For each K it prints one table row and appends one JSON line to
# $BUILD/bench/scale.jsonl. Settings: KS="10 100 500 1000", IDLE_SECONDS=60,
# OBSERVER="vorqa-peers.exe --json" (a program of the observer's folder and
# its arguments; TH_INSTALL_OBSERVER=FILE... copies more files there).
set -euo pipefail
source "$(dirname "$0")/../../scripts/testhosts.sh"
th_require_root || exit 1
ks=${KS:-10 100 500 1000}
idle=${IDLE_SECONDS:-60}
observer=${OBSERVER:-vorqa-peers.exe --json}
type=_vok-tu._tcp
node_dir=$TH_ROOT/tests/provider/node
here=$TH_ROOT/tests/bench
out_dir=$TH_BUILD/bench
mkdir -p "$out_dir"
th_node_deps "$node_dir" bonjour-service multicast-dns
export NODE_PATH=$node_dir/node_modules
th_init sc
th_add_host obs 10
th_add_host timer 11
for p in 1 2 3 4 5; do th_add_network_host "p$p" $((20 + p)); done
th_add_network_host yard 30
th_install timer "$TH_BUILD/bench/query-timer.exe"
# shellcheck disable=SC2086
[ -z "${TH_INSTALL_OBSERVER:-}" ] || th_install obs $TH_INSTALL_OBSERVER
d=$TH_DIR

now_ms() { date +%s%3N; }
first_t() { grep -E -- "$2" "$1" | head -1 | grep -oE '"t":[0-9]+' | grep -oE '[0-9]+' || true; }
# utime+stime in clock ticks of a process
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# The Wine process of the observer, and its prefix's wineserver.
wine_pid() {
  local p=$1 child
  for _ in 1 2 3 4 5; do
    case $(cat "/proc/$p/comm" 2>/dev/null) in *.exe|wine*preloader|wine64) echo "$p"; return ;; esac
    child=$(cat /proc/"$p"/task/*/children 2>/dev/null | awk '{print $1; exit}')
    [ -n "$child" ] || break
    p=$child
  done
  echo "$1"
}
server_pid() {
  local p
  for p in $(pgrep -x 'wineserver(64)?'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$d/obs/prefix" && { echo "$p"; return; }
  done
}
nstat_of() { ip netns exec "$(th_netns obs)" nstat -az "$1" 2>/dev/null | awk -v k="$1" '$1 == k {print $2}'; }

printf '%-5s | %-22s | %-9s | %-15s | %-14s | %-12s | %-10s | %-8s | %-9s | %-7s\n' \
  K "all listed s ours/bj (x)" listed "query min/med ms" "idle CPU % w+s" "RSS MB/thr" "Ctrl+C s" "mcast/s" "TXT chg s" "rcvdrop"
for k in $ks; do
  rm -f "$d"/change-* 
  th_run_bg obs "$d/obs-$k.jsonl" $observer
  obs_pid=$TH_PID
  th_run_linux_bg yard "$d/watch-$k.log" node "$here/watch.js" "$d/obs-$k.jsonl" "$TH_IP_yard" "$type" 100000
  watch_pid=$TH_PID
  th_run_bg timer "$d/timer-$k.log" query-timer.exe "$k" 20 $((60 + k / 5))
  timer_pid=$TH_PID
  th_wait_for "$d/watch-$k.log" '"started"' 20 >/dev/null
  sleep 3
  drops0=$(nstat_of UdpRcvbufErrors); drops0=${drops0:-0}
  per=$((k / 5)); pids=()
  for p in 1 2 3 4 5; do
    n=$per; [ $p = 5 ] && n=$((k - 4 * per))
    th_run_linux_bg "p$p" "$d/p$p-$k.log" node "$here/responders.js" "p$p" $(((p - 1) * per)) "$n" \
      "$(eval echo "\$TH_IP_p$p")" "$type" "$d/change-$k" 100000
    pids+=("$TH_PID")
  done
  limit=$((30 + k / 10))
  th_wait_for "$d/watch-$k.log" "\"who\":\"ours\",\"count\":$k," "$limit" >/dev/null || true
  th_wait_for "$d/watch-$k.log" "\"who\":\"bonjour\",\"count\":$k}" 10 >/dev/null || true
  announced=0
  for p in 1 2 3 4 5; do
    t=$(first_t "$d/p$p-$k.log" '"announced"'); [ -n "$t" ] && [ "$t" -gt "$announced" ] && announced=$t
  done
  ours_t=$(first_t "$d/watch-$k.log" "\"who\":\"ours\",\"count\":$k,")
  bj_t=$(first_t "$d/watch-$k.log" "\"who\":\"bonjour\",\"count\":$k}")
  ours_n=$(grep -oE '"who":"ours","count":[0-9]+' "$d/watch-$k.log" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  bj_n=$(grep -oE '"who":"bonjour","count":[0-9]+' "$d/watch-$k.log" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  secs() { [ -n "$1" ] && awk -v a="$1" -v b="$announced" 'BEGIN {printf "%.2f", (a - b) / 1000}' || echo "-"; }
  ours_s=$(secs "$ours_t"); bj_s=$(secs "$bj_t")
  ratio=$(awk -v a="$ours_s" -v b="$bj_s" 'BEGIN {if (a != "-" && b != "-" && b > 0) printf "%.1f", a / b; else print "-"}')
  # Idle: settled, the scanner running.
  wpid=$(wine_pid "$obs_pid"); spid=$(server_pid)
  mc0=$(nstat_of IpExtOutMcastPkts); w0=$(cpu_ticks "$wpid"); s0=$(cpu_ticks "${spid:-0}")
  sleep "$idle"
  mc1=$(nstat_of IpExtOutMcastPkts); w1=$(cpu_ticks "$wpid"); s1=$(cpu_ticks "${spid:-0}")
  hz=$(getconf CLK_TCK)
  cpu=$(awk -v a=$((w1 - w0)) -v b=$((s1 - s0)) -v t="$idle" -v hz="$hz" 'BEGIN {printf "%.2f+%.2f", 100*a/hz/t, 100*b/hz/t}')
  mcast=$(awk -v a="${mc1:-0}" -v b="${mc0:-0}" -v t="$idle" 'BEGIN {printf "%.2f", (a - b) / t}')
  rss=$(awk '/VmRSS/ {printf "%d", $2 / 1024}' "/proc/$wpid/status" 2>/dev/null || echo -)
  thr=$(awk '/Threads/ {print $2}' "/proc/$wpid/status" 2>/dev/null || echo -)
  # A TXT change of one peer.
  touch "$d/change-$k"
  th_wait_for "$d/watch-$k.log" '"who":"ours".*"changed":true' 10 >/dev/null || true
  chg_t=$(first_t "$d/p1-$k.log" '"changed"'); seen_t=$(first_t "$d/watch-$k.log" '"who":"ours".*"changed":true')
  chg=$([ -n "$chg_t" ] && [ -n "$seen_t" ] && awk -v a="$seen_t" -v b="$chg_t" 'BEGIN {printf "%.2f", (a - b) / 1000}' || echo -)
  drops1=$(nstat_of UdpRcvbufErrors); drops=$(( ${drops1:-0} - drops0 ))
  th_wait timer || true
  timer=$(grep -E '^\{' "$d/timer-$k.log" | tail -1 || true)
  field() { echo "$timer" | grep -oE "\"$1\":[0-9.]+" | cut -d: -f2 || true; }
  qmin=$(field min_ms); qmed=$(field median_ms); uninit=$(field uninit_ms)
  t0=$(now_ms); th_stop_pids "$obs_pid"; t1=$(now_ms)
  stop=$(awk -v a="$t1" -v b="$t0" 'BEGIN {printf "%.2f", (a - b) / 1000}')
  th_stop_pids "${pids[@]}" "$watch_pid"
  printf '%-5s | %-22s | %-9s | %-15s | %-14s | %-12s | %-10s | %-8s | %-9s | %-7s\n' \
    "$k" "$ours_s / $bj_s ($ratio)" "$ours_n/$bj_n" "${qmin:--}/${qmed:--}" "$cpu" "$rss/$thr" "$stop" "$mcast" "$chg" "$drops"
  printf '{"k":%s,"ours_all_listed_s":"%s","bonjour_all_listed_s":"%s","ratio":"%s","ours_listed":%s,"bonjour_listed":%s,"query_min_ms":"%s","query_median_ms":"%s","uninit_ms":"%s","idle_cpu_wine_server_pct":"%s","rss_mb":"%s","threads":"%s","ctrl_c_s":"%s","mcast_per_s":"%s","txt_change_s":"%s","udp_rcvbuf_drops":%s}\n' \
    "$k" "$ours_s" "$bj_s" "$ratio" "${ours_n:-0}" "${bj_n:-0}" "${qmin:-}" "${qmed:-}" "${uninit:-}" "$cpu" "$rss" "$thr" "$stop" "$mcast" "$chg" "$drops" \
    >>"$out_dir/scale.jsonl"
  sleep 2
done
echo "JSON lines: $out_dir/scale.jsonl"
