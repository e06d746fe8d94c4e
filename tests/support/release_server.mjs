// The organisation's release server: a plain file location with release.json,
// SHA256SUMS, SHA256SUMS.minisig and the packages, as scripts/release makes
// them. Files are read from the folder on every request, so publishing a new
// release into it changes what the next request sees.
import fs from 'node:fs';
import path from 'node:path';

import { startLoopbackServer } from './loopback_server.mjs';

const RELEASE_FILE = /^\/(release\.json|SHA256SUMS|SHA256SUMS\.minisig|nuvra-agent-[a-z0-9-]+\.(tar\.gz|pkg))$/;

// Answers a GET for a release file from `dir`; false when the request is not
// for one (the caller answers it). A release file missing from `dir` is a 404.
export function serveReleaseFile(dir, req, res) {
  const match = req.method === 'GET' && RELEASE_FILE.exec(new URL(req.url, 'http://x').pathname);
  if (!match) return false;
  let body;
  try {
    body = fs.readFileSync(path.join(dir, match[1]));
  } catch {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found\n');
    return true;
  }
  res.writeHead(200, { 'content-length': String(body.length) });
  res.end(body);
  return true;
}

// A release server on its own port, for tests. `dir` can be changed between
// requests (`server.dir = ...`), and `plan` maps a path to a list of folders
// to serve it from, one per request in turn and the last one after that: a
// deploy in progress. Resolves to { url, caFile, requests, close(), ... }.
export async function startReleaseServer({ dir, tls = true } = {}) {
  const state = { dir, plan: new Map(), requests: [] };
  const server = await startLoopbackServer({
    tls,
    handler: (req, res) => {
      const pathname = new URL(req.url, 'http://x').pathname;
      state.requests.push(pathname);
      const folders = state.plan.get(pathname);
      const from = folders ? (folders.length > 1 ? folders.shift() : folders[0]) : state.dir;
      if (!serveReleaseFile(from, req, res)) {
        res.writeHead(404);
        res.end();
      }
    },
  });
  return {
    url: server.url,
    caFile: server.caFile,
    requests: state.requests,
    get dir() { return state.dir; },
    set dir(d) { state.dir = d; },
    plan: state.plan,
    close: server.close,
  };
}
