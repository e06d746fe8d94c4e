// The launch pipeline end to end: the session gate's sign-in at a real OpenID
// provider, the key service's gateway key, the carried engine installed and
// started with the managed configuration, and the real engine answering
// through the gateway stub, on the command line and in its terminal UI.
// Cases that only look at what the launcher hands over start a stand-in
// engine that records its argument vector and raw environment block.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startOrganisation } from '../../sandbox/organisation.mjs';
import { Sandbox, launcherPath } from '../support/launcher.mjs';
import { GATEWAY_PORT, ISSUER_PORT, SERVICE_PORT } from '../support/ports.mjs';
import { installStandInEngine as installStandIn, STAND_IN_VERSION as STAND_IN } from '../support/stand_in_engine.mjs';
import { testCA } from '../support/tls.mjs';

const PINNED = process.env.NUVRA_ENGINE_VERSION;
const ANSWER = 'The gateway stub answers this launch.';
const MISSING_CREDENTIAL =
  'nuvra-agent: no gateway credential \u2014 run `nuvra-agent login`, or set NUVRA_LLM_API_KEY\n';

let org;
// The sandbox signed in by the first test, reused by the later ones that need
// a session, a stored key and the installed engine.
let signedIn;
const sandboxes = [];
const newSandbox = () => {
  const sb = new Sandbox();
  sandboxes.push(sb);
  return sb;
};

before(async () => {
  org = await startOrganisation({
    ports: { issuer: ISSUER_PORT, service: SERVICE_PORT, gateway: GATEWAY_PORT },
    tls: true,
    answer: ANSWER,
  });
});

after(async () => {
  for (const sb of sandboxes) sb.cleanup();
  await org?.close();
});

// What every launch inherits. The engine, like the launcher, trusts the test
// CA through SSL_CERT_FILE (NODE_EXTRA_CA_CERTS works for it as well); the
// model catalogue it would fetch lives on the internet and only costs a wait.
function launchEnv(extra = {}) {
  return {
    SSL_CERT_FILE: testCA().caFile,
    NUVRA_AGENT_OPEN_BROWSER: '0',
    OPENCODE_DISABLE_MODELS_FETCH: '1',
    ...extra,
  };
}

// Approves at the provider as `account` once the screen shows the sign-in link.
function approveWhenShown(account, approvals) {
  let seen = '';
  return (chunk) => {
    seen += chunk;
    const m = seen.match(/\n {2}(https:\/\/\S+\/device\?user_code=\S+)\n/);
    if (m && approvals.length === 0) approvals.push(org.approve(m[1], { account }));
  };
}

const readJSON = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const chatRequests = (from) => org.gatewayRequests.slice(from).filter((r) => r.path === '/v1/chat/completions');
const mentions = (request, text) => JSON.stringify(request.body?.messages ?? []).includes(text);

function signedInSandbox() {
  assert.ok(signedIn, 'needs the sandbox signed in by the first test');
  return signedIn;
}

function managedEntries(sb, key) {
  return [
    `NUVRA_LLM_API_KEY=${key}`,
    `XDG_CONFIG_HOME=${path.join(sb.dataDir, 'config')}`,
    `OPENCODE_CONFIG=${path.join(sb.dataDir, 'runtime', 'opencode.json')}`,
  ];
}

describe('launch', () => {
  test('without a session the gate signs in, and the real engine answers with the key service\'s key', async () => {
    const sb = newSandbox();
    const approvals = [];
    const from = org.gatewayRequests.length;
    const prompt = 'Which gateway are you using?';
    const r = await sb.run(['run', prompt], { env: launchEnv(), onStderr: approveWhenShown('alice', approvals) });
    assert.equal(approvals.length, 1, `the sign-in screen was shown:\n${r.stderr}`);
    await approvals[0];
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, `${ANSWER}\n`, 'the engine prints the gateway\'s answer');

    const signedLine = r.stderr.indexOf('Signed in as alice@nuvra.example \u2014 valid until ');
    const installing = r.stderr.indexOf(`nuvra-agent: installing bundled opencode v${PINNED}...\n`);
    assert.ok(signedLine > 0, `signed in before the launch:\n${r.stderr}`);
    assert.ok(installing > signedLine, `the engine is installed after the sign-in:\n${r.stderr}`);
    assert.equal(readJSON(path.join(sb.configDir, 'credentials.json')).llm_api_key, 'gw-alice');

    const chats = chatRequests(from);
    assert.ok(chats.length >= 1, 'the engine asked the gateway');
    for (const chat of chats) {
      assert.equal(chat.authorization, 'Bearer gw-alice', 'the key service\'s key is the bearer token');
      assert.equal(chat.body?.model, 'nuvra-code');
    }
    assert.ok(chats.some((c) => mentions(c, prompt)), 'the prompt reached the gateway');
    assert.ok(!r.stdout.includes('gw-alice') && !r.stderr.includes('gw-alice'), 'the key is never shown');
    signedIn = sb;
  });

  test('a valid session starts the engine at once; an expired one signs in again and replaces the key', async () => {
    const sb = signedInSandbox();
    const standIn = installStandIn(sb);
    const keyFetches = org.keyRequests.length;

    const passing = await sb.run(['run', 'x'], { env: launchEnv({ NUVRA_AGENT_OPENCODE_VERSION: STAND_IN }) });
    assert.equal(passing.stderr, '', 'no sign-in and no installation');
    assert.equal(passing.status, 0);
    assert.deepEqual(standIn.take().env.slice(-3), managedEntries(sb, 'gw-alice'), 'the stored key');
    assert.equal(org.keyRequests.length, keyFetches, 'no new key was fetched');

    const sessionFile = path.join(sb.configDir, 'session.json');
    const session = readJSON(sessionFile);
    const past = new Date(Date.now() - 60_000).toISOString();
    fs.writeFileSync(sessionFile, JSON.stringify({ ...session, authenticated_at: past, expires_at: past }, null, 2));

    const approvals = [];
    const from = org.gatewayRequests.length;
    const r = await sb.run(['run', 'Are you there again?'], {
      env: launchEnv(), onStderr: approveWhenShown('bob', approvals),
    });
    assert.equal(approvals.length, 1, `the sign-in screen was shown:\n${r.stderr}`);
    await approvals[0];
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stderr, /\nSigned in as bob@nuvra\.example \u2014 valid until [0-9-]{10} [0-9]{2}:[0-9]{2}\n/);
    assert.ok(!r.stderr.includes('installing'), 'the installed engine is reused');
    assert.equal(r.stdout, `${ANSWER}\n`);
    const chats = chatRequests(from);
    assert.ok(chats.length >= 1);
    assert.deepEqual([...new Set(chats.map((c) => c.authorization))], ['Bearer gw-bob'], 'the new key only');
    assert.ok(Date.parse(readJSON(sessionFile).expires_at) > Date.now() + 23 * 3600 * 1000, 'a new 24-hour session');
    assert.equal(readJSON(path.join(sb.configDir, 'credentials.json')).llm_api_key, 'gw-bob');
  });

  test('the terminal UI starts under a terminal with the managed theme and ends on its quit key', async () => {
    const sb = signedInSandbox();
    const socket = path.join(sb.root, 'tmux.sock');
    const statusFile = path.join(sb.root, 'tui-status');
    const env = { ...sb.env, ...launchEnv(), COLORTERM: 'truecolor' };
    const tmux = (...args) => execFileSync('tmux', ['-S', socket, '-f', '/dev/null', ...args],
      { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    const alive = () => {
      try {
        tmux('has-session', '-t', 'tui');
        return true;
      } catch {
        return false;
      }
    };
    try {
      // No arguments: the no-argument route, which opens the terminal UI here.
      tmux('new-session', '-d', '-x', '120', '-y', '40', '-s', 'tui', '-c', sb.root,
        `'${launcherPath}'; echo $? > '${statusFile}'`);
      let screen = '';
      // Generous: the engine's first draw is slow on a loaded machine.
      for (const deadline = Date.now() + 90_000; Date.now() < deadline; await sleep(250)) {
        screen = tmux('capture-pane', '-p', '-e', '-t', 'tui');
        if (['Nuvra Code', '48;2;18;22;26', '38;2;131;127;196'].every((t) => screen.includes(t))) break;
      }
      assert.ok(screen.includes('Nuvra Code'), `the managed model is shown:\n${screen}`);
      // bgDark (#12161A) as the background and nuvraLilaLight (#837FC4) drawn in 24-bit colour.
      assert.ok(screen.includes('48;2;18;22;26'), `the theme's background:\n${screen}`);
      assert.ok(screen.includes('38;2;131;127;196'), `the theme's secondary colour:\n${screen}`);

      // A UI still settling may swallow the first key: repeat it until the engine ends.
      for (const deadline = Date.now() + 10_000; alive() && Date.now() < deadline; await sleep(1000)) {
        tmux('send-keys', '-t', 'tui', 'C-c');
        for (const pause = Date.now() + 1000; alive() && Date.now() < pause;) await sleep(100);
      }
      assert.equal(alive(), false, 'the engine ended and its terminal closed');
      assert.equal(fs.readFileSync(statusFile, 'utf8'), '0\n', 'the engine ended cleanly');
    } finally {
      try {
        tmux('kill-server');
      } catch {
        // Already gone with its last session.
      }
    }
  });
});

describe('inline key and the engine\'s environment', () => {
  // No session and no stored key: a sign-in would wait for an approval that
  // never comes, so an empty standard error shows that none was asked for.
  let sb;
  let standIn;
  before(() => {
    sb = newSandbox();
    standIn = installStandIn(sb);
  });

  const cases = () => [
    { args: ['tui', '--key', 'K-inline'], env: {}, argv: [], key: 'K-inline' },
    { args: ['run', '--key', '-K-dash', 'hello'], env: {}, argv: ['run', 'hello'], key: '-K-dash' },
    { args: ['--key', 'A', '--key=B', 'run'], env: { NUVRA_LLM_API_KEY: 'E-env' }, argv: ['run'], key: 'B' },
    { args: ['run', 'hi'], env: { NUVRA_LLM_API_KEY: 'E-env' }, argv: ['run', 'hi'], key: 'E-env' },
    { args: ['run', '--key'], env: { NUVRA_LLM_API_KEY: 'E-env' }, argv: ['run', '--key'], key: 'E-env' },
    {
      args: ['run', '-key', 'X', '--KEY', 'Y'], env: { NUVRA_LLM_API_KEY: 'E-env' },
      argv: ['run', '-key', 'X', '--KEY', 'Y'], key: 'E-env',
    },
    // The user's own config home stays, in front of the managed one.
    { args: ['--key', 'K-xdg'], env: { XDG_CONFIG_HOME: path.join(sb.home, 'own-config') }, argv: [], key: 'K-xdg' },
  ];

  test('the engine gets the remaining arguments and the environment with the key and the managed configuration last', async () => {
    for (const c of cases()) {
      const what = `nuvra-agent ${c.args.join(' ')} with ${JSON.stringify(c.env)}`;
      const env = { ...launchEnv(), NUVRA_AGENT_OPENCODE_VERSION: STAND_IN, ...c.env };
      const r = await sb.run(c.args, { env });
      assert.equal(r.stderr, '', `${what}: no sign-in, nothing on standard error`);
      assert.equal(r.status, 0, what);
      const seen = standIn.take();
      assert.ok(seen, `${what}: the engine started`);

      assert.deepEqual(seen.argv, [standIn.engine, ...c.argv], `${what}: argument vector`);
      assert.deepEqual(seen.env.slice(-3), managedEntries(sb, c.key), `${what}: the last three entries`);
      const fromOption = c.key !== c.env.NUVRA_LLM_API_KEY;
      // argv[0] is a temporary path that may contain the key's letters by chance.
      if (fromOption) assert.ok(!seen.argv.slice(1).some((a) => a.includes(c.key)), `${what}: the key is not an argument`);
      // The inherited environment comes first, in its order; an inherited key
      // carries the value the option gave it.
      const inherited = seen.env.slice(0, -3);
      const expected = Object.entries({ ...sb.env, ...env }).map(([k, v]) => `${k}=${k === 'NUVRA_LLM_API_KEY' ? c.key : v}`);
      assert.deepEqual(inherited.filter((e) => expected.includes(e)), expected, `${what}: inherited entries in order`);
    }
  });

  test('without any key and with the gate skipped the launch stops before the engine', async () => {
    for (const args of [['run', 'hi'], ['--key=', 'run', 'hi']]) {
      const r = await sb.run(args, {
        env: { ...launchEnv(), NUVRA_AGENT_OPENCODE_VERSION: STAND_IN, NUVRA_AGENT_SKIP_AUTH: '1' },
      });
      assert.equal(r.stderr, MISSING_CREDENTIAL, args.join(' '));
      assert.equal(r.status, 1);
      assert.equal(r.stdout, '');
      assert.equal(standIn.take(), undefined, 'the engine did not start');
    }
  });
});
