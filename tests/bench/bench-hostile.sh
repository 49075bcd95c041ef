#!/usr/bin/env bash
# What a hostile host costs: alpha (vorqa-peers.exe --json, the observer)
# while hostile-peer.py floods the LAN, against the same figures measured in
# the same run on a quiet LAN (the yardstick), with their ratio:
#   - a name change of bravo listed by alpha (ms), a new peer listed (ms),
#   - alpha's Ctrl+C until its process ended (ms),
#   - the CPU of alpha's host (all its processes, wineserver included: % of one core),
#   - the memory of alpha's host at the start and the end of the phase (MB),
#   - alpha's log lines about dropped packets, the most in one second;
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
# Milliseconds until alpha's last JSON line contains $1 (a fixed text); "timeout" after $2 s.
until_listed() {
  local began deadline
  began=$(now_ms)
  deadline=$(( began + $2 * 1000 ))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    tail -n 1 "$TH_DIR/alpha.txt" 2>/dev/null | grep -qF -- "$1" && { echo $(( $(now_ms) - began )); return; }
    sleep 0.05
  done
  echo timeout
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
  [ "$(until_listed "$TH_GUID_bravo" 30)" != timeout ] || e2e_fail "alpha does not list bravo"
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
  local ticks0 mem0 began worst=0 i ms
  ticks0=$(cpu_ticks alpha)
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
  th_run_bg charlie "$TH_DIR/charlie.txt" vorqa-peers.exe --json --port 5003
  figure[$name,newpeer]=$(until_listed "$TH_GUID_charlie" 30)
  local elapsed=$(( $(now_ms) - began ))
  figure[$name,cpu]=$(( (100 * 1000 * ($(cpu_ticks alpha) - ticks0) / tick) / elapsed ))
  figure[$name,mem]="$mem0 -> $(memory_mb alpha)"
  figure[$name,ctrlc]=$(stop_ms alpha)
  kill -0 "$load" 2>/dev/null || echo "(the load had ended before alpha was stopped)"
  th_stop charlie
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
row "new peer listed (ms)" newpeer "3000"
row "Ctrl+C to process end (ms)" ctrlc "2000 (Vorqa_Uninitialize)"
row "alpha's host CPU (% of one core)" cpu "100"
row "alpha's host memory (MB)" mem "flat"
row "drop log lines, most in 1 s" logs "1 (each kind: malformed, names, instances)"
echo
echo "== 1300 forged instances in 1.3 s from one address"
echo "forged devices listed: $listed (cap 256)"
echo "threads of alpha's process: $threads0 -> $threads1"
echo "alpha's host memory (MB): $mem0 -> $mem1"
echo "new peer listed: $newpeer ms (goal 3000; quiet LAN ${figure[quiet,newpeer]} ms)"
echo "Ctrl+C to process end: $ctrlc ms (goal 2000; quiet LAN ${figure[quiet,ctrlc]} ms)"
echo "log lines about dropped instances: $droplines"
