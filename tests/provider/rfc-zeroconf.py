#!/usr/bin/python3
"""python-zeroconf as a target of the RFC conformance suite (rfc-conformance.sh).

Usage: rfc-zeroconf.py IP SECONDS [IPV6]

Registers "Zeroconf Svc._vok-tu._tcp.local." (host "d.local." at IP, and
with IPV6, the host's link-local address, over IPv6 too) and
browses _vqzc._udp for SECONDS, then unregisters and closes (goodbyes).
Prints "registering" with the time in ms first, as dnssd_driver does.
"""
import socket
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceListener, Zeroconf


class Quiet(ServiceListener):
    def add_service(self, zc, type_, name):
        print("browse add", name, flush=True)

    def update_service(self, zc, type_, name):
        pass

    def remove_service(self, zc, type_, name):
        print("browse remove", name, flush=True)


def main():
    ip, seconds = sys.argv[1], float(sys.argv[2])
    ip6 = sys.argv[3] if len(sys.argv) > 3 else None
    addresses = [socket.inet_aton(ip)]
    if ip6:
        # IPv6 groups are joined by interface index; the host's one adapter.
        zc = Zeroconf(interfaces=[ip, socket.if_nametoindex("eth0")], ip_version=IPVersion.All)
        addresses.append(socket.inet_pton(socket.AF_INET6, ip6))
    else:
        zc = Zeroconf(interfaces=[ip], ip_version=IPVersion.V4Only)
    info = ServiceInfo("_vok-tu._tcp.local.", "Zeroconf Svc._vok-tu._tcp.local.", port=7000,
                       properties={"AN": "zeroconf"}, server="d.local.", addresses=addresses)
    print(int(time.time() * 1000), "registering", flush=True)
    zc.register_service(info)
    print(int(time.time() * 1000), "registered", flush=True)
    browser = ServiceBrowser(zc, "_vqzc._udp.local.", Quiet())
    time.sleep(seconds)
    browser.cancel()
    zc.unregister_service(info)
    zc.close()
    print(int(time.time() * 1000), "done", flush=True)


if __name__ == "__main__":
    main()
