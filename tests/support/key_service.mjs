// The organisation's key service on loopback HTTPS: POST /api/key with the
// sign-in's access token answers {"llm_key": ...}. With `userinfo` (the
// provider's userinfo endpoint) the token is checked there, as a real key
// service would, and the key names the user; otherwise any token gets `key`.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

import { startLoopbackServer } from './loopback_server.mjs';
import { serveReleaseFile } from './release_server.mjs';

function userinfoOf(url, token, ca) {
  return new Promise((resolve) => {
    (url.startsWith('https:') ? https : http).get(url, { ca, headers: { authorization: `Bearer ${token}` } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve(res.statusCode === 200 ? JSON.parse(text) : undefined));
    }).on('error', () => resolve(undefined));
  });
}

// Resolves to { url, requests, close() }; requests hold { method, path, authorization, body }.
// `tls: false` serves plain HTTP. With `releaseDir` the same origin is also the
// release server, as the launcher's built-in addresses have it.
export async function startKeyService({ userinfo, key = 'gw-test-key', port = 0, tls = true, releaseDir } = {}) {
  const requests = [];
  let ca;
  const server = await startLoopbackServer({
    tls,
    port,
    handler: (req, res) => {
      if (releaseDir && serveReleaseFile(releaseDir, req, res)) return;
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', async () => {
        const authorization = req.headers.authorization ?? '';
        requests.push({ method: req.method, path: req.url, authorization, body, contentType: req.headers['content-type'] });
        if (req.method !== 'POST' || req.url !== '/api/key') {
          res.writeHead(404);
          res.end('not found');
          return;
        }
        const token = authorization.replace(/^Bearer /, '');
        let answer = key;
        if (userinfo) {
          const user = await userinfoOf(userinfo, token, ca);
          if (!user) {
            res.writeHead(401, { 'content-type': 'text/plain' });
            res.end(`token ${token} was not accepted`);
            return;
          }
          answer = `gw-${user.sub}`;
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ llm_key: answer }));
      });
    },
  });
  if (server.caFile) ca = fs.readFileSync(server.caFile);
  return { url: server.url, caFile: server.caFile, requests, close: server.close };
}
