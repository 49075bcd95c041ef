#!/usr/bin/env python3
"""A hostile host on the LAN: raw multicast DNS to 224.0.0.251:5353 from
port 5353 on one interface address, standard library only.

  hostile-peer.py --ip A.B.C.D MODE [options]

Modes:
  random     --rate N --seconds S        packets of random bytes (12-1500)
  mutate     --rate N --seconds S        valid responses with random bytes changed
  instances  --count N --seconds S       N forged instances (PTR, SRV, TXT, A), spread over S
  goodbye    --instance NAME [--repeat K]  PTR, SRV and TXT of NAME with TTL 0
  announce   --instance NAME [--txt K=V]... [--repeat K] [--no-txt]
                                         an instance with this TXT record (--no-txt:
                                         PTR, SRV and A only, a TXT record that never comes)
  conflict   --instance NAME             one response with other SRV and TXT data for NAME
  follow     --base TEXT --seconds S     answer every probe and announcement of a name
                                         that begins with TEXT with other data for it

Instance names and TXT items take Python escapes (\\x00, \\r, \\n). The service
type is --type (default _vok-tu._tcp.local). Each mode prints one line of
what it sent and ends by itself.
"""

import argparse
import os
import random
import select
import socket
import struct
import sys
import time

GROUP = "224.0.0.251"
PORT = 5353
TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_SRV = 1, 12, 16, 33
CLASS_IN, CACHE_FLUSH = 1, 0x8000
FLAGS_RESPONSE = 0x8400


def unescape(text):
    return text.encode("utf-8").decode("unicode_escape").encode("latin-1")


def labels_of(dotted):
    return [label.encode() for label in dotted.strip(".").split(".") if label]


def wire_name(labels):
    out = b""
    for label in labels:
        out += bytes([len(label)]) + label
    return out + b"\0"


def record(labels, rtype, ttl, rdata, flush=False):
    rclass = CLASS_IN | (CACHE_FLUSH if flush else 0)
    return wire_name(labels) + struct.pack("!HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def message(answers, flags=FLAGS_RESPONSE, questions=b"", qdcount=0):
    return struct.pack("!HHHHHH", 0, flags, qdcount, len(answers), 0, 0) + questions + b"".join(answers)


def txt_rdata(items):
    out = b""
    for item in items:
        out += bytes([len(item)]) + item
    return out or b"\0"


def srv_rdata(port, target):
    return struct.pack("!HHH", 0, 0, port) + wire_name(target)


class Peer:
    def __init__(self, ip, service_type):
        self.ip = ip
        self.type = labels_of(service_type)
        self.host = [b"hostile-" + ip.replace(".", "-").encode(), b"local"]
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", PORT))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ip))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             socket.inet_aton(GROUP) + socket.inet_aton(ip))
        self.sent = 0

    def send(self, packet):
        try:
            self.sock.sendto(packet, (GROUP, PORT))
            self.sent += 1
        except OSError:
            pass  # a full send buffer during a flood: the packet is lost, as on a LAN

    def instance_records(self, instance, ttl, txt_items, port=9):
        full = [instance] + self.type
        address = socket.inet_aton(self.ip)
        return [record(self.type, TYPE_PTR, ttl, wire_name(full)),
                record(full, TYPE_SRV, ttl, srv_rdata(port, self.host), flush=True),
                record(full, TYPE_TXT, ttl, txt_rdata(txt_items), flush=True),
                record(self.host, TYPE_A, ttl, address, flush=True)]

    def paced(self, rate, seconds, make):
        """Sends make(i) at `rate` packets a second for `seconds`."""
        start = time.monotonic()
        total = int(rate * seconds)
        for i in range(total):
            due = start + i / rate
            delay = due - time.monotonic()
            if delay > 0.001:
                time.sleep(delay)
            self.send(make(i))
        return time.monotonic() - start


def mutated(peer, rng):
    instance = b"mutant %d" % rng.randrange(100000)
    packet = bytearray(message(peer.instance_records(instance, 120, [b"G=x%d" % rng.randrange(1000)])))
    for _ in range(rng.randint(1, 8)):
        packet[rng.randrange(len(packet))] = rng.randrange(256)
    if rng.random() < 0.2:
        del packet[rng.randrange(12, len(packet)):]
    return bytes(packet)


def read_name(data, offset, depth=0):
    """Labels and the offset after the name; None on a malformed name."""
    labels = []
    while depth < 20:
        if offset >= len(data):
            return None
        length = data[offset]
        if length == 0:
            return labels, offset + 1
        if length >= 0xC0:
            if offset + 1 >= len(data):
                return None
            pointed = read_name(data, ((length & 0x3F) << 8) | data[offset + 1], depth + 1)
            return (labels + pointed[0], offset + 2) if pointed else None
        labels.append(data[offset + 1:offset + 1 + length])
        offset += 1 + length
    return None


def claimed_names(data):
    """Owner names of the questions and records of one packet."""
    if len(data) < 12:
        return []
    counts = struct.unpack("!HHHH", data[4:12])
    offset, names = 12, []
    for index in range(sum(counts)):
        parsed = read_name(data, offset)
        if parsed is None:
            return names
        labels, offset = parsed
        names.append(labels)
        offset += 4 if index < counts[0] else 0
        if index >= counts[0]:
            if offset + 10 > len(data):
                return names
            rdlength = struct.unpack("!H", data[offset + 8:offset + 10])[0]
            offset += 10 + rdlength
    return names


def follow(peer, base, seconds):
    """Claims, with other data, every name that begins with `base`."""
    deadline = time.monotonic() + seconds
    answered = set()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([peer.sock], [], [], 0.2)
        if not ready:
            continue
        data, source = peer.sock.recvfrom(9000)
        if source[0] == peer.ip:
            continue
        for labels in claimed_names(data):
            if len(labels) != len(peer.type) + 1 or not labels[0].startswith(base):
                continue
            if [l.lower() for l in labels[1:]] != [l.lower() for l in peer.type]:
                continue
            full = labels
            peer.send(message([record(full, TYPE_SRV, 120, srv_rdata(1, peer.host), flush=True),
                               record(full, TYPE_TXT, 4500, txt_rdata([b"G=follower"]), flush=True)]))
            answered.add(bytes(labels[0]))
    return len(answered)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ip", required=True)
    parser.add_argument("--type", default="_vok-tu._tcp.local")
    parser.add_argument("mode", choices=["random", "mutate", "instances", "goodbye", "announce", "conflict", "follow"])
    parser.add_argument("--rate", type=float, default=1000)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--instance", default="")
    parser.add_argument("--txt", action="append", default=[])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-txt", action="store_true")
    parser.add_argument("--base", default="")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    peer = Peer(args.ip, args.type)
    instance = unescape(args.instance)

    if args.mode == "random":
        took = peer.paced(args.rate, args.seconds, lambda i: os.urandom(rng.randint(12, 1500)))
        print(f"random: {peer.sent} packets in {took:.1f} s")
    elif args.mode == "mutate":
        took = peer.paced(args.rate, args.seconds, lambda i: mutated(peer, rng))
        print(f"mutate: {peer.sent} packets in {took:.1f} s")
    elif args.mode == "instances":
        rate = args.count / args.seconds
        took = peer.paced(rate, args.seconds, lambda i: message(
            peer.instance_records(b"forged %d" % i, 4500, [b"G=forged-%d" % i, b"MI1=02:66:00:00:%02X:%02X&%s"
                                                           % (i >> 8 & 255, i & 255, args.ip.encode())])))
        print(f"instances: {peer.sent} in {took:.1f} s")
    elif args.mode in ("goodbye", "announce"):
        ttl = 0 if args.mode == "goodbye" else 4500
        items = [unescape(item) for item in args.txt]
        records = peer.instance_records(instance, ttl, items)
        if args.mode == "goodbye":
            records = records[:3]  # the A record of our own host name stays
        elif args.no_txt:
            records = records[:2] + records[3:]
        for _ in range(args.repeat):
            peer.send(message(records))
            time.sleep(0.25)
        print(f"{args.mode}: {instance!r} {peer.sent} packets")
    elif args.mode == "conflict":
        full = [instance] + peer.type
        peer.send(message([record(full, TYPE_SRV, 120, srv_rdata(1, peer.host), flush=True),
                           record(full, TYPE_TXT, 4500, txt_rdata([b"G=forger"]), flush=True)]))
        print(f"conflict: {instance!r} 1 packet")
    elif args.mode == "follow":
        claimed = follow(peer, args.base.encode(), args.seconds)
        print(f"follow: {peer.sent} packets, {claimed} names claimed")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
