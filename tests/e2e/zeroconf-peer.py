#!/usr/bin/python3
"""A python-zeroconf peer on a test host: publishes a _vok-tu._tcp service,
changes its TXT record and withdraws it when told, and prints every
_vok-tu._tcp service it resolves with its TXT items in wire order.

  zeroconf-peer.py IP CONTROL-FILE NAME PORT FIRST-TXT NEXT-TXT

IP is the host's address: an IPv6 one makes the peer speak IPv6 only.

FIRST-TXT and NEXT-TXT are JSON arrays of "key=value" items. The peer
publishes FIRST-TXT, then follows the lines of CONTROL-FILE: "update"
publishes NEXT-TXT, "remove" withdraws the service (and the peer goes on
browsing until it is stopped). Output lines:
  resolved NAME PORT ITEM...    addresses NAME ADDRESS...    removed NAME
"""
import json
import socket
import sys

from control_file import commands
from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceListener, Zeroconf

SERVICE_TYPE = "_vok-tu._tcp.local."


def txt_items(raw):
    """The items of TXT rdata, in wire order, as text."""
    items, i = [], 0
    while i < len(raw):
        length = raw[i]
        items.append(raw[i + 1:i + 1 + length].decode("utf-8", "replace"))
        i += 1 + length
    return items


def properties(items):
    # A dict keeps its insertion order, and python-zeroconf writes the items
    # in that order.
    return dict(item.split("=", 1) for item in items)


class Printer(ServiceListener):
    def __init__(self, zc):
        self.zc = zc

    def _resolved(self, type_, name):
        info = self.zc.get_service_info(type_, name, timeout=3000)
        if info is not None:
            print("resolved", name, info.port, *txt_items(info.text), flush=True)
            print("addresses", name, *info.parsed_addresses(), flush=True)

    def add_service(self, zc, type_, name):
        self._resolved(type_, name)

    def update_service(self, zc, type_, name):
        self._resolved(type_, name)

    def remove_service(self, zc, type_, name):
        print("removed", name, flush=True)


def main():
    ip, control, name, port, first, following = sys.argv[1:7]
    family = socket.AF_INET6 if ":" in ip else socket.AF_INET
    zc = Zeroconf(interfaces=[ip], ip_version=IPVersion.V6Only if family == socket.AF_INET6 else IPVersion.V4Only)
    info = ServiceInfo(SERVICE_TYPE, f"{name}.{SERVICE_TYPE}", port=int(port),
                       properties=properties(json.loads(first)), addresses=[socket.inet_pton(family, ip)],
                       server=f"{name.replace(' ', '-')}.local.")
    zc.register_service(info)
    print("published", name, flush=True)
    ServiceBrowser(zc, SERVICE_TYPE, Printer(zc))
    try:
        for line in commands(control):
            if line == "update":
                info = ServiceInfo(SERVICE_TYPE, info.name, port=info.port,
                                   properties=properties(json.loads(following)),
                                   addresses=info.addresses, server=info.server)
                zc.update_service(info)
                print("updated", name, flush=True)
            elif line == "remove":
                zc.unregister_service(info)
                print("withdrawn", name, flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        zc.close()


if __name__ == "__main__":
    sys.exit(main())
