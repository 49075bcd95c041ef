#!/usr/bin/env bash
# A hostile host on the LAN (hostile-peer.py on a host of its own) against
# alpha (vorqa-peers.exe --json, the observer) and bravo (vorqa-peers.exe,
# a peer): during a flood of random bytes a name change is listed and Ctrl+C
# returns in bound; a forged goodbye for bravo's records is healed before
# alpha drops bravo; a goodbye for "BRAVO\0evil" leaves the real BRAVO
# listed; an instance name and an MI text with CR/LF leave alpha's trace
# file in whole lines; a single forged conflict renames nothing.
#   bash hostile_test.sh BUILD-DIR [FLOOD-SECONDS]
source "$(dirname "$0")/e2e-lib.sh" "$1" e2eh
flood_seconds=${2:-20}
tool=$E2E_HERE/hostile-peer.py

e2e_step "alpha, bravo and a hostile host"
th_add_host alpha 10 || e2e_fail "cannot make host alpha"
th_add_host bravo 11 || e2e_fail "cannot make host bravo"
th_add_network_host hostile 30 || e2e_fail "cannot make host hostile"
hostile() { th_run_linux hostile python3 "$tool" --ip "$TH_IP_hostile" "$@" || e2e_fail "hostile-peer.py $*"; }

start_alpha() {
  th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --json --port 5001
  alpha_started=$(date +%s)
}
: >"$TH_DIR/bravo.control"
th_run_bg bravo "$TH_DIR/bravo.txt" vorqa-peers.exe --json --port 5002 --name "Bravo One" \
  --control "$(th_winpath "$TH_DIR/bravo.control")"
start_alpha
bravo_as() { peer_json bravo 5002 "$1" "$TH_GUID_bravo" '[]' '"hostName":"BRAVO"'; }
expect_devices alpha 30 "[$(bravo_as "Bravo One")]"

# Lines of alpha's output from line $1 on that do not list bravo.
lines_without_bravo() { tail -n "+$1" "$TH_DIR/alpha.txt" | grep -vc "\"$TH_GUID_bravo\"" || true; }
# Ctrl+C to HOST's program; fails unless it ends within SECONDS.
stop_within() {
  local began ms
  began=$(date +%s%N)
  th_stop "$1"
  ms=$(( ($(date +%s%N) - began) / 1000000 ))
  echo "$1 ended $ms ms after its Ctrl+C"
  [ "$ms" -le $(( $2 * 1000 )) ] || e2e_fail "$1 took $ms ms to end after Ctrl+C"
}

e2e_step "a flood of random bytes, 20,000 packets/s for $flood_seconds s"
th_run_linux_bg hostile "$TH_DIR/flood.txt" python3 "$tool" --ip "$TH_IP_hostile" random --rate 20000 \
  --seconds "$flood_seconds"
flood=$TH_PID
sleep 3
changed=$(date +%s%N)
echo "name Bravo Two" >>"$TH_DIR/bravo.control"
expect_devices alpha 5 "[$(bravo_as "Bravo Two")]"
echo "the name change was listed $(( ($(date +%s%N) - changed) / 1000000 )) ms after it was made"
stop_within alpha 5
kill -0 "$flood" 2>/dev/null || e2e_fail "the flood ended before alpha was stopped"
th_wait hostile
cat "$TH_DIR/flood.txt"
start_alpha
expect_devices alpha 30 "[$(bravo_as "Bravo Two")]"

e2e_step "a forged goodbye for bravo's records"
# alpha's browse questions come 1, 2, 4, ... 32 s apart: from 17 s after its
# start, none comes for the next 14 s, so only bravo can mend alpha's cache.
sleep $(( alpha_started + 17 - $(date +%s) ))
from=$(( $(wc -l <"$TH_DIR/alpha.txt") + 1 ))
hostile goodbye --instance BRAVO --repeat 3
sleep 5
[ "$(lines_without_bravo "$from")" -eq 0 ] || e2e_fail "alpha dropped bravo after a forged goodbye"

e2e_step "a goodbye for \"BRAVO\\0evil\""
hostile announce --instance 'BRAVO\x00evil' --txt 'G=evil' --txt "MI1=02:66:00:00:00:01&$TH_IP_hostile" --repeat 1
hostile goodbye --instance 'BRAVO\x00evil' --repeat 3
sleep 3
[ "$(lines_without_bravo "$from")" -eq 0 ] || e2e_fail "a goodbye for BRAVO\\0evil removed bravo"

e2e_step "CR/LF in an instance name and in an MI text"
hostile announce --instance 'evil\r\n01 00:00:00    Name = FORGED' --txt 'G=forged-1' \
  --txt "MI1=02:66:00:00:00:02&$TH_IP_hostile" --repeat 1
hostile announce --instance 'hostile peer' --txt 'G=hostile-2' \
  --txt "MI1=02:66:00:00:00:03&$TH_IP_hostile\r\nForged" --repeat 1
hostile_json='{"hostName":"hostile peer","machineGuid":"hostile-2"}'
expect_devices alpha 10 "[$(bravo_as "Bravo Two"),$hostile_json]"
stop_within alpha 5
node "$E2E_HERE/check-trace.js" "$TH_DIR/alpha.txt" "$(th_trace_file alpha)" ||
  e2e_fail "alpha's trace file is not in whole lines"
grep -a "Name = hostile peer" "$(th_trace_file alpha)" | grep -q "IP = $TH_IP_hostile??Forged 0.0.0.0" ||
  e2e_fail "the CR/LF of the MI text is not written as ??"
# The hostile host answers no question: a new alpha lists bravo only.
start_alpha
expect_devices alpha 30 "[$(bravo_as "Bravo Two")]"

e2e_step "a single forged conflict for bravo's name"
hostile conflict --instance BRAVO
sleep 5
expect_devices alpha 5 "[$(bravo_as "Bravo Two")]"
grep -q "BRAVO (2)" "$TH_DIR/alpha.txt" "$TH_DIR/bravo.txt" && e2e_fail "a single forged conflict renamed bravo"
stop_within bravo 5
stop_within alpha 5
e2e_step "passed"
