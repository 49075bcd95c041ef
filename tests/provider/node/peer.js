// Independent mDNS peers for the provider's network tests and benchmark.
// Every event is printed as one JSON line with its time in milliseconds
// since 1970, so that lines of several hosts compare.
//   node peer.js resolve TYPE IP SECONDS
//       bonjour-service browse (TXT values as hex bytes), and beside it a
//       multicast-dns listener that prints each distinct TXT record of the
//       type's instances seen on the wire, item by item in hex ("raw-txt")
//   node peer.js publish NAME TYPE PORT IP SECONDS [key=value ...]
//       bonjour-service publication
//   node peer.js serve NAME TYPE PORT IP CHANGE_AT GOODBYE_AT [key=value ...]
//       a responder on multicast-dns whose TXT gains "U=1" at CHANGE_AT
//       seconds and that says goodbye at GOODBYE_AT seconds
'use strict';
const { Bonjour } = require('bonjour-service');
const multicastDns = require('multicast-dns');

function emit(event) {
  process.stdout.write(JSON.stringify({ t: Date.now(), ...event }) + '\n');
}
function txtObject(items) {
  const txt = {};
  for (const item of items) {
    const eq = item.indexOf('=');
    txt[item.slice(0, eq)] = item.slice(eq + 1);
  }
  return txt;
}
function bareType(type) {
  return type.replace(/^_/, '').replace(/\._tcp\.?$/, '');
}

const [command, ...args] = process.argv.slice(2);

if (command === 'resolve') {
  const [type, ip, seconds] = args;
  const bonjour = new Bonjour({ interface: ip, bind: '0.0.0.0' }, (err) => emit({ event: 'error', message: String(err) }));
  const browser = bonjour.find({ type: bareType(type), txt: { binary: true } });
  const hex = (txt) => Object.fromEntries(Object.entries(txt || {}).map(([k, v]) => [k, Buffer.from(v).toString('hex')]));
  browser.on('up', (s) => emit({ event: 'up', name: s.name, port: s.port, host: s.host, addresses: s.addresses, txt: hex(s.txt) }));
  browser.on('txt-update', (s) => emit({ event: 'txt-update', name: s.name, txt: hex(s.txt) }));
  browser.on('down', (s) => emit({ event: 'down', name: s.name }));
  const wire = multicastDns({ interface: ip, bind: '0.0.0.0', reuseAddr: true, loopback: true });
  const suffix = '.' + type.replace(/\.$/, '') + '.local';
  const seen = new Set();
  wire.on('response', (packet) => {
    for (const r of [...packet.answers, ...packet.additionals]) {
      if (r.type !== 'TXT' || !r.name.endsWith(suffix) || r.ttl === 0) continue;
      const items = r.data.map((b) => Buffer.from(b).toString('hex'));
      const key = r.name + ' ' + items.join(' ');
      if (seen.has(key)) continue;
      seen.add(key);
      emit({ event: 'raw-txt', name: r.name, items });
    }
  });
  emit({ event: 'started' });
  setTimeout(() => { browser.stop(); bonjour.destroy(); wire.destroy(); emit({ event: 'done' }); process.exit(0); }, seconds * 1000);
} else if (command === 'publish') {
  const [name, type, port, ip, seconds, ...items] = args;
  const bonjour = new Bonjour({ interface: ip, bind: '0.0.0.0' }, (err) => emit({ event: 'error', message: String(err) }));
  emit({ event: 'publishing' });
  const service = bonjour.publish({ name, type: bareType(type), port: Number(port), txt: txtObject(items), disableIPv6: true });
  service.on('up', () => emit({ event: 'published', name: service.name }));
  setTimeout(() => bonjour.unpublishAll(() => { bonjour.destroy(); emit({ event: 'done' }); process.exit(0); }), seconds * 1000);
} else if (command === 'serve') {
  const [name, type, port, ip, changeAt, goodbyeAt, ...items] = args;
  const mdns = multicastDns({ interface: ip, bind: '0.0.0.0', ttl: 255, loopback: true, reuseAddr: true });
  const typeName = type.replace(/\.$/, '') + '.local';
  const fullName = `${name}.${typeName}`;
  const hostName = 'nodepeer.local';
  let txtItems = items.slice();
  const records = (ttl) => [
    { name: typeName, type: 'PTR', ttl: ttl ? 4500 : 0, data: fullName },
    { name: fullName, type: 'SRV', ttl: ttl ? 120 : 0, flush: true, data: { port: Number(port), weight: 0, priority: 0, target: hostName } },
    { name: fullName, type: 'TXT', ttl: ttl ? 4500 : 0, flush: true, data: txtItems.map((i) => Buffer.from(i)) },
    { name: hostName, type: 'A', ttl: ttl ? 120 : 0, flush: true, data: ip },
  ];
  let live = true;
  mdns.on('query', (query) => {
    if (!live) return;
    const asked = query.questions.some((q) => (q.name === typeName && (q.type === 'PTR' || q.type === 'ANY')) ||
      (q.name === fullName && (q.type === 'TXT' || q.type === 'SRV' || q.type === 'ANY')));
    if (asked) mdns.respond({ answers: records(true) });
  });
  const announce = () => { mdns.respond({ answers: records(true) }); emit({ event: 'announced', txt: txtItems }); };
  announce();
  setTimeout(announce, 1000);
  setTimeout(() => { txtItems.push('U=1'); announce(); }, changeAt * 1000);
  setTimeout(() => {
    live = false;
    mdns.respond({ answers: records(false) }, () => { emit({ event: 'goodbye' }); setTimeout(() => { mdns.destroy(); process.exit(0); }, 500); });
  }, goodbyeAt * 1000);
} else {
  process.stderr.write('unknown command\n');
  process.exit(2);
}
