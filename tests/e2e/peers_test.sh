#!/usr/bin/env bash
# Three hosts running vorqa-peers.exe find each other: each lists exactly
# the other two with their GUIDs, ports, names, services and addresses; a
# name and a service set later reach the others; carol's PAN device with
# bravo's MAC is one record with both flags; a host that leaves disappears;
# the trace file has a line for each record of each query. A name given on
# the command line reaches the others as UTF-8, whatever the code page.
#   bash peers_test.sh BUILD-DIR
source "$(dirname "$0")/e2e-lib.sh" "$1" e2ep
# Wine reads the hosts' command lines in this character set (bravo's name).
export LANG=C.UTF-8

e2e_step "three hosts"
th_add_host alpha 10 || e2e_fail "cannot make host alpha"
th_add_host bravo 11 || e2e_fail "cannot make host bravo"
th_add_host carol 12 || e2e_fail "cannot make host carol"
th_add_pan carol "$TH_MAC_bravo 00:00:00:00:00:00 bravo-pan" "02:77:00:00:00:99 00:00:00:00:00:00 Headset" ||
  e2e_fail "cannot give carol the PAN library"

: >"$TH_DIR/alpha.control"
th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --json --port 5001 --service 100 --service 101 \
  --name "Alpha Desk" --control "$(th_winpath "$TH_DIR/alpha.control")"
th_run_bg bravo "$TH_DIR/bravo.txt" vorqa-peers.exe --json --port 5002 --service 102 --identity bravo-id-2 \
  --name 'Bravo "2" \ bé Ω'
th_run_bg carol "$TH_DIR/carol.txt" vorqa-peers.exe --json --port 5003

alpha=$(peer_json alpha 5001 "Alpha Desk" "$TH_GUID_alpha" '["100","101"]' '"validPan":0')
bravo=$(peer_json bravo 5002 'Bravo \"2\" \\ bé Ω' bravo-id-2 '["102"]' '"validPan":0')
# Without --name, carol advertises its computer name.
carol=$(peer_json carol 5003 CAROL "$TH_GUID_carol" '[]' '"validPan":0')
bravo_on_carol=$(peer_json bravo 5002 'Bravo \"2\" \\ bé Ω' bravo-id-2 '["102"]' '"validPan":1')
headset='{"hostName":"Headset","macAddresses":["02:77:00:00:00:99"],"validBonjour":0,"validPan":1,"port":0,"machineGuid":""}'

e2e_step "each host lists exactly the others"
expect_devices alpha 30 "[$bravo,$carol]"
expect_devices bravo 10 "[$alpha,$carol]"
expect_devices carol 10 "[$alpha,$bravo_on_carol,$headset]"

e2e_step "a service registered later reaches the others"
echo "service 103" >>"$TH_DIR/alpha.control"
alpha_later=$(peer_json alpha 5001 "*" "$TH_GUID_alpha" '["100","101","103"]')
expect_devices bravo 15 "[$alpha_later,$carol]"
expect_devices carol 10 "[$alpha_later,$bravo_on_carol,$headset]"

e2e_step "a name set later reaches the others"
# After the new registration for 103 the name is sent again: a new
# advertiser registers with the settings file's name (the computer name).
echo "name Alpha Renamed" >>"$TH_DIR/alpha.control"
alpha_later=$(peer_json alpha 5001 "Alpha Renamed" "$TH_GUID_alpha" '["100","101","103"]')
expect_devices bravo 15 "[$alpha_later,$carol]"
expect_devices carol 10 "[$alpha_later,$bravo_on_carol,$headset]"

e2e_step "bravo leaves"
left=$(date +%s)
th_stop bravo
bravo_pan='{"hostName":"bravo-pan","macAddresses":["'$TH_MAC_bravo'"],"validBonjour":0,"validPan":1,"port":0}'
expect_devices alpha 10 "[$carol]"
expect_devices carol 10 "[$alpha_later,$bravo_pan,$headset]"
echo "bravo gone from both lists $(( $(date +%s) - left )) s after its Ctrl+C"

e2e_step "alpha's trace file"
th_stop alpha
th_stop carol
node "$E2E_HERE/check-trace.js" "$TH_DIR/alpha.txt" "$(th_trace_file alpha)" ||
  e2e_fail "alpha's trace file does not match its queries"
node "$E2E_HERE/check-trace.js" "$TH_DIR/carol.txt" "$(th_trace_file carol)" ||
  e2e_fail "carol's trace file does not match its queries"
e2e_step "passed"
