// Waits until the last JSON line that vorqa-peers.exe --json wrote to FILE
// lists exactly the expected devices, for at most SECONDS.
//   node expect-devices.js FILE SECONDS EXPECTED-JSON
// EXPECTED-JSON is an array of objects; each must match a different device
// of the list on every field it names (deep equality), and the list must
// hold no other device. Prints what it last saw when it gives up.
const fs = require('fs');

const [file, seconds, expectedJson] = process.argv.slice(2);
const expected = JSON.parse(expectedJson);
const deadline = Date.now() + Number(seconds) * 1000;

const equal = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const matches = (device, want) => Object.keys(want).every((k) => equal(device[k], want[k]));

// One-to-one assignment of expected entries to devices (the lists are small).
function assign(devices, wants) {
  if (wants.length === 0) return devices.length === 0;
  const [first, ...rest] = wants;
  return devices.some((d, i) => matches(d, first) && assign(devices.filter((_, j) => j !== i), rest));
}

function lastList() {
  let text;
  try { text = fs.readFileSync(file, 'utf8'); } catch { return null; }
  const lines = text.split('\n');
  lines.pop();  // the part after the last line end is not complete yet
  for (let i = lines.length - 1; i >= 0; --i) {
    if (lines[i].trim() === '') continue;
    return JSON.parse(lines[i]).devices;
  }
  return null;
}

function poll() {
  const devices = lastList();
  if (devices && assign(devices, expected)) {
    console.log(`ok: ${file} lists ${devices.length} expected device(s)`);
    process.exit(0);
  }
  if (Date.now() >= deadline) {
    console.error(`FAIL: ${file} after ${seconds} s\n expected: ${JSON.stringify(expected)}\n` +
                  ` last seen: ${JSON.stringify(devices)}`);
    process.exit(1);
  }
  setTimeout(poll, 250);
}
poll();
