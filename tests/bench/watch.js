// Follows the JSON lines that vorqa-peers.exe --json writes to FILE and the
// events of a bonjour-service browser on IP, for the scale benchmark.
//   node watch.js FILE IP TYPE SECONDS
// Prints {"t", "who": "ours"|"bonjour", "count", "changed"} whenever the count
// of the benchmark's peers ("peer-N") grows or the changed AN first shows.
'use strict';
const fs = require('fs');
const { Bonjour } = require('bonjour-service');
const [file, ip, type, seconds] = process.argv.slice(2);
const emit = (e) => process.stdout.write(JSON.stringify({ t: Date.now(), ...e }) + '\n');

let offset = 0, rest = '', best = 0, changed = false;
// Read when the file changes (inotify), so that a line is seen when it is
// written, as bonjour-service's events are; the 20 ms look stays for a file
// that does not exist yet.
function readNew() {
  let fd;
  try { fd = fs.openSync(file, 'r'); } catch (e) { return; }
  const size = fs.fstatSync(fd).size;
  if (size > offset) {
    const buffer = Buffer.alloc(size - offset);
    fs.readSync(fd, buffer, 0, buffer.length, offset);
    offset = size;
    const lines = (rest + buffer.toString()).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      let count = 0;
      try { count = JSON.parse(line).devices.filter((d) => d.hostName.startsWith('peer-')).length; } catch (e) { continue; }
      const now = !changed && line.includes('"changed-');
      if (count > best || now) emit({ who: 'ours', count, changed: changed || now });
      best = Math.max(best, count);
      changed = changed || now;
    }
  }
  fs.closeSync(fd);
}
setInterval(readNew, 20);
try { fs.watch(file, readNew); } catch (e) { /* not there yet: the look finds it */ }

const bonjour = new Bonjour({ interface: ip, bind: '0.0.0.0' });
const names = new Set();
const browser = bonjour.find({ type: type.replace(/^_/, '').replace(/\._tcp\.?$/, '') });
browser.on('up', (s) => { if (!s.name.startsWith('peer-')) return; names.add(s.name); emit({ who: 'bonjour', count: names.size }); });
browser.on('txt-update', (s) => { if (String(s.txt && s.txt.AN).startsWith('changed-')) emit({ who: 'bonjour', count: names.size, changed: true }); });
emit({ event: 'started' });
setTimeout(() => { browser.stop(); bonjour.destroy(); process.exit(0); }, seconds * 1000);
