// Follows the JSON lines that vorqa-peers.exe --json writes to FILE and the
// events of a bonjour-service browser on IP, for the scale benchmark.
//   node watch.js FILE IP TYPE SECONDS
// Prints {"t", "who": "ours"|"bonjour", "count", "changed"} whenever the count
// of the benchmark's peers ("peer-N") grows or the changed AN first shows.
// The file is followed by a child process (node watch.js FILE --file), so
// that neither side's work waits in the other's event loop: a burst of 500
// announcements is 500 bonjour-service events, and a list line of 500
// devices takes a millisecond or two to parse.
'use strict';
const fs = require('fs');
const { Bonjour } = require('bonjour-service');
const [file, ip, type, seconds] = process.argv.slice(2);
const emit = (e, t = Date.now()) => process.stdout.write(JSON.stringify({ t, ...e }) + '\n');

let offset = 0, rest = '', best = 0, changed = false, watching = false;
// Read when the file changes (inotify), so that a line is seen when it is
// written, as bonjour-service's events are; the 20 ms look stays for a file
// that does not exist yet. A line is stamped with the time its write was
// noticed, before it is parsed: parsing is this watcher's cost, not the
// lister's.
function readNew() {
  const t = Date.now();
  let fd;
  try { fd = fs.openSync(file, 'r'); } catch (e) { return; }
  if (!watching) { fs.watch(file, readNew); watching = true; }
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
      if (count > best || now) emit({ who: 'ours', count, changed: changed || now }, t);
      best = Math.max(best, count);
      changed = changed || now;
    }
  }
  fs.closeSync(fd);
}
if (ip === '--file') {
  setInterval(readNew, 20);
  readNew();
  // Ends with the browser's process, whose channel closes when it goes.
  process.on('disconnect', () => process.exit(0));
  return;
}
require('child_process').fork(__filename, [file, '--file', type, seconds], { stdio: 'inherit' });

const bonjour = new Bonjour({ interface: ip, bind: '0.0.0.0' });
const names = new Set();
const browser = bonjour.find({ type: type.replace(/^_/, '').replace(/\._tcp\.?$/, '') });
browser.on('up', (s) => { if (!s.name.startsWith('peer-')) return; names.add(s.name); emit({ who: 'bonjour', count: names.size }); });
browser.on('txt-update', (s) => { if (String(s.txt && s.txt.AN).startsWith('changed-')) emit({ who: 'bonjour', count: names.size, changed: true }); });
emit({ event: 'started' });
setTimeout(() => { browser.stop(); bonjour.destroy(); process.exit(0); }, seconds * 1000);
