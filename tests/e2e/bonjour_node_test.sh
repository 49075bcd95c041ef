#!/usr/bin/env bash
# An independent DNS-SD implementation on the wire: a bonjour-service (node)
# peer publishes _vok-tu._tcp with a TXT record that node wrote, and
# vorqa-peers.exe lists it with the values node wrote; the node peer in turn
# finds alpha's service with alpha's TXT record.
#   bash bonjour_node_test.sh BUILD-DIR
source "$(dirname "$0")/e2e-lib.sh" "$1" e2en

node_dir=$E2E_HERE/node
th_node_deps "$node_dir" bonjour-service || e2e_fail "npm ci in $node_dir failed"

e2e_step "alpha (vorqa-peers.exe) and a node peer"
th_add_host alpha 10 || e2e_fail "cannot make host alpha"
th_add_network_host nodepeer 20 || e2e_fail "cannot make host nodepeer"
txt=$(printf '{"AN":"Node \\"Peer\\" \\u0007","G":"node-guid-20","P":"6123","MI1":"%s&%s","S":"AbcD","X":"extra"}' \
  "$TH_MAC_nodepeer" "$TH_IP_nodepeer")
th_run_linux_bg nodepeer "$TH_DIR/nodepeer.txt" node "$node_dir/peer.js" "$TH_IP_nodepeer" "node peer 20" 7000 "$txt"
th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --json --port 5001 --service 101

e2e_step "alpha lists the node peer with node's TXT values"
expect_devices alpha 30 "[$(peer_json nodepeer 6123 'Node \"Peer\" \u0007' node-guid-20 '["100","103"]' \
  '"hostName":"node peer 20","validPan":0')]"

e2e_step "the node peer finds alpha's service and its TXT record"
deadline=$(( $(date +%s) + 15 ))
want_g="\"G\":\"$TH_GUID_alpha\""
want_p='"P":"5001"'
want_mi="\"MI1\":\"$TH_MAC_alpha&$TH_IP_alpha\""
want_s='"S":"aBcd"'
until grep -F -- "$want_g" "$TH_DIR/nodepeer.txt" | grep -F -- "$want_p" | grep -F -- "$want_mi" | grep -qF -- "$want_s"; do
  [ "$(date +%s)" -ge "$deadline" ] && e2e_fail "the node peer did not see alpha's TXT record ($want_g $want_p $want_mi $want_s)"
  sleep 0.5
done
e2e_step "vorqa-peers.exe --once on a third host prints the settled list and exits 0"
th_add_host bravo 11 || e2e_fail "cannot make host bravo"
node_peer=$(peer_json nodepeer 6123 'Node \"Peer\" \u0007' node-guid-20 '["100","103"]' '"hostName":"node peer 20"')
alpha=$(peer_json alpha 5001 ALPHA "$TH_GUID_alpha" '["101"]' '"hostName":"ALPHA"')
once_start=$(date +%s)
th_run bravo vorqa-peers.exe --once --json --timeout 20 >"$TH_DIR/bravo.txt" 2>"$TH_DIR/bravo.txt.err"
rc=$?
[ $rc -eq 0 ] || e2e_fail "vorqa-peers.exe --once exited with $rc"
[ "$(grep -c . "$TH_DIR/bravo.txt")" -eq 1 ] || e2e_fail "--once printed other than one line"
expect_devices bravo 0 "[$node_peer,$alpha]"
echo "--once took $(( $(date +%s) - once_start )) s"
e2e_step "passed"
