// `doctor` against a signed-in user with the real engine from the carried
// archive, the organisation's key service and a gateway that knows the user's
// key; then each check failing on its own, and engines that answer badly.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startOrganisation } from '../../sandbox/organisation.mjs';
import { startGateway } from '../support/gateway_stub.mjs';
import { Sandbox } from '../support/launcher.mjs';
import { GATEWAY_PORT, ISSUER_PORT, SERVICE_PORT } from '../support/ports.mjs';
import { testCA } from '../support/tls.mjs';

const PINNED = process.env.NUVRA_ENGINE_VERSION;
const GATEWAY_URL = `https://127.0.0.1:${GATEWAY_PORT}/v1`;
const FAILED = 'nuvra-agent: some checks failed\n';

let org;
let gateway;
// Signed in as alice (key gw-alice) with the pinned engine installed.
let alice;
const sandboxes = [];

function env(extra = {}) {
  return {
    SSL_CERT_FILE: testCA().caFile,
    NUVRA_AGENT_OPEN_BROWSER: '0',
    OPENCODE_DISABLE_MODELS_FETCH: '1',
    ...extra,
  };
}

function newSandbox() {
  const sb = new Sandbox();
  // Personal engine configuration outside the home, empty unless a test fills it.
  sb.env.NUVRA_AGENT_USER_OPENCODE_DIR = path.join(sb.root, 'personal');
  sandboxes.push(sb);
  return sb;
}

before(async () => {
  // The gateway the launcher is built to check accepts alice's key only; the
  // organisation's own gateway is not used here.
  gateway = await startGateway({ port: GATEWAY_PORT, key: 'gw-alice' });
  org = await startOrganisation({
    ports: { issuer: ISSUER_PORT, service: SERVICE_PORT, gateway: 0 }, tls: true, autoApprove: true,
  });
  alice = newSandbox();
  const login = await alice.run(['login'], { env: env() });
  assert.equal(login.status, 0, login.stderr);
  const install = await alice.run(['--version'], { env: env() });
  assert.equal(install.status, 0, install.stderr);
});

after(async () => {
  for (const sb of sandboxes) sb.cleanup();
  await org?.close();
  await gateway?.close();
});

const line = (status, label, detail) => `${status.padEnd(4)} ${label.padEnd(22)} ${detail}\n`;
const enginePath = (sb, version = PINNED) => path.join(sb.dataDir, 'opencode', version, 'opencode');
const personalAgents = (sb) => path.join(sb.dataDir, 'config', 'opencode', 'agents');

// The names the engine itself lists under the managed configuration.
function engineAgents(sb) {
  const out = execFileSync(enginePath(sb), ['agent', 'list'], {
    env: {
      ...sb.env, ...env(),
      XDG_CONFIG_HOME: path.join(sb.dataDir, 'config'),
      OPENCODE_CONFIG: path.join(sb.dataDir, 'runtime', 'opencode.json'),
    },
    encoding: 'utf8',
  });
  return [...out.matchAll(/^(\S+) \(.*\)$/gm)].map((m) => m[1]);
}

// What the engine itself keeps in its configuration folder while it runs.
const ENGINE_OWN = /\/config\/opencode\/(\.gitignore|package\.json|bun\.lock|node_modules)$/;

// Every file below `dir` with its size and modification time, but the engine's own.
function snapshot(dir) {
  const seen = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (ENGINE_OWN.test(p)) continue;
      if (e.isDirectory()) walk(p);
      else {
        const st = fs.lstatSync(p);
        seen[p] = `${st.size}:${st.mtimeMs}`;
      }
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return seen;
}

function writeSession(sb, session) {
  fs.mkdirSync(sb.configDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(sb.configDir, 'session.json'), JSON.stringify(session), { mode: 0o600 });
}

// A stand-in engine selected as the version STAND_IN.
function standIn(sb, script) {
  const file = enginePath(sb, 'stand-in');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `#!/bin/sh\n${script}`, { mode: 0o755 });
  return { NUVRA_AGENT_OPENCODE_VERSION: 'stand-in' };
}

describe('doctor', () => {
  test('a signed-in user with the engine installed: six ok lines and status 0', async () => {
    const sb = alice;
    const agents = engineAgents(sb);
    assert.ok(agents.includes('build'), `the engine lists its agents: ${agents}`);
    const session = JSON.parse(fs.readFileSync(path.join(sb.configDir, 'session.json'), 'utf8'));
    const until = session.expires_at.slice(0, 16).replace('T', ' ');
    const before = { ...snapshot(sb.configDir), ...snapshot(sb.dataDir) };

    const r = await sb.run(['doctor'], { env: env() });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.equal(r.stdout,
      line('ok', 'session', `alice@nuvra.example, valid until ${until}`)
      + line('ok', 'credentials', `per-user key at ${path.join(sb.configDir, 'credentials.json')}`)
      + line('ok', 'opencode cache', enginePath(sb))
      + line('ok', 'default surface', 'terminal UI (no GUI installed)')
      + line('ok', 'agents', agents.join(', '))
      + line('ok', 'gateway', GATEWAY_URL));
    assert.equal(gateway.requests.at(-1).authorization, 'Bearer gw-alice');
    assert.deepEqual({ ...snapshot(sb.configDir), ...snapshot(sb.dataDir) }, before,
      'doctor writes none of the launcher\'s files');

    const words = await sb.run(['doctor', '--verbose', 'please'], { env: env() });
    assert.equal(words.status, 0, words.stderr);
    assert.equal(words.stdout, r.stdout, 'words after doctor change nothing');
  });

  test('a personal agent the managed configuration does not see fails, until it is linked in', async () => {
    const sb = alice;
    const personal = path.join(sb.env.NUVRA_AGENT_USER_OPENCODE_DIR, 'agents');
    fs.mkdirSync(personal, { recursive: true });
    fs.writeFileSync(path.join(personal, 'reviewer.md'), '---\ndescription: Reviews changes\nmode: subagent\n---\nReview.\n');
    fs.writeFileSync(path.join(personal, 'helper.md'), '---\nname: fixer\ndescription: Fixes\n---\nFix.\n');
    try {
      const hidden = await sb.run(['doctor'], { env: env() });
      assert.equal(hidden.status, 1);
      assert.equal(hidden.stderr, FAILED);
      const lines = hidden.stdout.split('\n');
      assert.equal(lines[5], line('FAIL', 'personal agents',
        `fixer, reviewer defined in your own opencode config but not visible here \u2014 copy or symlink them into ${personalAgents(sb)}/`).trimEnd());
      assert.equal(lines[6], line('ok', 'gateway', GATEWAY_URL).trimEnd(), 'the gateway check still runs');

      fs.symlinkSync(personal, personalAgents(sb));
      const seen = await sb.run(['doctor'], { env: env() });
      assert.equal(seen.status, 0, seen.stdout);
      const agentsLine = seen.stdout.split('\n')[4];
      assert.match(agentsLine, /^ok {3}agents {17}.*\breviewer\b/, 'the engine lists the linked agent');
      assert.match(agentsLine, /\bfixer\b/);
    } finally {
      fs.rmSync(path.dirname(personal), { recursive: true, force: true });
      fs.rmSync(personalAgents(sb), { force: true });
    }
  });

  test('session, credential and gateway failures each give their FAIL line', async () => {
    const sb = newSandbox();
    const notInstalled = line('ok', 'opencode cache', `not downloaded yet (v${PINNED} fetches on first run)`);
    const surface = line('ok', 'default surface', 'terminal UI (no GUI installed)');
    const openWork = path.join(sb.home, 'Applications', 'OpenWork.app', 'Contents', 'MacOS', 'OpenWork');
    const steps = [
      {
        name: 'nothing at all',
        env: {},
        stdout: line('FAIL', 'session', 'not signed in \u2014 run `nuvra-agent login`')
          + line('FAIL', 'credentials', 'no credentials found \u2014 run `nuvra-agent login`') + notInstalled + surface,
      },
      {
        name: 'a key the gateway rejects, no session',
        env: { NUVRA_LLM_API_KEY: 'gw-mallory' },
        stdout: line('FAIL', 'session', 'not signed in \u2014 run `nuvra-agent login`')
          + line('ok', 'credentials', 'from NUVRA_LLM_API_KEY environment variable') + notInstalled + surface
          + line('FAIL', 'gateway', 'gateway rejected the key (401 Unauthorized)'),
      },
      {
        name: 'the auth gate skipped and a good key',
        env: { NUVRA_LLM_API_KEY: 'gw-alice', NUVRA_AGENT_SKIP_AUTH: '1' },
        stdout: line('ok', 'session', 'auth gate skipped (NUVRA_AGENT_SKIP_AUTH set)')
          + line('ok', 'credentials', 'from NUVRA_LLM_API_KEY environment variable') + notInstalled + surface
          + line('ok', 'gateway', GATEWAY_URL),
        ok: true,
      },
      {
        name: 'OpenWork installed',
        gui: true,
        env: { NUVRA_LLM_API_KEY: 'gw-alice', NUVRA_AGENT_SKIP_AUTH: '1' },
        stdout: line('ok', 'session', 'auth gate skipped (NUVRA_AGENT_SKIP_AUTH set)')
          + line('ok', 'credentials', 'from NUVRA_LLM_API_KEY environment variable') + notInstalled
          + line('ok', 'default surface', `OpenWork GUI (${openWork}) \u2014 \`nuvra-agent tui\` for the terminal`)
          + line('ok', 'gateway', GATEWAY_URL),
        ok: true,
      },
      {
        name: 'a session without an e-mail address, and the terminal preferred over OpenWork',
        session: { email: '', authenticated_at: '2099-01-01T00:00:00Z', expires_at: '2099-01-02T03:04:05Z' },
        surface: 'tui',
        env: { NUVRA_LLM_API_KEY: 'gw-alice' },
        stdout: line('ok', 'session', 'signed in, valid until 2099-01-02 03:04')
          + line('ok', 'credentials', 'from NUVRA_LLM_API_KEY environment variable') + notInstalled
          + line('ok', 'default surface', 'terminal UI (installed with --no-gui)')
          + line('ok', 'gateway', GATEWAY_URL),
        ok: true,
      },
      {
        name: 'an expired session',
        session: { email: 'bob@nuvra.example', authenticated_at: '2000-01-01T00:00:00Z', expires_at: '2000-01-02T00:00:00Z' },
        env: { NUVRA_LLM_API_KEY: 'gw-alice' },
        stdout: line('FAIL', 'session', 'not signed in \u2014 run `nuvra-agent login`')
          + line('ok', 'credentials', 'from NUVRA_LLM_API_KEY environment variable') + notInstalled
          + line('ok', 'default surface', 'terminal UI (installed with --no-gui)')
          + line('ok', 'gateway', GATEWAY_URL),
      },
    ];
    for (const s of steps) {
      if (s.session) writeSession(sb, s.session);
      if (s.gui) {
        fs.mkdirSync(path.dirname(openWork), { recursive: true });
        fs.writeFileSync(openWork, '', { mode: 0o755 });
      }
      if (s.surface) {
        fs.mkdirSync(path.join(sb.dataDir, 'config'), { recursive: true });
        fs.writeFileSync(path.join(sb.dataDir, 'config', '.surface'), `${s.surface}\n`);
      }
      const r = await sb.run(['doctor'], { env: env(s.env) });
      assert.equal(r.stdout, s.stdout, s.name);
      assert.equal(r.stderr, s.ok ? '' : FAILED, s.name);
      assert.equal(r.status, s.ok ? 0 : 1, s.name);
    }
    assert.ok(!fs.existsSync(path.join(sb.dataDir, 'opencode')), 'doctor installs no engine');
  });

  test('an engine that lists nothing recognisable, or fails, leaves the status alone', async () => {
    const sb = alice;
    const cases = [
      { script: 'echo "no agents here"\necho "  (indented)"\n', detail: 'could not parse `opencode agent list` output' },
      { script: 'echo "build (primary)"\nexit 4\n', detail: 'could not enumerate (exit status 4)' },
    ];
    for (const c of cases) {
      const r = await sb.run(['doctor'], { env: env(standIn(sb, c.script)) });
      assert.equal(r.status, 0, r.stdout);
      assert.equal(r.stdout.split('\n')[2], line('ok', 'opencode cache', enginePath(sb, 'stand-in')).trimEnd());
      assert.equal(r.stdout.split('\n')[4], line('ok', 'agents', c.detail).trimEnd());
    }
  });

  test('an engine that hangs is killed with its children after 30 seconds', async () => {
    const sb = alice;
    const pidFile = path.join(sb.root, 'helper.pid');
    const started = Date.now();
    const r = await sb.run(['doctor'], {
      env: env(standIn(sb, `sleep 600 &\necho $! > '${pidFile}'\nwait\n`)),
    });
    const took = Date.now() - started;
    assert.equal(r.status, 0, r.stdout);
    assert.equal(r.stdout.split('\n')[4], line('ok', 'agents', 'could not enumerate (timed out after 30s)').trimEnd());
    assert.ok(took >= 30000 && took < 45000, `took ${took} ms`);
    const helper = Number(fs.readFileSync(pidFile, 'utf8'));
    const alive = () => {
      try {
        return !/\) Z /.test(fs.readFileSync(`/proc/${helper}/stat`, 'utf8'));
      } catch {
        return false;
      }
    };
    for (let i = 0; i < 50 && alive(); i += 1) await new Promise((res) => { setTimeout(res, 20); });
    assert.ok(!alive(), 'the engine\'s child was killed as well');
  });
});
