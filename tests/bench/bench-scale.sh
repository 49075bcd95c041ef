#!/usr/bin/env bash
# Scale benchmark (not a test): K peer instances of _vok-tu._tcp from
# multicast-dns responders on five test hosts; an observer host runs
# OBSERVER (vorqa-peers.exe --json), a second host the query timer, and a
# bonjour-service browser on a sixth host is the yardstick of the same run.
# For each K it prints one table row and appends one JSON line to
# $BUILD/bench/scale.jsonl. Settings: KS="10 100 500 1000", IDLE_SECONDS=60,
# OBSERVER="vorqa-peers.exe --json" (a program of the observer's folder and
# its arguments; TH_INSTALL_OBSERVER=FILE... copies more files there).
# PROVIDER=1 measures our dnssd.dll alone on the same hosts and responders:
# the observer runs dnssd_driver.exe browse (a TXT query per instance), and
# each row gives the time from the first announcement until all K are listed
# (browse, TXT, bonjour-service), how many within 2 s, the UDP receive-buffer
# drops, the time until all K are back after the observer's link was down for
# 2 s, and with IDLE_MINUTES=N (more than 2) the observer's and
# bonjour-service's multicast packets per second in minutes 2 to N after
# that; JSON lines go to $BUILD/bench/provider-scale.jsonl.
set -euo pipefail
# shellcheck source=bench-lib.sh
source "$(dirname "$0")/bench-lib.sh" "$1" sc
ks=${KS:-10 100 500 1000}
idle=${IDLE_SECONDS:-60}
read -ra observer_argv <<<"${OBSERVER:-vorqa-peers.exe --json}"  # a program and its arguments
provider=${PROVIDER:-0}
idle_minutes=${IDLE_MINUTES:-0}
type=_vok-tu._tcp
node_dir=$BENCH_NODE
here=$BENCH_HERE
out_dir=$TH_BUILD/bench
mkdir -p "$out_dir"
bench_node_deps
export NODE_PATH=$node_dir/node_modules
th_add_host obs 10
[ "$provider" = 1 ] || th_add_host timer 11
for p in 1 2 3 4 5; do th_add_network_host "p$p" $((20 + p)); done
th_add_network_host yard 30
if [ "$provider" = 1 ]; then
  th_install obs "$BENCH_DRIVER"
else
  th_install timer "$TH_BUILD/bench/query-timer.exe"
fi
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
    tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "WINEPREFIX=$d/obs/prefix" && { echo "$p"; return; }
  done
}
nstat_of() {  # COUNTER [HOST]
  ip netns exec "$(th_netns "${2:-obs}")" nstat -az "$1" 2>/dev/null | awk -v k="$1" '$1 == k {print $2}'
}
# K/5 instances on each of the five responder hosts; their pids in pids.
start_responders() {  # K
  local k=$1 p n per=$(($1 / 5))
  pids=()
  for p in 1 2 3 4 5; do
    n=$per; [ $p = 5 ] && n=$((k - 4 * per))
    th_run_linux_bg "p$p" "$d/p$p-$k.log" node "$here/responders.js" "p$p" $(((p - 1) * per)) "$n" \
      "$(eval echo "\$TH_IP_p$p")" "$type" "$d/change-$k" 100000
    pids+=("$TH_PID")
  done
}
announced_t() {  # first|last K: a responder's announcement
  local p t all=()
  for p in 1 2 3 4 5; do t=$(first_t "$d/p$p-$2.log" '"announced"'); [ -z "$t" ] || all+=("$t"); done
  [ ${#all[@]} -gt 0 ] || { echo 0; return; }
  if [ "$1" = first ]; then printf '%s\n' "${all[@]}" | sort -n | head -1
  else printf '%s\n' "${all[@]}" | sort -n | tail -1; fi
}

# PROVIDER=1: the stamps of the first add per instance since SINCE-MS, in
# order: our browse, our TXT query (dnssd_driver's log), bonjour-service's.
firsts() {  # browse|txt|yard K SINCE-MS
  case $1 in
    browse) grep -E ' browse add ' "$d/dnssd-$2.log" | sed -E 's/^([0-9]+) .* name=([^ ]+) type=.*/\1 \2/' ;;
    txt) grep -E ' txt add ' "$d/dnssd-$2.log" | sed -E 's/^([0-9]+) .* name=([^.]+)\..*/\1 \2/' ;;
    yard) grep -oE '"t":[0-9]+,"who":"bonjour","count":[0-9]+' "$d/watch-$2.log" | grep -oE '[0-9]+' | paste - - |
            awk '$2 > n { for (; n < $2; n++) print $1, "i" n }' ;;
  esac | awk -v s="$3" '$1 >= s && !seen[$2]++ { print $1 }' | sort -n
}
listed() { firsts "$@" | wc -l; }
all_s() {  # WHAT K SINCE-MS: seconds until the K-th, or -
  local t; t=$(firsts "$@" | sed -n "${2}p")
  [ -n "$t" ] && awk -v a="$t" -v b="$3" 'BEGIN {printf "%.2f", (a - b) / 1000}' || echo -
}
within_2s() { firsts "$@" | awk -v s="$3" '$1 - s <= 2000' | wc -l; }
settle() {  # K SINCE-MS SECONDS [yard]: until all K are listed, at most SECONDS
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(listed browse "$1" "$2")" -ge "$1" ] && [ "$(listed txt "$1" "$2")" -ge "$1" ] &&
      { [ -z "${4:-}" ] || [ "$(listed yard "$1" "$2")" -ge "$1" ]; } && return 0
    sleep 1
  done
}
provider_row() {  # K
  local k=$1 long=$((600 + idle_minutes * 60)) p t0 up drops0 drops rcvbuf ratio idle=- mc0 yc0 secs
  local browse_s txt_s yard_s
  rm -f "$d"/change-*
  drops0=$(nstat_of UdpRcvbufErrors); drops0=${drops0:-0}
  TH_WINEDEBUG=+debugstr th_run_bg obs "$d/dnssd-$k.log" dnssd_driver.exe browse "$type" "$long"
  obs_pid=$TH_PID
  th_run_linux_bg yard "$d/watch-$k.log" node "$here/watch.js" "$d/no-observer-list" "$TH_IP_yard" "$type" "$long"
  watch_pid=$TH_PID
  th_wait_for "$d/dnssd-$k.log" ' started$' 30 >/dev/null
  th_wait_for "$d/watch-$k.log" '"started"' 20 >/dev/null
  sleep 2
  start_responders "$k"
  for p in 1 2 3 4 5; do th_wait_for "$d/p$p-$k.log" '"announced"' 10 >/dev/null; done
  t0=$(announced_t first "$k")
  settle "$k" "$t0" $((30 + k / 10)) yard
  drops=$(nstat_of UdpRcvbufErrors); drops=$((${drops:-0} - drops0))
  rcvbuf=$(grep -m1 -oE 'receive buffer of [0-9]+ bytes \(asked for [0-9]+\)' "$d/dnssd-$k.log.err" |
    grep -oE '[0-9]+' | paste -sd/ || true)
  rcvbuf=${rcvbuf:--}
  browse_s=$(all_s browse "$k" "$t0"); txt_s=$(all_s txt "$k" "$t0"); yard_s=$(all_s yard "$k" "$t0")
  ratio=$(awk -v a="$browse_s" -v b="$yard_s" 'BEGIN {if (a != "-" && b != "-" && b > 0) printf "%.2f", a / b; else print "-"}')
  # A forced loss: the observer's link down for 2 s.
  ip -n "$(th_netns obs)" link set eth0 down
  sleep 2
  up=$(now_ms)
  ip -n "$(th_netns obs)" link set eth0 up
  ip -n "$(th_netns obs)" route replace 224.0.0.0/4 dev eth0
  settle "$k" "$up" 60
  if [ "$idle_minutes" -gt 2 ]; then
    sleep 120
    mc0=$(nstat_of IpExtOutMcastPkts); yc0=$(nstat_of IpExtOutMcastPkts yard)
    secs=$(((idle_minutes - 2) * 60))
    sleep "$secs"
    idle=$(awk -v a="$(nstat_of IpExtOutMcastPkts)" -v a0="${mc0:-0}" -v b="$(nstat_of IpExtOutMcastPkts yard)" \
      -v b0="${yc0:-0}" -v s="$secs" 'BEGIN {printf "%.3f/%.3f", (a - a0) / s, (b - b0) / s}')
  fi
  th_stop_pids "$obs_pid" "${pids[@]}" "$watch_pid"
  printf '%-5s | %-14s | %-20s | %-6s | %-14s | %-7s | %-18s | %-18s | %-13s\n' "$k" \
    "$(listed browse "$k" "$t0")/$(listed txt "$k" "$t0")/$(listed yard "$k" "$t0")" \
    "$browse_s/$txt_s/$yard_s" "$ratio" \
    "$(within_2s browse "$k" "$t0")/$(within_2s txt "$k" "$t0")/$(within_2s yard "$k" "$t0")" \
    "$drops" "$rcvbuf" "$(all_s browse "$k" "$up")/$(all_s txt "$k" "$up") ($(listed browse "$k" "$up")/$(listed txt "$k" "$up"))" "$idle"
  printf '{"k":%s,"browse_all_s":"%s","txt_all_s":"%s","bonjour_all_s":"%s","ratio":"%s","browse_within_2s":%s,"txt_within_2s":%s,"bonjour_within_2s":%s,"udp_rcvbuf_drops":%s,"rcvbuf_bytes_got_asked":"%s","after_loss_browse_s":"%s","after_loss_txt_s":"%s","idle_mcast_per_s_ours_bonjour":"%s","idle_minutes":%s}\n' \
    "$k" "$browse_s" "$txt_s" "$yard_s" "$ratio" "$(within_2s browse "$k" "$t0")" "$(within_2s txt "$k" "$t0")" \
    "$(within_2s yard "$k" "$t0")" "$drops" "$rcvbuf" "$(all_s browse "$k" "$up")" "$(all_s txt "$k" "$up")" "$idle" "$idle_minutes" \
    >>"$out_dir/provider-scale.jsonl"
  sleep 2
}

if [ "$provider" = 1 ]; then
  echo "our dnssd.dll (dnssd_driver browse + TXT query per instance) against bonjour-service;"
  echo "seconds from the first announcement; after loss: from the observer's link's return"
  printf '%-5s | %-14s | %-20s | %-6s | %-14s | %-7s | %-18s | %-18s | %-13s\n' \
    K "listed b/T/bj" "all listed s b/T/bj" "b/bj" "in 2 s b/T/bj" rcvdrop "rcvbuf B got/asked" "after loss s b/T" "idle mcast/s o/bj"
  for k in $ks; do provider_row "$k"; done
  echo "JSON lines: $out_dir/provider-scale.jsonl"
  exit 0
fi

printf '%-5s | %-22s | %-9s | %-19s | %-16s | %-14s | %-12s | %-10s | %-8s | %-9s | %-7s\n' \
  K "all listed s ours/bj (x)" listed "query ms min/med/3s" "lines/q log/trc" "idle CPU % w+s" "RSS MB/thr" "Ctrl+C s" "mcast/s" "TXT chg s" "rcvdrop"
for k in $ks; do
  rm -f "$d"/change-* 
  th_run_bg obs "$d/obs-$k.jsonl" "${observer_argv[@]}"
  obs_pid=$TH_PID
  th_run_linux_bg yard "$d/watch-$k.log" node "$here/watch.js" "$d/obs-$k.jsonl" "$TH_IP_yard" "$type" 100000
  watch_pid=$TH_PID
  th_run_bg timer "$d/timer-$k.log" query-timer.exe "$k" 20 $((60 + k / 5)) 3
  th_wait_for "$d/watch-$k.log" '"started"' 20 >/dev/null
  sleep 3
  drops0=$(nstat_of UdpRcvbufErrors); drops0=${drops0:-0}
  start_responders "$k"
  limit=$((30 + k / 10))
  th_wait_for "$d/watch-$k.log" "\"who\":\"ours\",\"count\":$k," "$limit" >/dev/null || true
  th_wait_for "$d/watch-$k.log" "\"who\":\"bonjour\",\"count\":$k}" 10 >/dev/null || true
  announced=$(announced_t last "$k")
  ours_t=$(first_t "$d/watch-$k.log" "\"who\":\"ours\",\"count\":$k,")
  bj_t=$(first_t "$d/watch-$k.log" "\"who\":\"bonjour\",\"count\":$k}")
  ours_n=$(grep -oE '"who":"ours","count":[0-9]+' "$d/watch-$k.log" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  bj_n=$(grep -oE '"who":"bonjour","count":[0-9]+' "$d/watch-$k.log" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  # To the millisecond: at 500 peers both list within about 100 ms, where
  # hundredths of a second would move the ratio by a quarter.
  secs() { [ -n "$1" ] && awk -v a="$1" -v b="$announced" 'BEGIN {printf "%.3f", (a - b) / 1000}' || echo "-"; }
  ours_s=$(secs "$ours_t"); bj_s=$(secs "$bj_t")
  ratio=$(awk -v a="$ours_s" -v b="$bj_s" 'BEGIN {if (a != "-" && b != "-" && b > 0) printf "%.2f", a / b; else print "-"}')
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
  qmin=$(field min_ms); qmed=$(field median_ms); qsettled=$(field settled_median_ms); uninit=$(field uninit_ms)
  loglines=$(field log_lines_per_query); tracelines=$(field trace_lines_per_query)
  t0=$(now_ms); th_stop_pids "$obs_pid"; t1=$(now_ms)
  stop=$(awk -v a="$t1" -v b="$t0" 'BEGIN {printf "%.2f", (a - b) / 1000}')
  th_stop_pids "${pids[@]}" "$watch_pid"
  printf '%-5s | %-22s | %-9s | %-19s | %-16s | %-14s | %-12s | %-10s | %-8s | %-9s | %-7s\n' \
    "$k" "$ours_s / $bj_s ($ratio)" "$ours_n/$bj_n" "${qmin:--}/${qmed:--}/${qsettled:--}" "${loglines:--}/${tracelines:--}" "$cpu" "$rss/$thr" "$stop" "$mcast" "$chg" "$drops"
  printf '{"k":%s,"ours_all_listed_s":"%s","bonjour_all_listed_s":"%s","ratio":"%s","ours_listed":%s,"bonjour_listed":%s,"query_min_ms":"%s","query_median_ms":"%s","query_settled_median_ms":"%s","log_lines_per_query":"%s","trace_lines_per_query":"%s","uninit_ms":"%s","idle_cpu_wine_server_pct":"%s","rss_mb":"%s","threads":"%s","ctrl_c_s":"%s","mcast_per_s":"%s","txt_change_s":"%s","udp_rcvbuf_drops":%s}\n' \
    "$k" "$ours_s" "$bj_s" "$ratio" "${ours_n:-0}" "${bj_n:-0}" "${qmin:-}" "${qmed:-}" "${qsettled:-}" "${loglines:-}" "${tracelines:-}" "${uninit:-}" "$cpu" "$rss" "$thr" "$stop" "$mcast" "$chg" "$drops" \
    >>"$out_dir/scale.jsonl"
  sleep 2
done
echo "JSON lines: $out_dir/scale.jsonl"
