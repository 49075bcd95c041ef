#!/usr/bin/env bash
# What a hostile host costs: alpha (vorqa-peers.exe --json, the observer)
# while hostile-peer.py floods the LAN, against the same figures measured in
# the same run on a quiet LAN (the yardstick), with their ratio:
#   - a name change of bravo listed by alpha (ms), a new peer listed (ms),
#   - alpha's Ctrl+C until its process ended (ms),
#   - the CPU of alpha's host (all its processes, wineserver included: % of one core),
#   - the memory of alpha's host at the start and the end of the phase (MB),
#   - alpha's log lines about dropped packets, the most in one second, and
#     the datagrams that alpha's kernel dropped for a full receive buffer
#     (a flood faster than alpha reads),
#   - a multicast-dns peer's TXT change (its AN) on alpha's list (ms, from
#     the peer's announcement of the new record: the host's callback comes
#     before the fetch that lists it);
# and, after 1300 forged instances in 1.3 s from one address, the devices
# listed, the threads of alpha's process, its host's memory, a new peer and
# the Ctrl+C. Root. FLOOD_SECONDS (default 60) is the length of each flood.
#   bash bench-hostile.sh BUILD-DIR
# shellcheck source=bench-lib.sh
source "$(dirname "$0")/bench-lib.sh" "$1" bh
flood_seconds=${FLOOD_SECONDS:-60}
tool=$E2E_HERE/hostile-peer.py
tick=$(getconf CLK_TCK)

th_add_host alpha 10 || e2e_fail "cannot make host alpha"
th_add_host bravo 11 || e2e_fail "cannot make host bravo"
th_add_host charlie 12 || e2e_fail "cannot make host charlie"
th_add_network_host hostile 30 || e2e_fail "cannot make host hostile"
th_add_network_host delta 31 || e2e_fail "cannot make host delta"
bench_node_deps
export NODE_PATH=$BENCH_NODE/node_modules
# delta's one instance, peer-900, as responders.js names it and its GUID.
delta_guid=00000000-0000-4000-8000-000000000384
: >"$TH_DIR/bravo.control"
th_run_bg bravo "$TH_DIR/bravo.txt" vorqa-peers.exe --json --port 5002 \
  --control "$(th_winpath "$TH_DIR/bravo.control")"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
host_pids() { ip netns pids "$(th_netns "$1")"; }
cpu_ticks() {  # the user and system time of every process of host $1
  local pid total=0
  for pid in $(host_pids "$1"); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$(( total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0) ))
  done
  echo $total
}
thread_count() {  # PID
  local tasks=("/proc/$1/task"/*)
  echo "${#tasks[@]}"
}
memory_mb() {  # the resident memory of every process of host $1
  local pid kb=0
  for pid in $(host_pids "$1"); do
    kb=$(( kb + $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0) ))
  done
  echo $(( kb / 1024 ))
}
# The time (ms since 1970) when alpha's last JSON line contains $1 (a fixed
# text), looked at every 20 ms; "timeout" after $2 s.
listed_at() {
  local deadline
  deadline=$(( $(now_ms) + $2 * 1000 ))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    tail -n 1 "$TH_DIR/alpha.txt" 2>/dev/null | grep -qF -- "$1" && { now_ms; return; }
    sleep 0.02
  done
  echo timeout
}
# Milliseconds until alpha's last JSON line contains $1; "timeout" after $2 s.
until_listed() {
  local began at
  began=$(now_ms)
  at=$(listed_at "$@")
  [ "$at" = timeout ] && echo timeout || echo $(( at - began ))
}
# delta's TXT change during phase $1: its new AN on alpha's list, in ms from
# the peer's announcement of it; "timeout" after 10 s.
peer_txt_change() {
  local at changed
  touch "$TH_DIR/delta-change-$1"
  at=$(listed_at '"advertisedName":"changed-900"' 10)
  changed=$(grep -m1 '"changed"' "$TH_DIR/delta-$1.txt" | grep -oE '"t":[0-9]+' | grep -oE '[0-9]+' || true)
  if [ "$at" = timeout ] || [ -z "$changed" ]; then echo timeout; else echo $(( at - changed )); fi
}
rcvbuf_drops() {  # UDP datagrams alpha's kernel dropped so far, its buffer full
  ip netns exec "$(th_netns alpha)" nstat -az UdpRcvbufErrors 2>/dev/null | awk '$1 == "UdpRcvbufErrors" {print $2}'
}
stop_ms() {
  local began
  began=$(now_ms)
  th_stop "$1"
  echo $(( $(now_ms) - began ))
}
# The most of alpha's log lines about dropped packets in one second, sampled
# once a second into $TH_DIR/drops while $1 runs.
count_drops() {
  local last=0 count
  : >"$TH_DIR/drops"
  while kill -0 "$1" 2>/dev/null; do
    count=$(grep -ac "dnssd: dropped" "$TH_DIR/alpha.txt.err" 2>/dev/null || true)
    echo $(( count - last )) >>"$TH_DIR/drops"
    last=$count
    sleep 1
  done
}

declare -A figure
# One phase: alpha starts, FLOOD (hostile-peer.py arguments, or "quiet")
# runs for flood_seconds, and the figures of the phase are taken under NAME.
# LOG: "log" puts alpha's log into alpha.txt.err, for the count of its lines
# about drops; writing it costs alpha time of its own (every device query
# logs a few lines per peer), so the phases with many peers go without.
phase() {
  local name=$1 log=$2; shift 2
  e2e_step "phase $name"
  local debug=-all
  [ "$log" = log ] && debug=+debugstr
  : >"$TH_DIR/alpha.txt.err"
  TH_WINEDEBUG=$debug th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --json --port 5001
  th_run_linux_bg delta "$TH_DIR/delta-$name.txt" node "$BENCH_HERE/responders.js" delta 900 1 "$TH_IP_delta" \
    _vok-tu._tcp "$TH_DIR/delta-change-$name" $(( flood_seconds + 120 ))
  [ "$(until_listed "$TH_GUID_bravo" 30)" != timeout ] || e2e_fail "alpha does not list bravo"
  [ "$(until_listed "$delta_guid" 30)" != timeout ] || e2e_fail "alpha does not list delta's peer"
  sleep 2
  local load
  if [ "$1" = quiet ]; then
    th_run_linux_bg hostile "$TH_DIR/flood.txt" sleep "$flood_seconds"
  else
    th_run_linux_bg hostile "$TH_DIR/flood.txt" python3 "$tool" --ip "$TH_IP_hostile" "$@" --seconds "$flood_seconds"
  fi
  load=$TH_PID
  count_drops "$load" &
  local counter=$!
  local ticks0 mem0 began worst=0 i ms drops0
  ticks0=$(cpu_ticks alpha)
  drops0=$(rcvbuf_drops)
  mem0=$(memory_mb alpha)
  began=$(now_ms)
  for i in 1 2 3; do
    sleep $(( flood_seconds / 5 ))
    echo "name $name $i" >>"$TH_DIR/bravo.control"
    ms=$(until_listed "\"advertisedName\":\"$name $i\"" 30)
    echo "name change $i listed after $ms ms"
    [ "$ms" = timeout ] && worst=timeout
    [ "$worst" != timeout ] && [ "$ms" -gt "$worst" ] && worst=$ms
  done
  figure[$name,rename]=$worst
  figure[$name,peertxt]=$(peer_txt_change "$name")
  echo "delta's TXT change listed after ${figure[$name,peertxt]} ms"
  th_run_bg charlie "$TH_DIR/charlie.txt" vorqa-peers.exe --json --port 5003
  figure[$name,newpeer]=$(until_listed "$TH_GUID_charlie" 30)
  figure[$name,rcvbuf]=$(( $(rcvbuf_drops) - drops0 ))
  local elapsed=$(( $(now_ms) - began ))
  figure[$name,cpu]=$(( (100 * 1000 * ($(cpu_ticks alpha) - ticks0) / tick) / elapsed ))
  figure[$name,mem]="$mem0 -> $(memory_mb alpha)"
  figure[$name,ctrlc]=$(stop_ms alpha)
  kill -0 "$load" 2>/dev/null || echo "(the load had ended before alpha was stopped)"
  th_stop charlie
  th_stop delta
  th_wait hostile || true
  wait "$counter" 2>/dev/null
  figure[$name,logs]=-
  [ "$log" = log ] && figure[$name,logs]=$(sort -n "$TH_DIR/drops" | tail -n 1)
  cat "$TH_DIR/flood.txt"
}

phase quiet log quiet
phase random log random --rate 20000
phase mutate nolog mutate --rate 5000

e2e_step "1300 forged instances in 1.3 s from one address"
TH_WINEDEBUG=+debugstr th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --json --port 5001
[ "$(until_listed "$TH_GUID_bravo" 30)" != timeout ] || e2e_fail "alpha does not list bravo"
sleep 2
alpha_pid=$TH_PID_alpha
threads0=$(thread_count "$alpha_pid")
mem0=$(memory_mb alpha)
th_run_linux hostile python3 "$tool" --ip "$TH_IP_hostile" instances --count 1300 --seconds 1.3
sleep 10
listed=$(tail -n 1 "$TH_DIR/alpha.txt" | grep -o '"machineGuid":"forged-' | wc -l)
threads1=$(thread_count "$alpha_pid")
mem1=$(memory_mb alpha)
th_run_bg charlie "$TH_DIR/charlie.txt" vorqa-peers.exe --json --port 5003
newpeer=$(until_listed "$TH_GUID_charlie" 30)
ctrlc=$(stop_ms alpha)
droplines=$(grep -ac "dropped [0-9]* instances" "$TH_DIR/alpha.txt.err" || true)
grep -a "dropped [0-9]* instances" "$TH_DIR/alpha.txt.err" | sed 's/.*OutputDebugStringA //' | head -3
th_stop charlie

ratio() {  # FIGURE YARDSTICK
  if [[ $1 =~ ^[0-9]+$ && $2 =~ ^[0-9]+$ && $2 -gt 0 ]]; then
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'
  else
    echo "-"
  fi
}
row() {  # LABEL KEY GOAL
  local q=${figure[quiet,$2]}
  printf '%-34s %14s %14s %7s %14s %7s   %s\n' "$1" "${figure[random,$2]}" "${figure[mutate,$2]}" \
    "$(ratio "${figure[random,$2]}" "$q")" "$q" "$(ratio "${figure[mutate,$2]}" "$q")" "$3"
}
echo
echo "== a flood of $flood_seconds s: random bytes at 20,000/s, mutated packets at 5,000/s; yardstick: a quiet LAN"
printf '%-34s %14s %14s %7s %14s %7s   %s\n' figure random mutate "r/quiet" quiet "m/quiet" goal
row "worst name change listed (ms)" rename "2000"
row "a peer's TXT change listed (ms)" peertxt "1000 (callback), 1500 (list)"
row "new peer listed (ms)" newpeer "3000"
row "Ctrl+C to process end (ms)" ctrlc "2000 (Vorqa_Uninitialize)"
row "alpha's host CPU (% of one core)" cpu "100"
row "alpha's host memory (MB)" mem "flat"
row "datagrams dropped, buffer full" rcvbuf "-"
row "drop log lines, most in 1 s" logs "1 (each kind: malformed, names, instances)"
echo
echo "== 1300 forged instances in 1.3 s from one address"
echo "forged devices listed: $listed (cap 256)"
echo "threads of alpha's process: $threads0 -> $threads1"
echo "alpha's host memory (MB): $mem0 -> $mem1"
echo "new peer listed: $newpeer ms (goal 3000; quiet LAN ${figure[quiet,newpeer]} ms)"
echo "Ctrl+C to process end: $ctrlc ms (goal 2000; quiet LAN ${figure[quiet,ctrlc]} ms)"
echo "log lines about dropped instances: $droplines"
