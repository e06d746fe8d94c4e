// A loopback HTTPS server presenting the test CA's certificate for 127.0.0.1
// and localhost. Clients trust it through SSL_CERT_FILE=caFile.
import https from 'node:https';

import { testCA } from './tls.mjs';

// Starts `server` listening and resolves to { port, url, caFile, server, close() }.
export function listenOnLoopback(server, { port = 0, host = '127.0.0.1', scheme, caFile }) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      const actual = server.address().port;
      resolve({
        port: actual,
        url: `${scheme}://${host}:${actual}`,
        caFile,
        server,
        // Ends open and hanging connections too, so closing never waits on a client.
        close: () => new Promise((done) => {
          server.close(() => done());
          server.closeAllConnections();
        }),
      });
    });
  });
}

// `tls` ({ key, cert, caFile }) replaces the shared test CA's material.
export function startHttpsServer({ port = 0, host = '127.0.0.1', handler, tls } = {}) {
  const material = tls ?? testCA();
  const server = https.createServer({ key: material.key, cert: material.cert }, handler);
  return listenOnLoopback(server, { port, host, scheme: 'https', caFile: material.caFile });
}
