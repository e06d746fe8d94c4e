// A hand-written device-code provider on loopback HTTPS for what a real one
// will not do on demand: a one-second poll interval, a code line instead of a
// complete link, and an approval the test gives whenever it likes.
import { startHttpsServer } from './https_server.mjs';

function b64url(text) { return Buffer.from(text).toString('base64url'); }

// Resolves to { issuer, link, approve(), tokenPolls, close() }.
export async function startDeviceService({ complete = true, email = 'dev@nuvra.example' } = {}) {
  let approved = false;
  let tokenPolls = 0;
  let base;
  const server = await startHttpsServer({
    handler: (req, res) => {
      req.resume();
      req.on('end', () => {
        const json = (status, value) => {
          res.writeHead(status, { 'content-type': 'application/json' });
          res.end(JSON.stringify(value));
        };
        if (req.url === '/idp/.well-known/openid-configuration') {
          json(200, { issuer: `${base}/idp`, device_authorization_endpoint: `${base}/idp/device/auth`, token_endpoint: `${base}/idp/token` });
        } else if (req.url === '/idp/device/auth') {
          const answer = { device_code: 'DEV-CODE', user_code: 'WXYZ-1234', verification_uri: `${base}/idp/device`, expires_in: 120, interval: 1 };
          if (complete) answer.verification_uri_complete = `${base}/idp/device?user_code=WXYZ-1234`;
          json(200, answer);
        } else if (req.url === '/idp/token') {
          tokenPolls += 1;
          if (!approved) json(400, { error: 'authorization_pending' });
          else json(200, { access_token: 'AT-device-service', id_token: `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify({ email }))}.sig` });
        } else {
          json(404, { error: 'not_found' });
        }
      });
    },
  });
  base = server.url;
  return {
    issuer: `${base}/idp`,
    link: complete ? `${base}/idp/device?user_code=WXYZ-1234` : `${base}/idp/device`,
    caFile: server.caFile,
    approve: () => { approved = true; },
    get tokenPolls() { return tokenPolls; },
    close: server.close,
  };
}
