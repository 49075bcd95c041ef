#!/usr/bin/python3
"""Resolves one _vok-tu._tcp instance with python-zeroconf's
ServiceInfo.request over IPv6 only, as a client that knows the name asks.

  zeroconf-resolve.py IP INSTANCE TIMEOUT-MS

Prints "resolved INSTANCE MS PORT ADDRESS..." (MS: how long the request
took) or "unresolved INSTANCE MS", and exits 0 or 1.
"""
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

SERVICE_TYPE = "_vok-tu._tcp.local."


def main():
    ip, instance, timeout = sys.argv[1], sys.argv[2], int(sys.argv[3])
    zc = Zeroconf(interfaces=[ip], ip_version=IPVersion.V6Only)
    try:
        info = ServiceInfo(SERVICE_TYPE, f"{instance}.{SERVICE_TYPE}")
        start = time.monotonic()
        found = info.request(zc, timeout)
        ms = round((time.monotonic() - start) * 1000)
        if not found or not info.parsed_addresses():
            print("unresolved", instance, ms, flush=True)
            return 1
        print("resolved", instance, ms, info.port, *info.parsed_addresses(), flush=True)
        return 0
    finally:
        zc.close()


if __name__ == "__main__":
    sys.exit(main())
