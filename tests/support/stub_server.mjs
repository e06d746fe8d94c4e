// A scripted loopback HTTPS server for tests that are not written in
// JavaScript. Usage:
//
//   node stub_server.mjs --routes routes.json --log requests.jsonl
//                        [--port N] [--host H] [--ca-dir DIR]
//
// routes.json maps "METHOD /path" (the query is matched when the key has one)
// to an answer:
//   status       default 200 (302 with redirect)
//   headers      object of response headers
//   body         text, or any other JSON value, sent JSON-encoded
//   body_file    the bytes of this file instead of body
//   body_repeat  the body is sent this many times over
//   chunked      true: no Content-Length, the body goes out in pieces
//   delay_ms     wait before answering
//   hang         true: never answer
//   stall_body   true: send the headers and half the body, then nothing more
//   redirect     Location to send
// A route may also be a list of answers, given one per request in turn and the
// last one again for every later request (a server whose files change).
// Unknown routes get 404. Every request is appended to the log as one JSON
// line { method, path, headers, body } once its body has arrived.
//
// Prints "PORT <n>" and "CA <file>" when listening and ends when its standard
// input closes. A busy fixed port is retried for a while, since tests that
// share a fixed port may run at the same time. With --ca-dir the test CA is
// kept there and reused by later runs the same day, as making one takes seconds.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { startHttpsServer } from './https_server.mjs';
import { testCA } from './tls.mjs';

const { values: opts } = parseArgs({
  options: {
    routes: { type: 'string' },
    log: { type: 'string' },
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    'ca-dir': { type: 'string' },
  },
});
if (!opts.routes || !opts.log) {
  process.stderr.write('usage: stub_server.mjs --routes FILE --log FILE [--port N] [--host H] [--ca-dir DIR]\n');
  process.exit(2);
}

const routes = JSON.parse(fs.readFileSync(opts.routes, 'utf8'));
const CA_FILES = ['ca.pem', 'server.key', 'server.pem'];

function loadCA(dir) {
  const files = CA_FILES.map((f) => path.join(dir, f));
  if (!files.every((f) => fs.existsSync(f))) return undefined;
  return { caFile: files[0], key: fs.readFileSync(files[1]), cert: fs.readFileSync(files[2]) };
}

// One CA per UTC day (its certificates last two), in a folder that appears
// whole by rename and is never replaced while a test may still use it. The
// loser of a race uses the winner's.
function cachedCA(root) {
  const day = (offset) => new Date(Date.now() + offset * 86400000).toISOString().slice(0, 10);
  const dir = path.join(root, day(0));
  const found = loadCA(dir);
  if (found) return found;
  fs.mkdirSync(root, { recursive: true });
  const made = testCA();
  const tmp = path.join(root, `tmp-${process.pid}`);
  fs.mkdirSync(tmp, { recursive: true });
  for (const f of CA_FILES) fs.copyFileSync(path.join(made.dir, f), path.join(tmp, f));
  try {
    fs.renameSync(tmp, dir);
  } catch {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  for (const old of fs.readdirSync(root)) {
    if (/^\d{4}-\d\d-\d\d$/.test(old) && old < day(-1)) fs.rmSync(path.join(root, old), { recursive: true, force: true });
  }
  return loadCA(dir) ?? made;
}

const served = new Map();

function answerFor(req) {
  const url = new URL(req.url, 'https://stub');
  const exact = `${req.method} ${req.url}`;
  const key = routes[exact] !== undefined ? exact : `${req.method} ${url.pathname}`;
  const route = routes[key];
  if (!Array.isArray(route)) return route;
  const n = served.get(key) ?? 0;
  served.set(key, n + 1);
  return route[Math.min(n, route.length - 1)];
}

function bodyOf(route) {
  if (route.body_file) return fs.readFileSync(route.body_file);
  let body = route.body === undefined ? '' : typeof route.body === 'string' ? route.body : JSON.stringify(route.body);
  if (route.body_repeat) body = body.repeat(route.body_repeat);
  return Buffer.from(body);
}

function respond(route, req, res) {
  if (!route) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end(`no route for ${req.method} ${req.url}\n`);
    return;
  }
  if (route.hang) return;
  const body = bodyOf(route);
  const headers = { ...(route.headers ?? {}) };
  if (route.redirect) headers.location = route.redirect;
  const status = route.status ?? (route.redirect ? 302 : 200);
  if (route.chunked) {
    res.writeHead(status, headers);
    const piece = Math.max(1, Math.ceil(body.length / 4));
    for (let i = 0; i < body.length; i += piece) res.write(body.subarray(i, i + piece));
    res.end();
    return;
  }
  headers['content-length'] = String(body.length);
  res.writeHead(status, headers);
  if (route.stall_body) {
    res.write(body.subarray(0, Math.floor(body.length / 2)));
    return;
  }
  res.end(body);
}

function handler(req, res) {
  const chunks = [];
  req.on('data', (d) => chunks.push(d));
  req.on('end', () => {
    const entry = { method: req.method, path: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
    fs.appendFileSync(opts.log, `${JSON.stringify(entry)}\n`);
    const route = answerFor(req);
    const delay = route?.delay_ms ?? 0;
    if (delay > 0) setTimeout(() => respond(route, req, res), delay);
    else respond(route, req, res);
  });
}

async function listen(tls) {
  const port = Number(opts.port);
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      return await startHttpsServer({ port, host: opts.host, handler, tls });
    } catch (err) {
      if (err.code !== 'EADDRINUSE' || port === 0 || Date.now() > deadline) throw err;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

const tls = opts['ca-dir'] ? cachedCA(opts['ca-dir']) : testCA();
fs.writeFileSync(opts.log, '', { flag: 'a' });
const server = await listen(tls);
process.stdout.write(`PORT ${server.port}\nCA ${server.caFile}\n`);
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
