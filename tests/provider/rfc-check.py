#!/usr/bin/env python3
"""The cases of the RFC 6762/6763 conformance suite over one capture.

Usage: rfc-check.py CAPTURE OBSERVER-LOG TARGETS-JSON

TARGETS-JSON: {"NAME": {"ip": ..., "ip6": ..., "browse": TYPE, "dig": FILE,
"log": FILE, "families": [4, 6]}} ("ip6" and family 6 only for a target that
speaks IPv6; the observer learns names over IPv4). "log" is a dnssd_driver log: its "registering" line is
the start that the first probe's delay is measured from (a target without
one has no such case). Each case runs for each target and family; a target
may declare cases that do not apply to it, with the reason, in
NOT_APPLICABLE, and cases where it is known to depart from the RFC, with
what was measured, in DEVIATIONS: those still run and print their figures
("dev"), but do not fail the run. tshark's DNS dissector judges
well-formedness; every other case reads the capture with mdnswire, a reader
of the suite's own. Prints one table; exits 1 when a case fails.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mdnswire as w  # noqa: E402

SERVICE = w.name_key("_vok-tu._tcp.local.")
SERVICES = w.name_key("_services._dns-sd._udp.local.")
OBSERVER_INSTANCE = "observer"
WINDOW_S = 1.2          # how long after a step its answers are looked for
MULTICAST_GAP_S = 0.98  # RFC 6762 section 6: 1 s, less the timers' jitter

# Cases that do not apply to a target, and why (avahi 0.8 on Debian 12).
NOT_APPLICABLE = {
    "avahi": {
        "probe-first-delay": "avahi-publish starts through D-Bus: its start is not seen on the wire",
        "qu-first-query": "avahi asks its first query with QM (a SHOULD of section 5.4)",
        "qu-unicast": "avahi answers QU questions by multicast (a SHOULD of section 5.4)",
    },
}
# Where a target departs from the RFC (measured here, every run).
ZEROCONF_PROBES = "python-zeroconf probes its instance with PTR questions of the type (not ANY), and not its host name"
DEVIATIONS = {
    "zeroconf": {
        "probe-count": ZEROCONF_PROBES,
        "probe-spacing": ZEROCONF_PROBES,
        "probe-first-delay": ZEROCONF_PROBES,
        "announcements": "python-zeroconf announces at once after its last probe, three times about 225 ms apart",
        "no-duplicates": "python-zeroconf sends its first announcement twice within 1 ms, and repeats it at 225 ms",
        "goodbyes": "python-zeroconf says no goodbye for its _services._dns-sd._udp.local. record",
        "legacy-unicast": "python-zeroconf answers legacy queries with full TTLs, and dig refuses its NSEC (a compressed "
                          "next name): FORMERR",
        "nsec-missing-type": "python-zeroconf's NSEC lists the types asked for that the name lacks, not those it has",
        "nsec-no-ipv6": "python-zeroconf's NSEC lists the types asked for that the name lacks, not those it has",
        "duplicate-answer-suppression": "python-zeroconf sends an answer that another responder has just sent",
    },
    "avahi": {
        "announcements": "avahi announces 200 ms after its last probe (the RFC: 250 ms)",
        "no-duplicates": "avahi repeats its announcements 0.95-1.25 s apart, at times within the second",
        "nsec-missing-type": "avahi sends no NSEC record for a type its host name lacks",
        # A case with its family ("case/IPv6") departs in that column only.
        "probe-count/IPv6": "avahi probes its host name over IPv4 only and announces its AAAA records unprobed",
        "probe-spacing/IPv6": "avahi probes its host name over IPv4 only and announces its AAAA records unprobed",
    },
}

CASES = []


def case(case_id, families=(4,)):
    def register(fn):
        CASES.append((case_id, families, fn))
        return fn
    return register


class Target:
    def __init__(self, name, setup, family, packets, steps):
        self.name, self.family, self.setup = name, family, setup
        self.ip = setup["ip"] if family == 4 else setup["ip6"]
        self.all = [p for p in packets if p.family == family]
        self.sent = [p for p in self.all if p.src == self.ip and p.message is not None]
        self.responses = [p for p in self.sent if p.message.response and p.sport == w.MDNS_PORT]
        self.multicast = [p for p in self.responses if p.multicast]
        self.queries = [p for p in self.sent if not p.message.response]
        self.steps = steps
        learned = steps["learned"].get(setup["ip"], {})
        self.host = w.low(w.name_key(learned["host"])) if learned else None
        self.instance = w.low(w.name_key(learned["instance"])) if learned else None

    def window(self, step):
        start = self.steps[step]
        return [p for p in self.responses if start <= p.time <= start + WINDOW_S]


def records(packets, section="all"):
    for p in packets:
        rs = p.message.records() if section == "all" else p.message.answers + p.message.additionals
        for r in rs:
            yield p, r


def is_ptr_to(r, name, target):
    return r.type == w.PTR and w.low(r.name) == name and w.low(r.target) == target


def probes_of(t, name):
    """T's probes for name, before the first announcement of name."""
    announced = [p.time for p, r in records(t.multicast) if w.low(r.name) == name and r.ttl > 0]
    first = min(announced) if announced else float("inf")
    return [p for p in t.queries
            if p.message.authorities and p.time < first
            and any(w.low(q.name) == name and q.type == w.ANY for q in p.message.questions)]


def claimed_names(t):
    return [("host", t.host), ("instance", t.instance)]


@case("well-formed", families=(4, 6))
def well_formed(t):
    out = subprocess.run(["tshark", "-n", "-r", t.setup["capture"], "-Y", "_ws.malformed || _ws.expert.severity == error",
                          "-T", "fields", "-e", "ip.src", "-e", "ipv6.src"],
                         capture_output=True, text=True, check=True).stdout.split()
    bad = sum(1 for src in out if src == t.ip)
    ours = sum(1 for p in t.all if p.src == t.ip and p.message is None)
    return bad == 0 and ours == 0 and len(t.sent) > 0, \
        f"{len(t.sent)} packets; tshark: {bad} malformed or in error; our reader: {ours} unreadable"


@case("probe-count", families=(4, 6))
def probe_count(t):
    counts = {label: len(probes_of(t, name)) for label, name in claimed_names(t)}
    return all(c == 3 for c in counts.values()), f"probes per name {counts} (3 each)"


@case("probe-spacing", families=(4, 6))
def probe_spacing(t):
    gaps = {label: [round(b.time - a.time, 3) for a, b in zip(ps, ps[1:])]
            for label, name in claimed_names(t) for ps in [probes_of(t, name)]}
    # 250 ms, less the timers' jitter (avahi's probes come 243-257 ms apart).
    ok = all(len(g) == 2 and all(0.24 <= x <= 0.3 for x in g) for g in gaps.values())
    return ok, f"gaps {gaps} (250 ms)"


@case("probe-first-delay", families=(4, 6))
def probe_first_delay(t):
    start = None
    for line in open(t.setup["log"]):
        if line.split()[1:2] == ["registering"]:
            start = int(line.split()[0]) / 1000
    delays = {label: round(ps[0].time - start, 3) if ps else None
              for label, name in claimed_names(t) for ps in [probes_of(t, name)]}
    ok = start is not None and all(d is not None and -0.005 <= d <= 0.35 for d in delays.values())
    return ok, f"first probe after the registration call {delays} s (0-250 ms, and the call's own time)"


@case("announcements", families=(4, 6))
def announcements(t):
    detail, ok = {}, True
    address = w.A if t.family == 4 else w.AAAA
    for label, name, rtype in (("host", t.host, address), ("instance", t.instance, w.SRV)):
        last_probe = max(p.time for p in probes_of(t, name)) if probes_of(t, name) else None
        times = sorted({p.time for p, r in records(t.multicast) if w.low(r.name) == name and r.type == rtype and r.ttl > 0})
        first_two = times[:2]
        ok &= last_probe is not None and len(first_two) == 2 and first_two[0] - last_probe >= 0.245 \
            and first_two[1] - first_two[0] >= MULTICAST_GAP_S
        detail[label] = [round(x - (last_probe or 0), 3) for x in first_two]
    return ok, f"first two announcements after the last probe at {detail} s (>= 250 ms, then >= 1 s apart)"


def expected_ttl(r):
    reverse = w.low(r.name)[-1:] == ("arpa",)
    if r.type in (w.A, w.AAAA, w.SRV) or (r.type == w.PTR and reverse):
        return 120
    if r.type in (w.PTR, w.TXT):
        return 4500
    return None


def unique(r):
    return r.type != w.PTR or w.low(r.name)[-1:] == ("arpa",)


@case("ttls", families=(4, 6))
def ttls(t):
    wrong = sorted({(w.name_text(r.name), w.TYPE_NAMES.get(r.type, r.type), r.ttl)
                    for p, r in records(t.multicast) if r.ttl > 0 and expected_ttl(r) not in (None, r.ttl)})
    return not wrong, f"records with another TTL than 120 (host names) or 4500: {wrong[:4]}"


@case("cache-flush")
def cache_flush(t):
    wrong = sorted({(w.name_text(r.name), w.TYPE_NAMES.get(r.type, r.type), r.flush)
                    for p, r in records(t.multicast, "answers") if r.flush != unique(r)})
    legacy = [p for p in t.responses if p.dport != w.MDNS_PORT]
    wrong_legacy = sum(1 for p, r in records(legacy) if r.flush)
    return not wrong and not wrong_legacy and legacy, \
        f"multicast records with the wrong bit {wrong[:4]}; legacy replies {len(legacy)}, with the bit: {wrong_legacy}"


@case("no-duplicates", families=(4, 6))
def no_duplicates(t):
    last, worst = {}, []
    for p, r in records(t.multicast, "answers"):
        if r.ttl == 0:
            continue
        key = r.key()
        if key in last and p.time - last[key] < MULTICAST_GAP_S:
            worst.append((w.name_text(r.name), w.TYPE_NAMES.get(r.type, r.type), round((p.time - last[key]) * 1000, 1)))
        last[key] = p.time
    return not worst, f"records multicast twice within 1 s (ms apart): {worst[:4]}"


@case("goodbyes", families=(4, 6))
def goodbyes(t):
    last_live, last_goodbye = {}, {}
    for p, r in records(t.multicast, "answers"):
        if r.type == w.NSEC:
            continue
        (last_live if r.ttl > 0 else last_goodbye)[r.key()] = (p.time, r)
    missing = sorted({(w.name_text(r.name), w.TYPE_NAMES.get(r.type, r.type))
                      for key, (time, r) in last_live.items() if last_goodbye.get(key, (0,))[0] < time})
    return not missing and last_live, f"{len(last_live)} records announced; without a later goodbye: {missing}"


@case("legacy-unicast")
def legacy_unicast(t):
    # Asked once the target's instance stood (its first announcement).
    up = min(p.time for p, r in records(t.multicast) if w.low(r.name) == t.instance and r.ttl > 0)
    asked = [p for p in t.all if p.dst == t.ip and p.dport == w.MDNS_PORT and p.sport != w.MDNS_PORT
             and p.message and not p.message.response and p.time > up]
    faults = []
    for q in asked:
        replies = [p for p in t.responses if p.dst == q.src and p.dport == q.sport and p.message.id == q.message.id
                   and 0 <= p.time - q.time <= 1]
        if not replies:
            faults.append(f"id {q.message.id}: no reply")
            continue
        m = replies[0].message
        if [(w.low(x.name), x.type) for x in m.questions] != [(w.low(x.name), x.type) for x in q.message.questions]:
            faults.append(f"id {q.message.id}: question not repeated")
        if any(r.ttl > 10 for r in m.records()):
            faults.append(f"id {q.message.id}: TTL over 10 s")
        if not m.answers:
            faults.append(f"id {q.message.id}: no answer")
    dig = open(t.setup["dig"]).read()
    dig_ok = "ANSWER SECTION" in dig and "status: NOERROR" in dig
    return asked and not faults and dig_ok, f"{len(asked)} legacy queries; faults {faults[:3]}; dig answered: {dig_ok}"


def nsec_for_host(t):
    return [r for p, r in records(t.window("nsec")) if r.type == w.NSEC and w.low(r.name) == t.host]


@case("nsec-missing-type")
def nsec_missing_type(t):
    found = nsec_for_host(t)
    addresses = {r.type for p, r in records(t.responses) if w.low(r.name) == t.host and r.type in (w.A, w.AAAA)}
    ok = found and all(addresses <= r.nsec_types and w.TXT not in r.nsec_types for r in found)
    return ok, f"NSEC for a TXT question of the host name {[sorted(r.nsec_types) for r in found]}, " \
        f"its address types {sorted(addresses)}"


@case("nsec-no-ipv6")
def nsec_no_ipv6(t):
    if any(r.type == w.AAAA for p, r in records(t.responses)):
        return None, "the host has IPv6 addresses: its AAAA records answer"
    found = nsec_for_host(t)
    ok = found and all(w.AAAA not in r.nsec_types and w.A in r.nsec_types for r in found)
    return ok, f"NSEC for the AAAA question of an IPv4-only host: {[sorted(r.nsec_types) for r in found]}"


@case("qu-unicast")
def qu_unicast(t):
    start = t.steps["qu"]
    recent = [p.time for p, r in records(t.multicast) if w.low(r.name) == t.instance and r.type == w.SRV
              and r.ttl > 0 and start - 30 <= p.time < start]
    replies = [p for p in t.window("qu") if not p.multicast and p.dport == w.MDNS_PORT
               and any(w.low(r.name) == t.instance and r.type == w.SRV for r in p.message.answers)]
    multicast = [p for p in t.window("qu") if p.multicast
                 and any(w.low(r.name) == t.instance and r.type == w.SRV for r in p.message.answers)]
    return bool(recent) and bool(replies) and not multicast, \
        f"SRV multicast {len(recent)} times in the 30 s before; unicast replies {len(replies)}, multicast {len(multicast)}"


def ptr_answers(t, step):
    return [p for p, r in records(t.window(step), "answers") if is_ptr_to(r, SERVICE, t.instance) and r.ttl > 0]


@case("known-answer-suppression")
def known_answer(t):
    found = ptr_answers(t, "known-answer")
    return not found, f"PTR answers to a query that knew it: {len(found)}"


@case("duplicate-answer-suppression")
def duplicate_answer(t):
    found = ptr_answers(t, "duplicate")
    return not found, f"PTR answers after another responder's answer: {len(found)}"


@case("answers-when-unknown")
def answers_when_unknown(t):
    found = ptr_answers(t, "control")
    return bool(found), f"PTR answers to a plain query: {len(found)} (the two suppression cases above depend on it)"


@case("service-type-enumeration")
def enumeration(t):
    start = t.steps["control"]
    ours = [p for p, r in records(t.window("control"), "answers") if is_ptr_to(r, SERVICES, SERVICE) and r.ttl > 0]
    # RFC 6762 section 7.4: another responder's answer of the same shared
    # record, heard first, stands for ours.
    others = [p for p in w_packets if p.src != t.ip and p.multicast and p.message and p.message.response
              and start <= p.time <= start + 0.2
              and any(is_ptr_to(r, SERVICES, SERVICE) and r.ttl >= 2250 for r in p.message.answers)]
    return bool(ours or others), f"enumeration answers: {len(ours)} own, {len(others)} from others first"


def browse_queries(t):
    browsed = w.low(w.name_key(t.setup["browse"]))
    return [p for p in t.queries if p.multicast and not p.message.authorities
            and any(w.low(q.name) == browsed and q.type == w.PTR for q in p.message.questions)], browsed


@case("query-spacing", families=(4, 6))
def query_spacing(t):
    queries, _ = browse_queries(t)
    gaps = [round(b.time - a.time, 3) for a, b in zip(queries, queries[1:])]
    ok = len(gaps) >= 3 and gaps[0] >= 0.99 and all(b >= 2 * a * 0.98 for a, b in zip(gaps, gaps[1:]))
    return ok, f"gaps between the browse queries {gaps} s (>= 1 s, then doubling)"


@case("qu-first-query")
def qu_first(t):
    queries, browsed = browse_queries(t)
    bits = [any(q.qu for q in p.message.questions if w.low(q.name) == browsed) for p in queries]
    return bits[:1] == [True] and not any(bits[1:]), f"QU bits of the browse queries {bits}"


@case("known-answers-in-queries")
def known_answers_in_queries(t):
    queries, browsed = browse_queries(t)
    instance = (OBSERVER_INSTANCE,) + browsed
    def carries(p):
        return any(is_ptr_to(r, browsed, instance) and r.ttl > 2250 for r in p.message.answers)
    # Known from the first query that carries it, or from a second after an
    # answer heard once the target was asking.
    first = queries[0].time if queries else 0
    heard = [p.time + 1 for p in w_packets if p.multicast and p.message and p.message.response and p.time > first
             and any(is_ptr_to(r, browsed, instance) and r.ttl > 0 for r in p.message.answers)]
    known = min([p.time for p in queries if carries(p)] + heard[:1] + [float("inf")])
    later = [p for p in queries if p.time >= known]
    carrying = [p for p in later if carries(p)]
    return len(later) >= 2 and len(carrying) == len(later), \
        f"{len(later)} browse queries once the instance was known, {len(carrying)} with it as a known answer"


def load_steps(path):
    steps = {"learned": {}}
    for line in open(path):
        entry = json.loads(line)
        if entry["step"] == "learned":
            steps["learned"][entry["target"]] = entry
        else:
            steps[entry["step"]] = entry["time"]
    return steps


def main():
    global w_packets
    capture, observer_log, targets_file = sys.argv[1:4]
    w_packets = w.read_capture(capture)
    steps = load_steps(observer_log)
    targets = json.load(open(targets_file))
    results = {}  # (case, target/family) -> (status, detail)
    columns = []
    for name, setup in targets.items():
        setup["capture"] = capture
        for family in setup.get("families", [4]):
            column = f"{name}/IPv{family}"
            columns.append(column)
            t = Target(name, setup, family, w_packets, steps)
            for case_id, families, fn in CASES:
                if family not in families:
                    continue
                why = NOT_APPLICABLE.get(name, {}).get(case_id)
                deviation = DEVIATIONS.get(name, {}).get(f"{case_id}/IPv{family}",
                                                         DEVIATIONS.get(name, {}).get(case_id))
                if why is None and case_id == "probe-first-delay" and "log" not in setup:
                    why = "no start time"
                if why is not None:
                    results[(case_id, column)] = ("n/a", why)
                    continue
                try:
                    ok, detail = fn(t)
                except (KeyError, ValueError, TypeError, IndexError, OSError) as e:
                    ok, detail = False, f"could not be judged: {type(e).__name__} {e}"
                status = "n/a" if ok is None else "pass" if ok else "dev" if deviation else "FAIL"
                if deviation:
                    detail = f"{detail} [known: {deviation}]"
                results[(case_id, column)] = (status, detail)
    width = max(len(c[0]) for c in CASES) + 2
    print("case".ljust(width) + "".join(c.ljust(14) for c in columns))
    for case_id, _, _ in CASES:
        print(case_id.ljust(width) + "".join(results.get((case_id, c), ("-", ""))[0].ljust(14) for c in columns))
    print()
    failed = False
    for (case_id, column), (status, detail) in results.items():
        print(f"{status:4} {column:12} {case_id}: {detail}")
        failed |= status == "FAIL"
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
