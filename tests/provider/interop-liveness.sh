#!/usr/bin/env bash
# A bonjour-service peer killed with SIGKILL, so that no goodbye goes out,
# leaves our browse and our TXT query within 130 s: its SRV record (TTL
# 120 s) is refreshed from 80 % of its TTL, goes unanswered and expires, and
# takes the instance along. Waits at most 180 s for it. Exits 77 (skipped)
# without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" pl
provider_node_deps
th_add_host a 10
th_install a "$driver"
th_add_network_host b 11

th_run_bg a "$log/browse.log" dnssd_driver.exe browse _vq6kill._tcp 260
th_wait_for "$log/browse.log" ' started$' 20
th_run_linux_bg b "$log/peer.log" node "$node_dir/peer.js" publish Doomed _vq6kill._tcp 5000 "$TH_IP_b" 600 AN=doomed
peer_pid=$TH_PID
th_wait_for "$log/browse.log" 'browse add .*name=Doomed type=_vq6kill._tcp. domain=local.$' 15
th_wait_for "$log/browse.log" 'txt add .*name=Doomed\._vq6kill\._tcp\.local\. items=AN=doomed$' 5

killed=$(date +%s%3N)
kill -KILL "$peer_pid"
wait "$peer_pid" 2>/dev/null || true
th_forget "$peer_pid"

for line in 'browse remove .*name=Doomed type=_vq6kill._tcp. domain=local.$' 'txt remove .*name=Doomed\._vq6kill\._tcp\.local\.'; do
  if ! th_wait_for "$log/browse.log" "$line" 180; then
    fail=1
    continue
  fi
  gone=$(grep -E "$line" "$log/browse.log" | head -1 | grep -oE '^[0-9]+')
  elapsed=$((gone - killed))
  echo "removed $((elapsed / 1000)).$((elapsed % 1000 / 100)) s after the kill: $line"
  [ "$elapsed" -le 130000 ] || { echo "more than 130 s"; fail=1; }
done
provider_finish interop-liveness
