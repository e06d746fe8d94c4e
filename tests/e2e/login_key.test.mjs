// `login --key`: a gateway key handed over directly, checked against the
// gateway; and `logout`.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startGateway } from '../support/gateway_stub.mjs';
import { Sandbox } from '../support/launcher.mjs';
import { GATEWAY_PORT } from '../support/ports.mjs';
import { testCA } from '../support/tls.mjs';

const GOOD_KEY = 'sk-good';
const USAGE = 'Usage of login:\n  -key string\n    \tstore a gateway API key directly instead of signing in via authentik\n';
let gateway;

before(async () => { gateway = await startGateway({ port: GATEWAY_PORT, key: GOOD_KEY }); });
after(async () => { await gateway?.close(); });

const env = () => ({ SSL_CERT_FILE: testCA().caFile });
const credentialsFile = (sb) => path.join(sb.configDir, 'credentials.json');
const storedKey = (sb) => JSON.parse(fs.readFileSync(credentialsFile(sb), 'utf8')).llm_api_key;
const managedConfig = (sb) => path.join(sb.dataDir, 'runtime', 'opencode.json');

test('a key given or piped is stored trimmed, checked and the configuration written', async (t) => {
  const cases = [
    { args: ['login', '--key', `  ${GOOD_KEY}  `] },
    { args: ['login', '-key=', 'ignored'], input: ` ${GOOD_KEY} \nsecond line\n`, prompted: true },
    { args: ['login', '--key', ''], input: GOOD_KEY, prompted: true },
  ];
  for (const c of cases) {
    await t.test(c.args.join(' '), async () => {
      const sb = new Sandbox();
      try {
        const before = gateway.requests.length;
        const r = await sb.run(c.args, { env: env(), input: c.input });
        assert.equal(r.status, 0, r.stderr);
        assert.equal(r.stdout, `Credentials stored at ${credentialsFile(sb)}\nGateway check OK \u2014 you're ready: run \`nuvra-agent\`\n`);
        assert.equal(r.stderr, c.prompted ? 'Nuvra LLM gateway API key: ' : '');
        assert.equal(storedKey(sb), GOOD_KEY);
        const checks = gateway.requests.slice(before);
        assert.deepEqual(checks.map((q) => [q.method, q.path, q.authorization]), [['GET', '/v1/models', `Bearer ${GOOD_KEY}`]]);
        assert.ok(fs.existsSync(managedConfig(sb)));
        assert.ok(!fs.existsSync(path.join(sb.configDir, 'session.json')), 'a key alone is no session');
      } finally {
        sb.cleanup();
      }
    });
  }
});

test('a key the gateway rejects is kept with a warning', async () => {
  const sb = new Sandbox();
  try {
    const r = await sb.run(['login', '--key=sk-wrong'], { env: env() });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, `Credentials stored at ${credentialsFile(sb)}\n`);
    assert.equal(r.stderr, 'warning: key stored, but the gateway check failed: gateway rejected the key (401 Unauthorized)\n');
    assert.equal(storedKey(sb), 'sk-wrong');
    assert.ok(!fs.existsSync(managedConfig(sb)), 'no managed configuration after a failed check');
  } finally {
    sb.cleanup();
  }
});

test('an empty key prompt stores nothing', async (t) => {
  const cases = [
    { name: 'input ends at once', input: '', error: 'nuvra-agent: EOF\n' },
    { name: 'blank line', input: '   \n', error: 'nuvra-agent: no key given\n' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const sb = new Sandbox();
      try {
        const r = await sb.run(['login', '--key='], { env: env(), input: c.input });
        assert.equal(r.status, 1);
        assert.equal(r.stdout, '');
        assert.equal(r.stderr, `Nuvra LLM gateway API key: ${c.error}`);
        assert.ok(!fs.existsSync(credentialsFile(sb)));
      } finally {
        sb.cleanup();
      }
    });
  }
});

test('option errors and help end the process before anything runs', async (t) => {
  const cases = [
    { args: ['login', '--key'], status: 2, stderr: `flag needs an argument: -key\n${USAGE}` },
    { args: ['login', '--token', 'x'], status: 2, stderr: `flag provided but not defined: -token\n${USAGE}` },
    { args: ['login', '-h'], status: 0, stderr: USAGE },
    { args: ['login', '-help', '--key', 'k'], status: 0, stderr: USAGE },
  ];
  for (const c of cases) {
    await t.test(c.args.join(' '), async () => {
      const sb = new Sandbox();
      try {
        const r = await sb.run(c.args, { env: env() });
        assert.equal(r.status, c.status);
        assert.equal(r.stderr, c.stderr);
        assert.equal(r.stdout, '');
        assert.ok(!fs.existsSync(credentialsFile(sb)));
      } finally {
        sb.cleanup();
      }
    });
  }
});

test('a word before --key makes login sign in instead of storing the key', async () => {
  const sb = new Sandbox();
  try {
    // No provider answers on this address: the browser sign-in is what fails.
    const r = await sb.run(['login', 'now', '--key', GOOD_KEY], {
      env: { ...env(), NUVRA_AGENT_AUTH_ISSUER: 'https://127.0.0.1:9/idp' },
    });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^nuvra-agent: could not start sign-in \(reach the sign-in service: Get "https:\/\/127\.0\.0\.1:9\/idp\/\.well-known\/openid-configuration": .*\) \u2014 check you're on the Nuvra network\/VPN, then run `nuvra-agent login`\n$/);
    assert.ok(!fs.existsSync(credentialsFile(sb)));
  } finally {
    sb.cleanup();
  }
});

test('logout removes the session and the key, and succeeds twice', async () => {
  const sb = new Sandbox();
  try {
    fs.mkdirSync(sb.configDir, { recursive: true });
    fs.writeFileSync(credentialsFile(sb), '{"llm_api_key":"k"}');
    fs.writeFileSync(path.join(sb.configDir, 'session.json'), '{"expires_at":"2999-01-01T00:00:00Z"}');
    for (let i = 0; i < 2; i++) {
      const r = await sb.run(['logout', 'extra', 'words'], { env: env() });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, 'Signed out \u2014 session and stored credentials removed.\n');
      assert.equal(r.stderr, '');
    }
    assert.deepEqual(fs.readdirSync(sb.configDir), []);
  } finally {
    sb.cleanup();
  }
});
