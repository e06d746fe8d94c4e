// Runs the sandbox organisation until scripts/sandbox ends it. Started by the
// script in the background, with its output going to a log file, while the
// launcher and the engine own the terminal.
//
//   node sandbox/serve.mjs --issuer-port N --service-port N --gateway-port N
//                          --ready FILE [--auto-approve] [--release-dir DIR]
//
// Once every service listens, FILE receives their addresses as JSON.
import fs from 'node:fs';
import { parseArgs } from 'node:util';

import { startOrganisation } from './organisation.mjs';

const { values: opts } = parseArgs({
  options: {
    'issuer-port': { type: 'string' },
    'service-port': { type: 'string' },
    'gateway-port': { type: 'string' },
    ready: { type: 'string' },
    'auto-approve': { type: 'boolean', default: false },
    'release-dir': { type: 'string' },
  },
});

const log = (text) => console.log(`${new Date().toISOString()} ${text}`);
const parent = process.ppid;

// Ctrl-C in the terminal reaches every process of the foreground group, this
// one included; the script ends the organisation itself once the launcher is
// gone, so the interrupt must not take the services away under the launcher.
process.on('SIGINT', () => log('interrupt seen; waiting for the script to stop the organisation'));

// Plain HTTP: the sign-in link is opened by a person's browser on this machine,
// which would refuse a throw-away certificate with a warning page; nothing of
// this leaves 127.0.0.1.
const org = await startOrganisation({
  ports: {
    issuer: Number(opts['issuer-port']),
    service: Number(opts['service-port']),
    gateway: Number(opts['gateway-port']),
  },
  tls: false,
  autoApprove: opts['auto-approve'],
  releaseDir: opts['release-dir'],
  log,
});
log(`identity provider ${org.issuerURL}`);
log(`key service       ${org.serviceURL}`);
if (opts['release-dir']) log(`release server    ${org.serviceURL} (files of ${opts['release-dir']})`);
log(`gateway           ${org.gatewayURL}`);
if (opts['auto-approve']) log('user codes are approved automatically');

let stopping = false;
let watch;
async function stop(why) {
  if (stopping) return;
  stopping = true;
  log(`stopping (${why})`);
  clearInterval(watch);
  await org.close();
  process.exit(0);
}
process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGHUP', () => stop('SIGHUP'));
// Never outlive the script, even when it was killed before it could clean up.
watch = setInterval(() => {
  if (process.ppid !== parent) stop('the script is gone');
}, 1000);

// Record what the organisation saw, for a person reading the log afterwards
// (never the keys or tokens themselves).
const seen = { keys: 0, gateway: 0 };
setInterval(() => {
  for (; seen.keys < org.keyRequests.length; seen.keys++) {
    const r = org.keyRequests[seen.keys];
    log(`key service: ${r.method} ${r.path}`);
  }
  for (; seen.gateway < org.gatewayRequests.length; seen.gateway++) {
    const r = org.gatewayRequests[seen.gateway];
    log(`gateway: ${r.method} ${r.path}${r.body?.model ? ` model ${r.body.model}` : ''}`);
  }
}, 250).unref();

fs.writeFileSync(`${opts.ready}.tmp`, `${JSON.stringify({
  issuer: org.issuerURL, service: org.serviceURL, gateway: org.gatewayURL,
})}\n`);
fs.renameSync(`${opts.ready}.tmp`, opts.ready);
