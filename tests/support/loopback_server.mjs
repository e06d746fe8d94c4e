// A loopback server that speaks HTTPS with the test CA or, when `tls` is
// false, plain HTTP; both resolve to the same shape, so a peer written for one
// runs on the other (the local sandbox serves browsers over plain HTTP).
import http from 'node:http';

import { listenOnLoopback, startHttpsServer } from './https_server.mjs';

// Resolves to { port, url, caFile, server, close() }; caFile is undefined over plain HTTP.
export function startLoopbackServer({ tls = true, port = 0, host = '127.0.0.1', handler }) {
  if (tls) return startHttpsServer({ port, host, handler });
  return listenOnLoopback(http.createServer(handler), { port, host, scheme: 'http' });
}
