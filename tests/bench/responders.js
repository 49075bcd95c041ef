// COUNT peer instances of one service type on one multicast-dns socket, for
// the scale benchmark. Each has a TXT record of its own (G, P, AN, MI1).
//   node responders.js HOST FIRST COUNT IP TYPE CHANGE_FILE SECONDS
// Announces every instance twice, one second apart. A PTR question for the
// type gets the instances its known answers lack (a truncated query waits
// 400-500 ms for the rest of its known answers from the same sender), a
// TXT/SRV question for an instance gets that instance; answers go 20-120 ms
// after the query, a few instances a packet, as a responder sharing the link
// with others would. When CHANGE_FILE appears, the first instance's AN becomes
// "changed-FIRST" and is announced (twice, one second apart). Events are JSON lines with the time in ms
// since 1970.
'use strict';
const fs = require('fs');
const multicastDns = require('multicast-dns');

const [host, first, count, ip, type, changeFile, seconds] = process.argv.slice(2);
const typeName = type.replace(/\.$/, '') + '.local';
const hostName = `${host}.local`;
const perPacket = 8;
const emit = (e) => process.stdout.write(JSON.stringify({ t: Date.now(), ...e }) + '\n');
const hex = (n, w) => n.toString(16).padStart(w, '0');

const instances = [];
for (let i = Number(first); i < Number(first) + Number(count); i++) {
  instances.push({
    name: `peer-${i}`,
    fullName: `peer-${i}.${typeName}`,
    txt: { G: `00000000-0000-4000-8000-${hex(i, 12)}`, P: '5000', AN: `peer-${i}`,
           MI1: `02:55:00:00:${hex(i >> 8, 2)}:${hex(i & 255, 2)}&${ip}` },
  });
}
const byName = new Map(instances.map((s) => [s.fullName, s]));
const txtData = (s) => Object.entries(s.txt).map(([k, v]) => Buffer.from(`${k}=${v}`));
const ptr = (s) => ({ name: typeName, type: 'PTR', ttl: 4500, data: s.fullName });
const srv = (s) => ({ name: s.fullName, type: 'SRV', ttl: 120, flush: true,
                      data: { port: 5000, weight: 0, priority: 0, target: hostName } });
const txt = (s) => ({ name: s.fullName, type: 'TXT', ttl: 4500, flush: true, data: txtData(s) });
const address = { name: hostName, type: 'A', ttl: 120, flush: true, data: ip };

const mdns = multicastDns({ interface: ip, bind: '0.0.0.0', ttl: 255, loopback: false, reuseAddr: true });
let packets = 0;
function sendAll(list) {
  for (let i = 0; i < list.length; i += perPacket) {
    const chunk = list.slice(i, i + perPacket);
    mdns.respond({ answers: chunk.flatMap((s) => [ptr(s), srv(s), txt(s)]), additionals: [address] });
    packets++;
  }
}
// A known answer suppresses ours only while it has at least half our TTL left.
function answer(questions, known) {
  const knownFull = new Set(known.filter((k) => k.type === 'PTR' && k.name === typeName && k.ttl >= 2250)
    .map((k) => k.data));
  const chosen = new Set();
  for (const q of questions) {
    if (q.name === typeName && (q.type === 'PTR' || q.type === 'ANY')) {
      for (const s of instances) if (!knownFull.has(s.fullName)) chosen.add(s);
    } else if (byName.has(q.name) && (q.type === 'SRV' || q.type === 'TXT' || q.type === 'ANY')) {
      chosen.add(byName.get(q.name));
    }
  }
  if (chosen.size) setTimeout(() => sendAll([...chosen]), 20 + Math.random() * 100);
}
const held = new Map();  // sender -> { questions, known, timer } of a truncated query
mdns.on('query', (query, rinfo) => {
  const sender = `${rinfo.address}:${rinfo.port}`;
  let entry = held.get(sender);
  if (!entry && !query.flag_tc) return answer(query.questions, query.answers);
  if (!entry) {
    entry = { questions: [], known: [] };
    entry.timer = setTimeout(() => { held.delete(sender); answer(entry.questions, entry.known); },
      400 + Math.random() * 100);
    held.set(sender, entry);
  }
  entry.questions.push(...query.questions);
  entry.known.push(...query.answers);
  if (!query.flag_tc) { clearTimeout(entry.timer); held.delete(sender); answer(entry.questions, entry.known); }
});
mdns.on('ready', () => {
  sendAll(instances);
  emit({ event: 'announced', count: instances.length });
  setTimeout(() => sendAll(instances), 1000);
});
const poll = setInterval(() => {
  if (!fs.existsSync(changeFile)) return;
  clearInterval(poll);
  instances[0].txt.AN = `changed-${first}`;
  // Announced twice, one second apart, as a responder announces new data.
  const announce = () => mdns.respond({ answers: [txt(instances[0])], additionals: [address] });
  announce();
  emit({ event: 'changed', name: instances[0].name });
  setTimeout(announce, 1000);
}, 20);
setTimeout(() => { emit({ event: 'done', packets }); mdns.destroy(); process.exit(0); }, seconds * 1000);
