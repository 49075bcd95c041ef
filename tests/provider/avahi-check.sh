#!/usr/bin/env bash
# Interoperation with avahi, both directions (run by hand: it needs Debian's
# avahi-daemon and avahi-utils). avahi runs on host b (th_add_avahi); our
# provider on host a.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" pv
command -v avahi-daemon >/dev/null && command -v avahi-browse >/dev/null || {
  echo "needs avahi-daemon and avahi-utils"; exit 1; }
th_add_host a 10
th_install a "$driver"
th_add_network_host b 11
th_add_avahi b || exit 1
export DBUS_SYSTEM_BUS_ADDRESS=$TH_BUS_b
th_run_linux_bg b "$log/avahi-browse.log" avahi-browse -r -p _vq6av._tcp
th_run_bg a "$log/browse.log" dnssd_driver.exe browse _vq6av2._tcp 14
th_wait_for "$log/browse.log" ' started$' 20
th_run_linux_bg b "$log/publish.log" avahi-publish -s "Avahi Svc" _vq6av2._tcp 6000 "AN=avahi" "S=aBcd"
th_run_bg a "$log/register.log" dnssd_driver.exe register "Ours Svc" _vq6av._tcp 5000 10 AN=ours S=aBcd

check "$log/avahi-browse.log" "^=;eth0;IPv4;Ours\\\\032Svc;_vq6av._tcp;local;[^;]*;$TH_IP_a;5000;\"S=aBcd\" \"AN=ours\"$" 15
check "$log/browse.log" 'browse add if=[0-9]+ error=0 name=Avahi Svc type=_vq6av2._tcp. domain=local.$' 15
check "$log/browse.log" 'txt add .*name=Avahi\\032Svc._vq6av2._tcp.local. items=AN=avahi S=aBcd$' 5
check "$log/avahi-browse.log" '^-;eth0;IPv4;Ours\\032Svc;_vq6av._tcp;local$' 15
provider_finish avahi-check register avahi-browse publish browse
