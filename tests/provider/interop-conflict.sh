#!/usr/bin/env bash
# Two of our hosts with the same computer name register a service without a
# name at the same time: probing renames one service to "NAME (2)" and one
# host name to "NAME-2.local."; node's bonjour-service on a third host
# resolves both, each with its own host's address.
# Exits 77 (skipped) without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" pc
provider_node_deps
th_set_hostname a twin
th_set_hostname c twin
th_add_host a 10
th_add_network_host b 11
th_add_host c 12
th_install a "$driver"
th_install c "$driver"

th_run_linux_bg b "$log/resolve.log" node "$peer" resolve _vq6dup._tcp "$TH_IP_b" 30
th_wait_for "$log/resolve.log" '"started"' 10
th_run_bg a "$log/a.log" dnssd_driver.exe register - _vq6dup._tcp 7001 12 who=a
th_run_bg c "$log/c.log" dnssd_driver.exe register - _vq6dup._tcp 7003 12 who=c

# Our announcements carry the host's IPv6 link-local address beside its IPv4 one.
ll='(,"fe80::[0-9a-f:]+")?'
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
check "$log/resolve.log" "\"event\":\"up\",\"name\":\"$(re "$name_a")\",\"port\":7001,.*\"addresses\":\\[\"$TH_IP_a\"$ll\\]" 15
check "$log/resolve.log" "\"event\":\"up\",\"name\":\"$(re "$name_c")\",\"port\":7003,.*\"addresses\":\\[\"$TH_IP_c\"$ll\\]" 15
hosts=$(grep -o '"host":"[^"]*"' "$log/resolve.log" | sort -u | wc -l)
if [ "$hosts" -ne 2 ]; then echo "expected two distinct host names"; fail=1; fi

provider_finish interop-conflict a c resolve
