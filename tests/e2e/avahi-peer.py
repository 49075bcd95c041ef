#!/usr/bin/python3
"""An avahi peer on a test host: publishes a _vok-tu._tcp service through
the avahi-daemon of the bus in DBUS_SYSTEM_BUS_ADDRESS, changes its TXT
record and withdraws it when told.

  avahi-peer.py CONTROL-FILE NAME PORT FIRST-TXT NEXT-TXT

FIRST-TXT and NEXT-TXT are JSON arrays of "key=value" items. The lines of
CONTROL-FILE: "update" publishes NEXT-TXT (avahi's UpdateServiceTxt, a TXT
change of the same service), "remove" withdraws the service.
"""
import json
import signal
import sys

import dbus

from control_file import commands

# Every protocol the daemon uses (its use-ipv4 and use-ipv6).
IF_UNSPEC, PROTO_UNSPEC = -1, -1
SERVICE_TYPE = "_vok-tu._tcp"


def txt(items):
    return dbus.Array([dbus.Array([dbus.Byte(b) for b in item.encode()], signature="y") for item in items],
                      signature="ay")


def main():
    control, name, port, first, following = sys.argv[1:6]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bus = dbus.SystemBus()
    server = dbus.Interface(bus.get_object("org.freedesktop.Avahi", "/"), "org.freedesktop.Avahi.Server")
    group = dbus.Interface(bus.get_object("org.freedesktop.Avahi", server.EntryGroupNew()),
                           "org.freedesktop.Avahi.EntryGroup")
    group.AddService(IF_UNSPEC, PROTO_UNSPEC, dbus.UInt32(0), name, SERVICE_TYPE, "", "", dbus.UInt16(int(port)),
                     txt(json.loads(first)))
    group.Commit()
    print("published", name, flush=True)
    for line in commands(control):
        if line == "update":
            group.UpdateServiceTxt(IF_UNSPEC, PROTO_UNSPEC, dbus.UInt32(0), name, SERVICE_TYPE, "",
                                   txt(json.loads(following)))
            print("updated", name, flush=True)
        elif line == "remove":
            group.Reset()
            print("withdrawn", name, flush=True)

if __name__ == "__main__":
    sys.exit(main())
