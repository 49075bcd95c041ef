// Waits until vorqa-peers.exe --events wrote to FILE a line of event EVENT
// whose device matches EXPECTED-DEVICE-JSON on every field it names (deep
// equality) and whose resolvedAt is an ISO 8601 UTC time, for at most SECONDS.
//   node expect-event.js FILE SECONDS EVENT EXPECTED-DEVICE-JSON
const fs = require('fs');

const [file, seconds, event, expectedJson] = process.argv.slice(2);
const expected = JSON.parse(expectedJson);
const deadline = Date.now() + Number(seconds) * 1000;
const iso = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

const equal = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const matches = (line) =>
  line.event === event && iso.test(line.resolvedAt) &&
  Object.keys(expected).every((k) => equal(line.device[k], expected[k]));

function lines() {
  let text;
  try { text = fs.readFileSync(file, 'utf8'); } catch { return []; }
  const all = text.split('\n');
  all.pop();  // the part after the last line end is not complete yet
  return all.filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
}

function poll() {
  if (lines().some(matches)) {
    console.log(`ok: ${file} has a "${event}" event for ${JSON.stringify(expected)}`);
    process.exit(0);
  }
  if (Date.now() > deadline) {
    console.error(`no "${event}" event for ${JSON.stringify(expected)} in ${file} within ${seconds} s; it has:`);
    for (const l of lines()) console.error(JSON.stringify(l));
    process.exit(1);
  }
  setTimeout(poll, 250);
}
poll();
