#!/usr/bin/env bash
# Two of our hosts with the same computer name register a service without a
# name at the same time: probing renames one service to "NAME (2)" and one
# host name to "NAME-2.local."; node's bonjour-service on a third host
# resolves both, each with its own host's address.
TH_PREFIX=vq6c TH_NET=11
source "$(dirname "$0")/testhosts.sh"
th_node_deps
th_setup a b c
th_wine a
th_wine c
driver=$TH_BUILD/tests/dnssd_driver
peer=$TH_ROOT/tests/provider/node/peer.js
log=$TH_TMP
cd "$driver"

th_bg b "$log/resolve.log" node "$peer" resolve _vq6dup._tcp "$(th_ip b)" 30
th_wait_for "$log/resolve.log" '"started"' 10
th_bg a "$log/a.log" "$TH_ROOT/scripts/wine-run" ./dnssd_driver.exe register - _vq6dup._tcp 7001 12 who=a
th_bg c "$log/c.log" "$TH_ROOT/scripts/wine-run" ./dnssd_driver.exe register - _vq6dup._tcp 7003 12 who=c

fail=0
check() { th_wait_for "$@" || fail=1; }
check "$log/a.log" 'registered flags=2 error=0' 15
check "$log/c.log" 'registered flags=2 error=0' 15
name_a=$(sed -n 's/.*registered flags=2 error=0 name=\(.*\) type=.*/\1/p' "$log/a.log" | tail -1)
name_c=$(sed -n 's/.*registered flags=2 error=0 name=\(.*\) type=.*/\1/p' "$log/c.log" | tail -1)
echo "a registered \"$name_a\", c registered \"$name_c\""
computer=${name_a% (2)}
if [ "$name_a" = "$name_c" ] || { [ "$name_a" != "$computer (2)" ] && [ "$name_c" != "$computer (2)" ]; } || \
   { [ "$name_a" != "$computer" ] && [ "$name_c" != "$computer" ]; }; then
  echo "expected one \"$computer\" and one \"$computer (2)\""
  fail=1
fi
# Each service resolves to its own host's address (the loser of the host name
# was renamed, so the two SRV targets differ).
re() { printf '%s' "$1" | sed 's/[][().*^$+?{}|\\]/\\&/g'; }
check "$log/resolve.log" "\"event\":\"up\",\"name\":\"$(re "$name_a")\",\"port\":7001,.*\"addresses\":\\[\"$(th_ip a)\"\\]" 15
check "$log/resolve.log" "\"event\":\"up\",\"name\":\"$(re "$name_c")\",\"port\":7003,.*\"addresses\":\\[\"$(th_ip c)\"\\]" 15
hosts=$(grep -o '"host":"[^"]*"' "$log/resolve.log" | sort -u | wc -l)
if [ "$hosts" -ne 2 ]; then echo "expected two distinct host names"; fail=1; fi

for f in a c resolve; do echo "--- $f"; cat "$log/$f.log"; done
[ $fail -eq 0 ] && echo "interop-conflict: passed"
exit $fail
