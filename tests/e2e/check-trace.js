// Checks a host's trace file "AggregatedList.txt" against what its
// vorqa-peers.exe --json printed: every line has the trace format, and each
// device of each printed list (the result of one query) has its line, with
// its name, flags, port and the IPs of its MAC/IP pairs in key order (control
// bytes written as "?").
//   node check-trace.js SCANNER-OUTPUT TRACE-FILE
const fs = require('fs');

const [outputFile, traceFile] = process.argv.slice(2);
const lists = fs.readFileSync(outputFile, 'utf8').split('\n').filter((l) => l.trim() !== '')
  .map((l) => JSON.parse(l).devices);
let trace;
try { trace = fs.readFileSync(traceFile, 'latin1'); } catch (e) {
  console.error(`FAIL: no trace file ${traceFile}`);
  process.exit(1);
}
const lines = trace.split('\r\n');
if (lines.pop() !== '') {
  console.error('FAIL: the trace file does not end with "\\r\\n"');
  process.exit(1);
}
const format = /^\d\d \d\d:\d\d:\d\d {4}Name = .* {4}Valid B = [01] P = [01] {4}Port = -?\d+ {2}IP = \S+ \S+ \S+ \S+$/;
const bad = lines.filter((l) => !format.test(l));
if (bad.length > 0) {
  console.error(`FAIL: ${bad.length} line(s) not in the trace format, first: ${JSON.stringify(bad[0])}`);
  process.exit(1);
}

// Control bytes of a field are written as "?".
const field = (text) => text.replace(/[\x00-\x1f\x7f]/g, '?');
const expectedTail = (d) => {
  const ips = Object.keys(d.macToIp).sort().map((mac) => field(d.macToIp[mac])).slice(0, 4);
  while (ips.length < 4) ips.push('0.0.0.0');
  return `    Name = ${field(d.hostName || '???')}    Valid B = ${d.validBonjour} P = ${d.validPan}` +
         `    Port = ${d.port}  IP = ${ips.join(' ')}`;
};
let devices = 0;
for (const list of lists) {
  for (const d of list) {
    ++devices;
    const tail = expectedTail(d);
    if (!lines.some((l) => l.slice(11) === tail)) {
      console.error(`FAIL: no trace line ends with ${JSON.stringify(tail)}`);
      process.exit(1);
    }
  }
}
if (lines.length < devices) {
  console.error(`FAIL: ${lines.length} trace lines for ${devices} printed records`);
  process.exit(1);
}
console.log(`ok: ${lines.length} trace lines cover the ${devices} records of ${lists.length} printed lists`);
