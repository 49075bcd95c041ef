#!/usr/bin/env bash
# Eight threads of a host application on alpha call every export for
# STRESS_SECONDS (default 600) while bravo and charlie (vorqa-peers.exe)
# come and go, a peer whose TXT record came without a GUID is listed and a
# peer announces PTR and SRV but never a TXT record (hostile-peer.py on
# hosts of their own, all along); prints the latency distribution
# of each export (export_stress.exe). STRESS_STEADY=1 leaves Initialize and
# Uninitialize out of the turns. Root.
#   bash bench-exports.sh BUILD-DIR
# shellcheck source=bench-lib.sh
source "$(dirname "$0")/bench-lib.sh" "$1" bx
seconds=${STRESS_SECONDS:-600}
th_add_host alpha 10 || e2e_fail "cannot make host alpha"
th_add_host bravo 11 || e2e_fail "cannot make host bravo"
th_add_host charlie 12 || e2e_fail "cannot make host charlie"
th_add_network_host noguid 30 || e2e_fail "cannot make host noguid"
th_add_network_host notxt 31 || e2e_fail "cannot make host notxt"
th_install alpha "$TH_BUILD/tests/export_stress/export_stress.exe"

# bravo and charlie flap: each runs for 5-15 s, then is away for 5-15 s.
flap() {
  local end=$(( $(date +%s) + seconds ))
  while [ "$(date +%s)" -lt "$end" ]; do
    th_run_bg "$1" "$TH_DIR/$1.txt" vorqa-peers.exe --json --port 5002
    sleep $(( 5 + RANDOM % 11 ))
    th_stop "$1"
    sleep $(( 5 + RANDOM % 11 ))
  done
}
# alpha's mDNS engine runs from its first Vorqa_Initialize to its end, and
# keeps what it heard across the turns of Initialize and Uninitialize: the
# two peers announce 3 s after the stress starts, once it runs, and every
# later browse finds them cached. They answer no query, so they announce
# again every 0.25 s for the whole stress: a cached record that queries ask
# for and nobody answers is removed after about 10 s (RFC 6762 section
# 10.5), and the peers would be gone.
announces=$(( (seconds + 10) * 4 ))
later=(sh -c 'sleep 3 && exec "$@"' later)
# A peer without "G".
th_run_linux_bg noguid "$TH_DIR/noguid.txt" "${later[@]}" python3 "$E2E_HERE/hostile-peer.py" --ip "$TH_IP_noguid" \
  announce --instance "no guid" --txt "MI1=02:66:00:00:00:09&$TH_IP_noguid" --repeat "$announces"
# A peer whose TXT record never comes: every query of our TXT goes unanswered.
th_run_linux_bg notxt "$TH_DIR/notxt.txt" "${later[@]}" python3 "$E2E_HERE/hostile-peer.py" --ip "$TH_IP_notxt" \
  announce --instance "no txt" --no-txt --repeat "$announces"
flap bravo &
flap charlie &
TH_RUN_TIMEOUT=$(( seconds + 120 )) th_run alpha export_stress.exe "$seconds" 8 ${STRESS_STEADY:+steady} || e2e_fail "export_stress.exe failed"
th_stop noguid
th_stop notxt
wait
