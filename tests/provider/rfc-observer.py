#!/usr/bin/env python3
"""The observer host of the RFC 6762 conformance suite (rfc-conformance.sh).

Usage: rfc-observer.py LOG OWN-IP TARGET-IP...

Learns each target's instance of _vok-tu._tcp and its host name by legacy
unicast queries, then asks, 1.5 s apart, what the suite's cases need: the
targets' host names for AAAA (NSEC), their SRV records with the QU bit, their
PTR records with them as known answers, then again with another responder's
answer right after the question (duplicate answer suppression), then once
plainly with the service type enumeration. Every step is logged as a JSON
line with its time. It also announces and answers for one instance of each
type the targets browse, so that their later queries must carry it as a
known answer. Runs until it is stopped.
"""
import json
import os
import random
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mdnswire as w  # noqa: E402

SERVICE = w.name_key("_vok-tu._tcp.local.")
SERVICES = w.name_key("_services._dns-sd._udp.local.")
BROWSED = [w.name_key(t) for t in ("_vqrfc._udp.local.", "_vqavahi._udp.local.", "_vqzc._udp.local.")]
HOST = w.name_key("observer.local.")
STEP_S = 1.5

log_file = open(sys.argv[1], "w")
own = sys.argv[2]
targets = sys.argv[3:]


def log(step, **fields):
    fields.update(step=step, time=time.time())
    log_file.write(json.dumps(fields) + "\n")
    log_file.flush()


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind(("", w.MDNS_PORT))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                socket.inet_aton(w.MDNS_GROUP4) + socket.inet_aton(own))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(own))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)


def send(packet, to=(w.MDNS_GROUP4, w.MDNS_PORT)):
    sock.sendto(packet, to)


def instance_records(service_type):
    instance = ("observer",) + service_type
    return {
        "ptr": w.encode_record(service_type, w.PTR, 4500, w.encode_name(instance)),
        "srv": w.encode_record(instance, w.SRV, 120, struct.pack("!HHH", 0, 0, 7000) + w.encode_name(HOST), True),
        "txt": w.encode_record(instance, w.TXT, 4500, b"\x05rfc=1", True),
    }


ADDRESS = w.encode_record(HOST, w.A, 120, socket.inet_aton(own), True)


def answer(message):
    """Answers questions for the observer's own instances, unless known."""
    known = {(w.low(r.name), w.low(r.target)) for r in message.answers if r.type == w.PTR and r.ttl >= 2250}
    out = []
    for q in message.questions:
        for service_type in BROWSED:
            instance = ("observer",) + service_type
            records = instance_records(service_type)
            name = w.low(q.name)
            if name == service_type and q.type in (w.PTR, w.ANY) and (service_type, instance) not in known:
                out += [records["ptr"], records["srv"], records["txt"], ADDRESS]
            elif name == instance and q.type in (w.SRV, w.TXT, w.ANY):
                out += [records["srv"], records["txt"], ADDRESS]
    if out:
        send(w.build(answers=list(dict.fromkeys(out)), flags=0x8400))


def serve(seconds):
    deadline = time.time() + seconds
    while True:
        left = deadline - time.time()
        if left <= 0:
            return
        if not select.select([sock], [], [], left)[0]:
            continue
        data, (address, _) = sock.recvfrom(9000)
        if address == own:
            continue
        try:
            message = w.Message(data)
        except (ValueError, struct.error, IndexError):
            continue
        if not message.response:
            answer(message)


def legacy(target, questions):
    """One legacy unicast query from a port of its own; the reply or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((own, 0))
    message_id = random.randint(1, 0xFFFF)
    s.sendto(w.build(questions, message_id=message_id), (target, w.MDNS_PORT))
    deadline = time.time() + 1
    try:
        while time.time() < deadline:
            if not select.select([s], [], [], max(0, deadline - time.time()))[0]:
                break
            data, (address, _) = s.recvfrom(9000)
            reply = w.Message(data)
            if address == target and reply.id == message_id:
                return reply
    finally:
        s.close()
    return None


def learn(target):
    reply = legacy(target, [(SERVICE, w.PTR, False)])
    if reply is None:
        return None
    for ptr in reply.answers:
        if ptr.type != w.PTR or w.low(ptr.name) != SERVICE:
            continue
        srv = [r for r in reply.records() if r.type == w.SRV and w.low(r.name) == w.low(ptr.target)]
        if not srv:
            reply = legacy(target, [(ptr.target, w.SRV, False)])
            srv = [r for r in (reply.answers if reply else []) if r.type == w.SRV]
        if srv:
            return {"instance": w.name_text(ptr.target), "host": w.name_text(srv[0].target)}
    return None


for service_type in BROWSED:
    records = instance_records(service_type)
    send(w.build(answers=[records["ptr"], records["srv"], records["txt"], ADDRESS], flags=0x8400))
log("started")
learned = {}
deadline = time.time() + 60
while len(learned) < len(targets) and time.time() < deadline:
    for target in targets:
        if target not in learned:
            found = learn(target)
            if found:
                learned[target] = found
                log("learned", target=target, **found)
    serve(0.5)
if len(learned) < len(targets):
    log("failed", missing=[t for t in targets if t not in learned])
    sys.exit(1)
# The targets' two announcements are over before the first step.
serve(3)

hosts = [w.name_key(learned[t]["host"]) for t in targets]
instances = [w.name_key(learned[t]["instance"]) for t in targets]
pointers = [w.encode_record(SERVICE, w.PTR, 4500, w.encode_name(i)) for i in instances]

log("nsec")
send(w.build([(h, t, False) for h in hosts for t in (w.AAAA, w.TXT)]))
serve(STEP_S)
log("qu")
send(w.build([(i, w.SRV, True) for i in instances]))
serve(STEP_S)
log("known-answer")
send(w.build([(SERVICE, w.PTR, False)], answers=pointers))
serve(STEP_S)
log("duplicate")
send(w.build([(SERVICE, w.PTR, False)]))
time.sleep(0.005)
send(w.build(answers=pointers, flags=0x8400))
serve(STEP_S)
log("control")
send(w.build([(SERVICE, w.PTR, False), (SERVICES, w.PTR, False)]))
serve(STEP_S)
log("done")
while True:
    serve(60)
