// `login` against a real OpenID provider: the device-code sign-in from the
// screen on standard error to the stored session and gateway key.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Sandbox } from '../support/launcher.mjs';
import { startKeyService } from '../support/key_service.mjs';
import { approve, deny, startOidcProvider } from '../support/oidc_provider.mjs';

let idp;
let keys;

before(async () => {
  idp = await startOidcProvider();
  keys = await startKeyService({ userinfo: `${idp.issuer}/me` });
});

after(async () => {
  await keys?.close();
  await idp?.close();
});

function signInEnv() {
  return {
    SSL_CERT_FILE: idp.caFile,
    NUVRA_AGENT_AUTH_ISSUER: `${idp.issuer}/`,
    NUVRA_AGENT_BROKER_URL: `${keys.url}//`,
    NUVRA_AGENT_OPEN_BROWSER: '0',
  };
}

// Calls `act(link, child)` once the screen shows the sign-in link.
function whenLinkShown(act) {
  let seen = '';
  let done = false;
  return (chunk, child) => {
    seen += chunk;
    const m = seen.match(/\n {2}(https:\/\/\S+\/device\?user_code=\S+)\n/);
    if (m && !done) {
      done = true;
      act(m[1], child);
    }
  };
}

function screen(link) {
  return '\n  nuvra-agent\n'
    + '  Sign in with Microsoft Entra \u2014 scan the code or open the link.\n\n'
    + `\n  ${link}\n`
    + '\n'
    + '  Waiting for you to sign in\u2026\n';
}

const readJSON = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

test('login signs in at the provider, stores the session and the key service\'s key', async () => {
  const sb = new Sandbox();
  try {
    let link;
    let approval;
    const r = await sb.run(['login'], {
      env: signInEnv(),
      onStderr: whenLinkShown((l) => { link = l; approval = approve(l, { account: 'alice' }); }),
    });
    await approval;
    assert.equal(r.status, 0, r.stderr);
    assert.match(link, new RegExp(`^${idp.issuer}/device\\?user_code=[A-Z]{4}-[A-Z]{4}$`));

    const session = readJSON(path.join(sb.configDir, 'session.json'));
    assert.equal(session.email, 'alice@nuvra.example');
    assert.equal(Date.parse(session.expires_at) - Date.parse(session.authenticated_at), 24 * 3600 * 1000);
    // The sandbox runs in UTC, so the local minute is the stored time's.
    const until = `${session.expires_at.slice(0, 10)} ${session.expires_at.slice(11, 16)}`;
    assert.equal(r.stderr, `${screen(link)}Signed in as alice@nuvra.example \u2014 valid until ${until}\n`);
    assert.equal(r.stdout, '');

    assert.equal(readJSON(path.join(sb.configDir, 'credentials.json')).llm_api_key, 'gw-alice');
    const [exchange] = keys.requests.slice(-1);
    assert.equal(exchange.path, '/api/key');
    assert.equal(exchange.body, '');
    const token = exchange.authorization.replace(/^Bearer /, '');
    assert.ok(token.length > 10);
    assert.ok(!r.stderr.includes(token) && !r.stdout.includes(token), 'the access token must not be shown');
    assert.ok(!r.stderr.includes('gw-alice'), 'the gateway key must not be shown');

    assert.ok(fs.existsSync(path.join(sb.dataDir, 'runtime', 'opencode.json')), 'managed configuration written');
    assert.equal(fs.statSync(path.join(sb.configDir, 'session.json')).mode & 0o777, 0o600);
  } finally {
    sb.cleanup();
  }
});

test('a refused sign-in ends with the denial and saves nothing', async () => {
  const sb = new Sandbox();
  try {
    let refusal;
    const r = await sb.run(['login'], { env: signInEnv(), onStderr: whenLinkShown((l) => { refusal = deny(l); }) });
    await refusal;
    assert.equal(r.status, 1);
    assert.ok(r.stderr.endsWith('  Waiting for you to sign in\u2026\nnuvra-agent: login was denied\n'), r.stderr);
    assert.ok(!fs.existsSync(path.join(sb.configDir, 'session.json')));
    assert.ok(!fs.existsSync(path.join(sb.configDir, 'credentials.json')));
  } finally {
    sb.cleanup();
  }
});

test('an interrupt while waiting cancels the sign-in and saves nothing', async () => {
  const sb = new Sandbox();
  try {
    const started = Date.now();
    let seen = '';
    let interrupted = false;
    const r = await sb.run(['login'], {
      env: signInEnv(),
      onStderr: (chunk, child) => {
        seen += chunk;
        // Once: a second interrupt after the launcher restored the default handling would kill it.
        if (!interrupted && seen.includes('Waiting for you to sign in\u2026\n')) {
          interrupted = true;
          child.kill('SIGINT');
        }
      },
    });
    assert.equal(r.signal, null, 'the interrupt must not kill the launcher');
    assert.equal(r.status, 1);
    assert.ok(r.stderr.endsWith('  Waiting for you to sign in\u2026\nnuvra-agent: context canceled\n'), r.stderr);
    // Cancelled within the first five-second wait, before any poll.
    assert.ok(Date.now() - started < 5000);
    assert.ok(!fs.existsSync(path.join(sb.configDir, 'session.json')));
    assert.ok(!fs.existsSync(path.join(sb.configDir, 'credentials.json')));
  } finally {
    sb.cleanup();
  }
});
