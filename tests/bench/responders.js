// COUNT peer instances of one service type on one multicast-dns socket, for
// the scale benchmark. Each has a TXT record of its own (G, P, AN, MI1).
//   node responders.js HOST FIRST COUNT IP TYPE CHANGE_FILE SECONDS
// Announces every instance at start, answers PTR questions for the type and
// TXT/SRV questions for an instance, a few instances a packet. When
// CHANGE_FILE appears, the first instance's AN becomes "changed-FIRST" and is
// announced. Events are JSON lines with the time in ms since 1970.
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
function sendAll(makeAnswers, list) {
  for (let i = 0; i < list.length; i += perPacket) {
    const chunk = list.slice(i, i + perPacket);
    mdns.respond({ answers: chunk.flatMap(makeAnswers), additionals: [address] });
  }
}
mdns.on('query', (query) => {
  for (const q of query.questions) {
    if (q.name === typeName && (q.type === 'PTR' || q.type === 'ANY')) {
      sendAll((s) => [ptr(s), srv(s), txt(s)], instances);
    } else if (byName.has(q.name)) {
      const s = byName.get(q.name);
      mdns.respond({ answers: q.type === 'SRV' ? [srv(s)] : [txt(s)], additionals: [address] });
    }
  }
});
mdns.on('ready', () => {
  sendAll((s) => [ptr(s), srv(s), txt(s)], instances);
  emit({ event: 'announced', count: instances.length });
});
const poll = setInterval(() => {
  if (!fs.existsSync(changeFile)) return;
  clearInterval(poll);
  instances[0].txt.AN = `changed-${first}`;
  mdns.respond({ answers: [txt(instances[0])], additionals: [address] });
  emit({ event: 'changed', name: instances[0].name });
}, 20);
setTimeout(() => { mdns.destroy(); process.exit(0); }, seconds * 1000);
