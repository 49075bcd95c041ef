#!/usr/bin/env bash
# Interoperation with independent implementations, both directions, between
# two test hosts: our provider (under Wine) on host a, node on host b.
#  1. node's bonjour-service resolves our registration with its exact TXT
#     items (raw bytes included) and port, sees our TXT update and goodbye.
#  2. our browse and TXT query see a multicast-dns responder's service, its
#     TXT change and its goodbye.
# Exits 77 (skipped) without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" pn
provider_node_deps
th_add_host a 10
th_install a "$driver"
th_add_network_host b 11

th_run_linux_bg b "$log/resolve.log" node "$peer" resolve _vok-tu._tcp "$TH_IP_b" 25
th_run_bg a "$log/browse.log" dnssd_driver.exe browse _vq6node._tcp 25
th_wait_for "$log/resolve.log" '"started"' 10
th_wait_for "$log/browse.log" ' started$' 20

th_run_bg a "$log/register.log" dnssd_driver.exe register "Peer One" _vok-tu._tcp. 5000 10 \
  "AN=Peer One" G=6B29FC40-CA47-1067-B31D-00DD010662DA P=5000 "MI1=02:76:0A:00:00:01&10.76.10.10" S=aBcd 'R=\x00\xFF\x01'
th_run_linux_bg b "$log/serve.log" node "$peer" serve NodeSvc _vq6node._tcp 6000 "$TH_IP_b" 5 9 AN=node G=abcd S=aBcd

# bonjour-service gives the values as text; the raw bytes are checked on the
# wire, item by item ("R" holds 00 FF 01).
txt='"AN":"50656572204f6e65","G":"36423239464334302d434134372d313036372d423331442d303044443031303636324441","P":"35303030","MI1":"30323a37363a30413a30303a30303a30312631302e37362e31302e3130","S":"61426364","R":"[0-9a-f]*"'
raw='"414e3d50656572204f6e65","473d36423239464334302d434134372d313036372d423331442d303044443031303636324441","503d35303030","4d49313d30323a37363a30413a30303a30303a30312631302e37362e31302e3130","533d61426364","523d00ff01"'
# Our announcements carry the host's IPv6 link-local address beside its IPv4 one.
ll='(,"fe80::[0-9a-f:]+")?'
check "$log/register.log" 'registered flags=2 error=0 name=Peer One type=_vok-tu._tcp. domain=local.$' 15
check "$log/resolve.log" "\"event\":\"up\",\"name\":\"Peer One\",\"port\":5000,.*\"addresses\":\\[\"$TH_IP_a\"$ll\\],\"txt\":\\{$txt\\}" 15
check "$log/resolve.log" "\"event\":\"raw-txt\",\"name\":\"Peer One._vok-tu._tcp.local\",\"items\":\[$raw\]" 5
check "$log/resolve.log" "\"event\":\"txt-update\",\"name\":\"Peer One\",\"txt\":\\{$txt,\"U\":\"31\"\\}" 15
check "$log/resolve.log" "\"event\":\"raw-txt\",\"name\":\"Peer One._vok-tu._tcp.local\",\"items\":\[$raw,\"553d31\"\]" 5
check "$log/resolve.log" '"event":"down","name":"Peer One"' 15

check "$log/browse.log" 'browse add if=[0-9]+ error=0 name=NodeSvc type=_vq6node._tcp. domain=local.$' 15
check "$log/browse.log" 'txt add if=[0-9]+ error=0 type=16 ttl=[0-9]+ name=NodeSvc._vq6node._tcp.local. items=AN=node G=abcd S=aBcd$' 5
check "$log/browse.log" 'txt add .* items=AN=node G=abcd S=aBcd U=1$' 15
check "$log/browse.log" 'browse remove if=[0-9]+ error=0 name=NodeSvc type=_vq6node._tcp. domain=local.$' 15

provider_finish interop-node register resolve browse serve
