"""DNS messages and packet captures for the RFC 6762 conformance suite.

A reader of its own, written from RFC 1035, RFC 4034 (NSEC) and the pcap and
pcapng formats, so that the suite does not judge the provider by the
provider's own parser. Standard library only.
"""
import struct

A, PTR, TXT, AAAA, SRV, NSEC, ANY = 1, 12, 16, 28, 33, 47, 255
TYPE_NAMES = {A: "A", PTR: "PTR", TXT: "TXT", AAAA: "AAAA", SRV: "SRV", NSEC: "NSEC", ANY: "ANY"}
MDNS_PORT = 5353
MDNS_GROUP4 = "224.0.0.251"
MDNS_GROUP6 = "ff02::fb"


def name_key(text):
    """A name as a tuple of labels ("A.local." -> ("A", "local"))."""
    return tuple(label for label in text.rstrip(".").split(".") if label)


def low(labels):
    """Names compare without regard to case (RFC 6762 section 16)."""
    return tuple(label.lower() for label in labels) if labels is not None else None


def name_text(labels):
    return ".".join(labels) + "."


class Question:
    def __init__(self, name, qtype, qu):
        self.name, self.type, self.qu = name, qtype, qu


class Record:
    def __init__(self, name, rtype, rclass, flush, ttl, rdata, message, offset):
        self.name, self.type, self.rclass, self.flush, self.ttl, self.rdata = name, rtype, rclass, flush, ttl, rdata
        self.target = None      # PTR and SRV: the name they point to
        self.nsec_types = None  # NSEC: the set of types its bitmap lists
        if rtype == PTR:
            self.target, _ = read_name(message, offset)
        elif rtype == SRV and len(rdata) > 6:
            self.target, _ = read_name(message, offset + 6)
        elif rtype == NSEC:
            _, end = read_name(message, offset)
            self.nsec_types = set()
            pos = end
            while pos + 2 <= offset + len(rdata):
                window, length = message[pos], message[pos + 1]
                for i, byte in enumerate(message[pos + 2:pos + 2 + length]):
                    for bit in range(8):
                        if byte & (0x80 >> bit):
                            self.nsec_types.add(window * 256 + i * 8 + bit)
                pos += 2 + length

    def key(self):
        """What makes two records the same record (RFC 6762 section 6)."""
        if self.type == PTR:
            data = low(self.target)
        elif self.type == SRV:
            data = (self.rdata[:6], low(self.target))
        elif self.type == NSEC:
            data = frozenset(self.nsec_types)
        else:
            data = self.rdata
        return (low(self.name), self.type, self.rclass, data)


class Message:
    def __init__(self, data):
        if len(data) < 12:
            raise ValueError("short header")
        self.id, self.flags, qd, an, ns, ar = struct.unpack("!6H", data[:12])
        self.questions, self.answers, self.authorities, self.additionals = [], [], [], []
        offset = 12
        for _ in range(qd):
            name, offset = read_name(data, offset)
            qtype, qclass = struct.unpack("!HH", data[offset:offset + 4])
            offset += 4
            self.questions.append(Question(name, qtype, bool(qclass & 0x8000)))
        for section, count in ((self.answers, an), (self.authorities, ns), (self.additionals, ar)):
            for _ in range(count):
                name, offset = read_name(data, offset)
                if offset + 10 > len(data):
                    raise ValueError("short record")
                rtype, rclass, ttl, length = struct.unpack("!HHIH", data[offset:offset + 10])
                offset += 10
                if offset + length > len(data):
                    raise ValueError("short record data")
                section.append(Record(name, rtype, rclass & 0x7FFF, bool(rclass & 0x8000), ttl,
                                      data[offset:offset + length], data, offset))
                offset += length

    @property
    def response(self):
        return bool(self.flags & 0x8000)

    def records(self):
        return self.answers + self.authorities + self.additionals


def read_name(data, offset):
    labels, end, jumps = [], None, 0
    while True:
        if offset >= len(data):
            raise ValueError("name past the end")
        length = data[offset]
        if length & 0xC0 == 0xC0:
            if jumps > 64:
                raise ValueError("compression loop")
            jumps += 1
            if end is None:
                end = offset + 2
            offset = ((length & 0x3F) << 8) | data[offset + 1]
            continue
        if length == 0:
            return tuple(labels), (end if end is not None else offset + 1)
        labels.append(data[offset + 1:offset + 1 + length].decode("utf-8", "replace"))
        offset += 1 + length


def encode_name(labels):
    out = b""
    for label in labels:
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def encode_record(name, rtype, ttl, rdata, flush=False):
    return encode_name(name) + struct.pack("!HHIH", rtype, 1 | (0x8000 if flush else 0), ttl, len(rdata)) + rdata


def build(questions=(), answers=(), message_id=0, flags=0):
    """questions: (name, type, qu); answers: encoded records."""
    out = struct.pack("!6H", message_id, flags, len(questions), len(answers), 0, 0)
    for name, qtype, qu in questions:
        out += encode_name(name) + struct.pack("!HH", qtype, 1 | (0x8000 if qu else 0))
    return out + b"".join(answers)


class Packet:
    def __init__(self, time, family, src, dst, sport, dport, payload):
        self.time, self.family, self.src, self.dst = time, family, src, dst
        self.sport, self.dport, self.payload = sport, dport, payload
        self.message = None
        self.error = None
        try:
            self.message = Message(payload)
        except (ValueError, struct.error, IndexError) as e:
            self.error = str(e)

    @property
    def multicast(self):
        return self.dst in (MDNS_GROUP4, MDNS_GROUP6)


def _ip_udp(frame, linktype):
    if linktype == 1:        # Ethernet
        ethertype, offset = struct.unpack("!H", frame[12:14])[0], 14
        if ethertype == 0x8100:
            ethertype, offset = struct.unpack("!H", frame[16:18])[0], 18
    elif linktype == 113:    # Linux cooked
        ethertype, offset = struct.unpack("!H", frame[14:16])[0], 16
    elif linktype == 276:    # Linux cooked v2
        ethertype, offset = struct.unpack("!H", frame[0:2])[0], 20
    else:
        return None
    if ethertype == 0x0800:
        header = (frame[offset] & 0x0F) * 4
        if frame[offset + 9] != 17:
            return None
        src = ".".join(str(b) for b in frame[offset + 12:offset + 16])
        dst = ".".join(str(b) for b in frame[offset + 16:offset + 20])
        udp, family = offset + header, 4
    elif ethertype == 0x86DD:
        if frame[offset + 6] != 17:   # no extension headers on these links
            return None
        import ipaddress
        src = str(ipaddress.IPv6Address(frame[offset + 8:offset + 24]))
        dst = str(ipaddress.IPv6Address(frame[offset + 24:offset + 40]))
        udp, family = offset + 40, 6
    else:
        return None
    sport, dport, length = struct.unpack("!HHH", frame[udp:udp + 6])
    return family, src, dst, sport, dport, frame[udp + 8:udp + length]


def read_capture(path):
    """The UDP packets of a pcap or pcapng file, in order."""
    with open(path, "rb") as f:
        data = f.read()
    frames = []  # (time, linktype, bytes)
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d"):
        endian = "<" if magic[0] in (0xD4, 0x4D) else ">"
        scale = 1e-9 if magic in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d") else 1e-6
        linktype = struct.unpack(endian + "I", data[20:24])[0]
        offset = 24
        while offset + 16 <= len(data):
            sec, frac, caplen, _ = struct.unpack(endian + "4I", data[offset:offset + 16])
            frames.append((sec + frac * scale, linktype, data[offset + 16:offset + 16 + caplen]))
            offset += 16 + caplen
    elif magic == b"\x0a\x0d\x0d\x0a":
        endian, interfaces, offset = "<", [], 0
        while offset + 12 <= len(data):
            btype = struct.unpack(endian + "I", data[offset:offset + 4])[0]
            if btype == 0x0A0D0D0A:
                endian = "<" if data[offset + 8:offset + 12] == b"\x4d\x3c\x2b\x1a" else ">"
            blen = struct.unpack(endian + "I", data[offset + 4:offset + 8])[0]
            body = data[offset + 8:offset + blen - 4]
            if btype == 1:
                linktype = struct.unpack(endian + "H", body[:2])[0]
                resolution = 1e-6
                opt = 8
                while opt + 4 <= len(body):
                    code, length = struct.unpack(endian + "HH", body[opt:opt + 4])
                    if code == 0:
                        break
                    if code == 9:
                        value = body[opt + 4]
                        resolution = 2.0 ** -(value & 0x7F) if value & 0x80 else 10.0 ** -value
                    opt += 4 + (length + 3) // 4 * 4
                interfaces.append((linktype, resolution))
            elif btype == 6:
                iface, high, low, caplen = struct.unpack(endian + "4I", body[:16])
                linktype, resolution = interfaces[iface]
                frames.append((((high << 32) | low) * resolution, linktype, body[20:20 + caplen]))
            offset += blen
    else:
        raise ValueError("neither pcap nor pcapng: " + path)
    packets = []
    for time, linktype, frame in frames:
        parsed = _ip_udp(frame, linktype)
        if parsed is not None:
            packets.append(Packet(time, *parsed))
    return packets
