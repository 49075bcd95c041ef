#!/usr/bin/env bash
# The SDK on test hosts: the sample peer-list.exe, built against the
# installed tree (tests/sdk/install_test.sh leaves it), runs on alpha and
# bravo with the tree's DLLs, and each lists the other; on carol a C program
# lists alpha through Vorqa_ApiC.dll.
#   bash sdk_hosts_test.sh BUILD-DIR
source "$(dirname "$0")/e2e-lib.sh" "$1" e2es

sample=$TH_BUILD/sdk-test/sample
tree=$TH_BUILD/sdk-test/Vorqa_Api
[ -f "$sample/peer-list.exe" ] || e2e_fail "no sample in $sample (the sdk_install test makes it)"

e2e_step "alpha and bravo with the sample, carol with the C program"
for host in alpha:10 bravo:11 carol:12; do
  th_add_host "${host%:*}" "${host#*:}" || e2e_fail "cannot make host ${host%:*}"
done
for host in alpha bravo; do
  th_install $host "$sample/peer-list.exe" "$sample/Vorqa_Api.dll" "$sample/dnssd.dll" || e2e_fail "install on $host"
done
th_install carol "$TH_BUILD/tests/capi_check/capi_check.exe" "$tree/bin/Vorqa_ApiC.dll" "$tree/bin/Vorqa_Api.dll" \
  "$tree/bin/dnssd.dll" || e2e_fail "install on carol"

# The samples run 15 s, so each lists the other at its end; carol ends as
# soon as it has listed alpha.
th_run_bg alpha "$TH_DIR/alpha.txt" peer-list.exe 15 1; alpha_pid=$TH_PID
th_run_bg bravo "$TH_DIR/bravo.txt" peer-list.exe 15 1; bravo_pid=$TH_PID
th_run_bg carol "$TH_DIR/carol.txt" capi_check.exe --peer "$TH_GUID_alpha" 15; carol_pid=$TH_PID

# Windows programs end their lines with CR LF.
lines() { tr -d '\r' <"$TH_DIR/$1.txt"; }

wait "$carol_pid"; rc=$?
[ $rc -eq 0 ] || e2e_fail "the C program on carol exited with $rc"
lines carol | grep -q "^peer host=ALPHA .*guid=$TH_GUID_alpha port=5000 dnssd=1 pan=0 services=101 addresses=$TH_MAC_alpha=$TH_IP_alpha local=1$" ||
  e2e_fail "carol did not list alpha with its TXT values"
lines carol | grep '^took:' | sort | uniq -c | sed 's/^/carol /'
for pid in "$alpha_pid" "$bravo_pid"; do
  wait "$pid"; rc=$?
  [ $rc -eq 0 ] || e2e_fail "a sample exited with $rc"
done
lines alpha | grep -q "^BRAVO guid=$TH_GUID_bravo port=5000 services=1 (DNS-SD)$" || e2e_fail "alpha did not list bravo"
lines bravo | grep -q "^ALPHA guid=$TH_GUID_alpha port=5000 services=1 (DNS-SD)$" || e2e_fail "bravo did not list alpha"
e2e_step "passed"
