#!/usr/bin/env bash
# Runs provider_sockets_tests.exe on one test host with two IPv6 links of
# its own (global addresses fd77:1::10 and fd77:2::10). Exits 77 (skipped)
# without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" ps
th_add_lan lan2 10.78.0
th_add_netns a
th_add_adapter a eth1 02:77:00:02:00:10 fd77:1::10/64 lan
th_add_adapter a eth2 02:77:00:02:01:10 fd77:2::10/64 lan2
th_add_wine a
th_install a "$TH_BUILD/tests/provider_sockets_tests/provider_sockets_tests.exe"
index=$(ip netns exec "$(th_netns a)" cat /sys/class/net/eth1/ifindex)
SOCKETS_TEST_INDEX=$index SOCKETS_TEST_FROM=fd77:1::10 th_run a provider_sockets_tests.exe
