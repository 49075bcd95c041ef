#!/usr/bin/env bash
# Runs provider_sockets_tests.exe on one test host with two IPv6 links of
# its own (global addresses fd77:1::10 and fd77:2::10), beside a peer on the
# first (fd77:1::20, and fd99::20 of a prefix routed to it) that sends
# unicast to port 5353. Exits 77 (skipped) without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" ps
th_add_lan lan2 10.78.0
th_add_netns a
th_add_adapter a eth1 02:77:00:02:00:10 fd77:1::10/64 lan
th_add_adapter a eth2 02:77:00:02:01:10 fd77:2::10/64 lan2
th_add_netns b
th_add_adapter b eth0 02:77:00:02:00:20 fd77:1::20/64 lan
ip -n "$(th_netns b)" -6 addr add fd99::20/128 dev eth0 nodad
ip -n "$(th_netns a)" -6 route add fd99::/64 via fd77:1::20 dev eth1
th_add_wine a
th_install a "$TH_BUILD/tests/provider_sockets_tests/provider_sockets_tests.exe"
th_run_linux_bg b "$log/peer.log" python3 -c '
import socket, time
senders = []
for address in ("fd77:1::20", "fd99::20"):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.bind((address, 0))
    senders.append(s)
while True:
    for s in senders:
        s.sendto(bytes(13), ("fd77:1::10", 5353))
    time.sleep(0.1)
'
index=$(ip netns exec "$(th_netns a)" cat /sys/class/net/eth1/ifindex)
SOCKETS_TEST_INDEX=$index SOCKETS_TEST_FROM=fd77:1::10 SOCKETS_TEST_PEER=fd77:1::20 SOCKETS_TEST_OFF_LINK=fd99::20 \
  th_run a provider_sockets_tests.exe
