#!/usr/bin/env bash
# The two other independent DNS-SD implementations of Debian, both ways:
# avahi (th_add_avahi: avahi-daemon with a system bus of its own, in the
# test host's own mount namespace) and python-zeroconf. Their browsers resolve alpha's service with
# alpha's exact TXT record; alpha's vorqa-peers.exe --events lists each of
# their services, sees its TXT record change, and sees it go.
#   bash interop_test.sh BUILD-DIR [6]
# With 6, on a LAN of IPv6 only (no host has an IPv4 address): the browsers
# resolve alpha to its IPv6 addresses, and python-zeroconf's
# ServiceInfo.request resolves alpha's instance by name.
family=${2:-4}
source "$(dirname "$0")/e2e-lib.sh" "$1" "e2e$family"

for tool in avahi-daemon avahi-browse dbus-daemon; do
  command -v $tool >/dev/null || e2e_fail "$tool is missing (scripts/install-deps installs it)"
done
/usr/bin/python3 -c 'import zeroconf, dbus' || e2e_fail "python3-zeroconf or python3-dbus is missing"

e2e_step "alpha (vorqa-peers.exe --events), avahi on av, python-zeroconf on zc: IPv$family"
[ "$family" = 6 ] && export TH_IPV6_ONLY=1
th_add_host alpha 10 || e2e_fail "cannot make host alpha"
th_add_network_host av 20 || e2e_fail "cannot make host av"
th_add_network_host zc 30 || e2e_fail "cannot make host zc"
unset TH_IPV6_ONLY
if [ "$family" = 6 ]; then
  [ -z "$(ip -n "$(th_netns alpha)" -4 addr show dev eth0)" ] || e2e_fail "alpha has an IPv4 address"
fi
th_run_bg alpha "$TH_DIR/alpha.txt" vorqa-peers.exe --events --port 5001 --service 101

th_add_avahi av || e2e_fail "avahi-daemon did not start on av"
export DBUS_SYSTEM_BUS_ADDRESS=$TH_BUS_av
th_run_linux_bg av "$TH_DIR/av-browse.txt" avahi-browse --resolve --parsable --no-db-lookup _vok-tu._tcp

peer_txt() {  # HOST NAME SERVICES PORT: the JSON array of a peer's TXT items
  local mac=TH_MAC_$1 ip=TH_IP_$1
  printf '["AN=%s","G=%s-guid","P=%s","MI1=%s&%s","S=%s"]' "$2" "$1" "$4" "${!mac}" "${!ip}" "$3"
}
th_run_linux_bg av "$TH_DIR/av-peer.txt" /usr/bin/python3 "$E2E_HERE/avahi-peer.py" "$TH_DIR/av.control" \
  "Avahi Peer" 7020 "$(peer_txt av 'avahi one' Abcd 6020)" "$(peer_txt av 'avahi two' AbCd 6020)"
th_run_linux_bg zc "$TH_DIR/zc.txt" /usr/bin/python3 "$E2E_HERE/zeroconf-peer.py" "$TH_IP_zc" "$TH_DIR/zc.control" \
  "Zc Peer" 7030 "$(peer_txt zc 'zc one' abCd 6030)" "$(peer_txt zc 'zc two' aBcD 6030)"

e2e_step "their browsers resolve alpha's service to its address with alpha's exact TXT record"
# Instance names are the computer names; the SRV port is the advertiser's
# reserved port, the host's port is TXT "P". The library's TXT record keeps
# its IPv4 form: an adapter without an IPv4 address gives its MAC with the
# address GetAdaptersInfo shows for it, 0.0.0.0.
alpha_mi=$TH_IP_alpha
[ "$family" = 6 ] && alpha_mi=0\\.0\\.0\\.0
txt_alpha="AN=ALPHA G=$TH_GUID_alpha P=5001 MI1=$TH_MAC_alpha&$alpha_mi S=aBcd"
th_wait_for "$TH_DIR/zc.txt" "^resolved ALPHA\\._vok-tu\\._tcp\\.local\\. [0-9]+ $txt_alpha\$" 30 ||
  e2e_fail "python-zeroconf did not resolve alpha with its TXT record"
th_wait_for "$TH_DIR/zc.txt" "^addresses ALPHA\\._vok-tu\\._tcp\\.local\\. (.* )?$TH_IP_alpha( |\$)" 10 ||
  e2e_fail "python-zeroconf did not get alpha's address"
# avahi-browse lists the items last first.
avahi_txt="\"S=aBcd\" \"MI1=$TH_MAC_alpha&$alpha_mi\" \"P=5001\" \"G=$TH_GUID_alpha\" \"AN=ALPHA\""
th_wait_for "$TH_DIR/av-browse.txt" "^=;eth0;IPv$family;ALPHA;_vok-tu\\._tcp;local;[^;]*;[0-9a-f.:]+;[0-9]+;$avahi_txt\$" 30 ||
  e2e_fail "avahi did not resolve alpha with its TXT record"

if [ "$family" = 6 ]; then
  e2e_step "python-zeroconf's ServiceInfo.request resolves alpha by name"
  th_run_linux zc /usr/bin/python3 "$E2E_HERE/zeroconf-resolve.py" "$TH_IP_zc" ALPHA 3000 >"$TH_DIR/zc-resolve.txt" 2>&1 ||
    e2e_fail "ServiceInfo.request did not resolve alpha: $(cat "$TH_DIR/zc-resolve.txt")"
  grep -qE "^resolved ALPHA [0-9]+ [0-9]+ (.* )?$TH_IP_alpha( |\$)" "$TH_DIR/zc-resolve.txt" ||
    e2e_fail "ServiceInfo.request gave no address of alpha: $(cat "$TH_DIR/zc-resolve.txt")"
  echo "    $(cat "$TH_DIR/zc-resolve.txt")"
fi

e2e_step "alpha lists the avahi and the zeroconf peer"
peer_device() {  # HOST NAME PORT SERVICE-IDS-JSON INSTANCE
  local mac=TH_MAC_$1 ip=TH_IP_$1
  printf '{"hostName":"%s","advertisedName":"%s","machineGuid":"%s-guid","port":%s,"serviceIds":%s,"macToIp":{"%s":"%s"},"validBonjour":1,"validPan":0}' \
    "$5" "$2" "$1" "$3" "$4" "${!mac}" "${!ip}"
}
expect_event() {  # EVENT DEVICE-JSON SECONDS
  node "$E2E_HERE/expect-event.js" "$TH_DIR/alpha.txt" "$3" "$1" "$2" || e2e_fail "alpha has no \"$1\" event for $2"
}
expect_event added "$(peer_device av 'avahi one' 6020 '["100"]' 'Avahi Peer')" 30
expect_event added "$(peer_device zc 'zc one' 6030 '["102"]' 'Zc Peer')" 30

e2e_step "both change their TXT record: alpha sees the change"
echo update >>"$TH_DIR/av.control"
echo update >>"$TH_DIR/zc.control"
expect_event changed "$(peer_device av 'avahi two' 6020 '["100","102"]' 'Avahi Peer')" 20
expect_event changed "$(peer_device zc 'zc two' 6030 '["101","103"]' 'Zc Peer')" 20

e2e_step "both withdraw their service: alpha sees them go"
echo remove >>"$TH_DIR/av.control"
echo remove >>"$TH_DIR/zc.control"
expect_event removed '{"machineGuid":"av-guid","advertisedName":"avahi two"}' 20
expect_event removed '{"machineGuid":"zc-guid","advertisedName":"zc two"}' 20
e2e_step "passed"
