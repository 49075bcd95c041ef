// An independent DNS-SD peer for the end-to-end tests: publishes one
// _vok-tu._tcp service with the TXT record given on the command line and
// prints every _vok-tu._tcp service that it finds as one JSON line.
//   node peer.js IP NAME PORT TXT-JSON
const { Bonjour } = require('bonjour-service');

const [ip, name, port, txtJson] = process.argv.slice(2);
if (!ip || !name || !port || !txtJson) {
  console.error('usage: node peer.js IP NAME PORT TXT-JSON');
  process.exit(2);
}

const bonjour = new Bonjour({ interface: ip, bind: '0.0.0.0' }, (err) => {
  console.error('bonjour-service: ' + err);
});
bonjour.publish({ name, type: 'vok-tu', protocol: 'tcp', port: Number(port), host: 'nodepeer.local',
                  txt: JSON.parse(txtJson), disableIPv6: true });

const found = (event) => (service) => {
  const txt = {};
  for (const [key, value] of Object.entries(service.txt || {})) txt[key] = String(value);
  console.log(JSON.stringify({ event, name: service.name, txt }));
};
const browser = bonjour.find({ type: 'vok-tu', protocol: 'tcp' });
browser.on('up', found('up'));
browser.on('txt-update', found('txt-update'));
browser.on('down', found('down'));

const stop = () => {
  bonjour.unpublishAll(() => bonjour.destroy(() => process.exit(0)));
  setTimeout(() => process.exit(0), 2000).unref();
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
