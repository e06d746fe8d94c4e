// The command table, the usage text, the version line and the exit routine,
// driven through the built launcher.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startHttpsServer } from '../support/https_server.mjs';
import { GITHUB_API_PORT } from '../support/ports.mjs';
import { Sandbox } from '../support/launcher.mjs';
import { testCA } from '../support/tls.mjs';

const USAGE = `nuvra-agent \u2014 Nuvra's AI coding agent (opencode + Nuvra LLM gateway)

Usage:
  nuvra-agent                 start the agent (GUI if installed, else the TUI)
  nuvra-agent tui                 start the terminal UI (force, even if GUI installed)
  nuvra-agent ui                  start the OpenWork desktop GUI (if installed)
  nuvra-agent --key KEY ...   use KEY as the gateway credential, skip sign-in
  nuvra-agent login [--key KEY]   sign in via Microsoft Entra (or store a key)
  nuvra-agent logout              clear the session and stored key
  nuvra-agent uninstall [-y]      remove config, data, and the binary
  nuvra-agent doctor              check session, credentials, gateway
  nuvra-agent update [--check]    update nuvra-agent to the latest release
  nuvra-agent version             show wrapper + opencode versions
  nuvra-agent help                show this help

The TUI and GUI share the same opencode binary, config, and credentials.
Any other arguments are passed through to opencode
(e.g. nuvra-agent run "...", nuvra-agent serve). For opencode's own help,
run: nuvra-agent run --help

Environment:
  NUVRA_LLM_API_KEY       gateway key (skips sign-in, like --key)
  NUVRA_AGENT_SKIP_AUTH   skip the sign-in gate (automation)
`;

const PINNED = process.env.NUVRA_ENGINE_VERSION;

let sb;
before(() => { sb = new Sandbox(); });
after(() => sb.cleanup());

describe('usage', () => {
  for (const word of ['-h', '--help', 'help']) {
    test(`${word} prints the usage text on standard output`, async () => {
      const r = await sb.run([word, 'ignored']);
      assert.equal(r.status, 0);
      assert.equal(r.stdout, USAGE);
      assert.equal(r.stderr, '');
    });
  }
  test('the usage text has 23 lines', () => assert.equal(USAGE.split('\n').length - 1, 23));
});

describe('hidden no-op commands', () => {
  for (const word of ['_finish', 'ensure-path', '_tidy-openwork', '_uninstall-cleanup']) {
    test(`${word} with words after it prints nothing and succeeds`, async () => {
      const r = await sb.run([word, 'a', '--b']);
      assert.deepEqual([r.status, r.stdout, r.stderr], [0, '', '']);
    });
  }
});

describe('version', () => {
  test('pinned engine, words after the command ignored', async () => {
    const r = await sb.run(['version', 'extra', '--words']);
    assert.equal(r.status, 0);
    assert.equal(r.stdout, `nuvra-agent 0.2.54 (opencode v${PINNED}, bundled v${PINNED}, pinned)\n`);
    assert.equal(r.stderr, '');
  });

  test('an override names the overriding version', async () => {
    const r = await sb.run(['version'], { env: { NUVRA_AGENT_OPENCODE_VERSION: 'v1.2.3' } });
    assert.equal(r.stdout, `nuvra-agent 0.2.54 (opencode v1.2.3, bundled v${PINNED}, pinned)\n`);
  });

  test('tracking the latest release without a home directory reports it unresolved', async () => {
    const r = await sb.run(['version'], { env: { NUVRA_AGENT_OPENCODE_TRACK_LATEST: '1', HOME: '' } });
    assert.equal(r.status, 0);
    assert.equal(r.stdout,
      `nuvra-agent 0.2.54 (bundled opencode v${PINNED}, latest unresolved: resolve home dir: $HOME is not defined)\n`);
  });

  describe('tracking the latest release', () => {
    let server;
    let requests = 0;
    let answer = { status: 200, body: { tag_name: 'v9.8.7' } };
    before(async () => {
      server = await startHttpsServer({
        port: GITHUB_API_PORT,
        handler: (req, res) => {
          requests++;
          assert.equal(req.url, '/repos/anomalyco/opencode/releases/latest');
          res.writeHead(answer.status, { 'content-type': 'application/json' });
          res.end(JSON.stringify(answer.body));
        },
      });
    });
    after(() => server.close());

    test('looks the release up once and then remembers it for a day', async () => {
      const env = { NUVRA_AGENT_OPENCODE_TRACK_LATEST: '0', SSL_CERT_FILE: testCA().caFile };
      const first = await sb.run(['version'], { env });
      assert.equal(first.stdout, `nuvra-agent 0.2.54 (opencode v9.8.7, bundled v${PINNED}, pinned)\n`);
      assert.equal(requests, 1);
      const marker = fs.readFileSync(path.join(sb.dataDir, 'opencode', 'latest.json'), 'utf8');
      assert.match(marker, /^\{"version":"9\.8\.7","checked_at":"[0-9T:.-]+Z"\}$/);

      answer = { status: 403, body: { message: 'rate limited' } };
      const second = await sb.run(['version'], { env });
      assert.equal(second.stdout, first.stdout);
      assert.equal(requests, 1);

      // Once the marker is stale, a failing lookup keeps the remembered version with a warning.
      fs.writeFileSync(path.join(sb.dataDir, 'opencode', 'latest.json'),
        '{"version":"9.8.7","checked_at":"2020-01-01T00:00:00Z"}');
      const third = await sb.run(['version'], { env });
      assert.equal(requests, 2);
      assert.equal(third.stdout, first.stdout);
      assert.equal(third.stderr,
        'nuvra-agent: could not check for the latest opencode (GitHub API returned 403 Forbidden), using v9.8.7\n');
    });
  });
});

describe('exit routine', () => {
  test('a failing command prints one prefixed line on standard error and ends with status 1', async () => {
    const r = await sb.run(['tui'], { env: { HOME: '', NUVRA_AGENT_SKIP_AUTH: '1', NUVRA_LLM_API_KEY: 'k' } });
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, 'nuvra-agent: resolve home dir: $HOME is not defined\n');
  });
});
