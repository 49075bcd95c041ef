#!/usr/bin/env bash
# RFC 6762/6763 conformance of our provider, beside avahi as the known-good
# implementation, over one capture of one test LAN:
#   host a (Windows): our dnssd.dll registers "Ours Svc" _vok-tu._tcp and
#       browses _vqrfc._udp, in one process, then ends (goodbyes);
#   host b (Linux): avahi-daemon publishes "Avahi Svc" _vok-tu._tcp and browses
#       _vqavahi._udp, then is stopped (goodbyes);
#   host d (Linux): python-zeroconf (rfc-zeroconf.py) does the same as our
#       provider, with _vqzc._udp;
#   host c (Linux): the observer (rfc-observer.py) asks what the cases need,
#       dig asks both by legacy unicast, and tshark captures udp port 5353 on
#       c's interface inside its namespace.
# a, b and d speak IPv4 and IPv6 (link-local); the observer asks over IPv4,
# so the IPv6 columns hold the cases that need no question of its own.
# rfc-check.py then checks the capture: tshark's DNS dissector for
# well-formed packets, our own reader of the capture for every other case.
# RFC_KEEP=DIR keeps the capture and logs there. Exits 77 (skipped) without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" rfc
here=$PROVIDER_HERE
for tool in tshark dig avahi-daemon avahi-publish avahi-browse; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps)"; exit 1; }
done
th_add_host a 10
th_install a "$driver"
th_add_network_host b 11
th_add_network_host c 12
th_add_network_host d 13

th_run_linux_bg c "$log/tshark.log" tshark -n -i eth0 -f "udp port 5353" -F pcap -w "$log/capture.pcap"
capture=$TH_PID
th_wait_for "$log/tshark.log.err" 'Capturing on' 20
th_run_linux_bg c "$log/observer.log.out" python3 "$here/rfc-observer.py" "$log/observer.log" "$TH_IP_c" \
  "$TH_IP_a" "$TH_IP_b" "$TH_IP_d"
observer=$TH_PID
TH_AVAHI_IPV6=1 th_add_avahi b
avahi=$TH_PID
export DBUS_SYSTEM_BUS_ADDRESS=$TH_BUS_b
th_run_linux_bg b "$log/publish.log" avahi-publish -s "Avahi Svc" _vok-tu._tcp 6000 "AN=avahi"
publish=$TH_PID
th_run_linux_bg b "$log/avahi-browse.log" avahi-browse -p _vqavahi._udp
avahi_browse=$TH_PID
th_run_bg a "$log/ours.log" dnssd_driver.exe --browse _vqrfc._udp publish "Ours Svc" _vok-tu._tcp 5000 30 AN=ours
# python-zeroconf joins IPv6 once, at its start: after d's address is usable.
d_ll=$(th_link_local d)
th_run_linux_bg d "$log/zeroconf.log" /usr/bin/python3 "$here/rfc-zeroconf.py" "$TH_IP_d" 30 "$d_ll"
zeroconf=$TH_PID

check "$log/observer.log" '"step": "done"' 60
for ip in "$TH_IP_a" "$TH_IP_b" "$TH_IP_d"; do
  th_run_linux c dig -p 5353 "@$ip" _vok-tu._tcp.local. PTR +time=2 +tries=1 >"$log/dig-$ip.txt" 2>&1 || true
done
# Our registration ends at 30 s; avahi says goodbye when it stops.
th_wait a || fail=1
wait "$zeroconf" || fail=1
th_forget "$zeroconf"
th_stop_pids "$publish" "$avahi_browse"
sleep 1.5
th_stop_pids "$avahi"
sleep 2
th_stop_pids "$observer" "$capture"

cat >"$log/targets.json" <<EOF
{"ours": {"ip": "$TH_IP_a", "ip6": "$(th_link_local a)", "families": [4, 6], "log": "$log/ours.log",
          "browse": "_vqrfc._udp.local.", "dig": "$log/dig-$TH_IP_a.txt"},
 "avahi": {"ip": "$TH_IP_b", "ip6": "$(th_link_local b)", "families": [4, 6], "browse": "_vqavahi._udp.local.",
           "dig": "$log/dig-$TH_IP_b.txt"},
 "zeroconf": {"ip": "$TH_IP_d", "ip6": "$d_ll", "families": [4, 6], "log": "$log/zeroconf.log",
              "browse": "_vqzc._udp.local.", "dig": "$log/dig-$TH_IP_d.txt"}}
EOF
python3 "$here/rfc-check.py" "$log/capture.pcap" "$log/observer.log" "$log/targets.json" || fail=1
if [ -n "${RFC_KEEP:-}" ]; then mkdir -p "$RFC_KEEP" && cp -r "$log"/* "$RFC_KEEP"/; fi
[ "$fail" -eq 0 ] && { echo "rfc-conformance: passed"; exit 0; }
provider_finish rfc-conformance ours observer publish
