// The desktop GUI commands end to end: `ui` (and `gui`) starting a stand-in
// desktop app with the prepared environment, closing a running copy first and
// offering an update from a loopback release server; the no-argument route;
// and `_remove-gui`. The stand-in app records its argument vector, its raw
// environment block, its parent and its process group, then sleeps until it
// is ended (its sleeper with SIGKILL: a TERM reaching it between fork and exec
// would meet the inherited trap and be lost); every copy started is ended when
// its test ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startHttpsServer } from '../support/https_server.mjs';
import { Sandbox } from '../support/launcher.mjs';
import { installStandInEngine, STAND_IN_VERSION } from '../support/stand_in_engine.mjs';

const LAUNCHING = 'Launching OpenWork\u2026 (use `nuvra-agent tui` for the terminal UI)\n';
const NOT_INSTALLED = 'nuvra-agent: the GUI isn\'t installed \u2014 re-run the installer and choose the GUI, ' +
  'or fetch openwork-macos-x64.dmg from the download site into the gui/ data dir\n';
const CURRENT = '0.2.54';

// The release server answers as `release.mode` says: the current version, a
// newer one, or never (the connection is accepted and left silent).
const release = { mode: 'current', requests: 0 };
let server;
before(async () => {
  server = await startHttpsServer({
    handler(req, res) {
      if (req.url !== '/release.json') {
        res.writeHead(404).end();
        return;
      }
      release.requests++;
      if (release.mode === 'silent') return;
      const version = release.mode === 'newer' ? '0.3.0' : CURRENT;
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ version, openwork: '' }));
    },
  });
});
after(async () => { await server?.close(); });

// Every process still carrying a sandbox's HOME: copies of the app and what
// they started, also a copy that had not yet logged its start when a test
// ended. Passes repeat until one finds nothing, so a child forked behind the
// scan is caught by the next.
function endSandboxProcesses(sb) {
  const mark = `HOME=${sb.home}`;
  for (let found = true; found;) {
    found = false;
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
      try {
        const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
        if (env.includes(mark) && statFields(Number(entry))[0] !== 'Z') {
          process.kill(Number(entry), 'SIGKILL');
          found = true;
        }
      } catch { /* gone meanwhile, or not ours to read */ }
    }
  }
}

const sandboxes = [];
afterEach(() => {
  for (const sb of sandboxes.splice(0)) {
    endSandboxProcesses(sb);
    fs.chmodSync(path.join(sb.root, 'Applications'), 0o755);
    sb.cleanup();
  }
  release.mode = 'current';
});

function newSandbox() {
  const sb = new Sandbox();
  sandboxes.push(sb);
  fs.mkdirSync(path.join(sb.root, 'Applications'));
  fs.mkdirSync(path.join(sb.root, 'app-runs'));
  return sb;
}

// Where the bundles go: the GUI data directory, the system-wide applications
// folder (beside HOME in the loopback build) and the user's own.
function bundle(sb, where) {
  const folders = {
    gui: path.join(sb.dataDir, 'gui'),
    system: path.join(sb.root, 'Applications'),
    user: path.join(sb.home, 'Applications'),
  };
  return path.join(folders[where], 'OpenWork.app');
}

function placeApp(sb, where) {
  const exe = path.join(bundle(sb, where), 'Contents', 'MacOS', 'OpenWork');
  fs.mkdirSync(path.dirname(exe), { recursive: true });
  const runs = path.join(sb.root, 'app-runs');
  fs.writeFileSync(exe, `#!/bin/sh
ppid=$PPID
d='${runs}'/$$
mkdir "$d"
printf '%s\\0' "$0" "$@" > "$d/argv"
cat /proc/$$/environ > "$d/environ"
echo "$ppid" > "$d/ppid"
cut -d')' -f2 /proc/$$/stat | cut -d' ' -f4 > "$d/pgid"
echo "start $$" >> '${runs}/log'
trap 'echo "term $$" >> '"'${runs}/log'"'; kill -9 $! 2>/dev/null; exit 143' TERM
sleep 3600 &
wait
`, { mode: 0o755 });
  return exe;
}

const appLog = (sb) => {
  const file = path.join(sb.root, 'app-runs', 'log');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
};
const startedApps = (sb) => appLog(sb).filter((l) => l.startsWith('start ')).map((l) => Number(l.slice(6)));

// Waits until `count` copies have started and returns the last one's record.
async function awaitApp(sb, count = 1) {
  for (let i = 0; i < 250 && startedApps(sb).length < count; i++) await sleep(20);
  const pids = startedApps(sb);
  assert.equal(pids.length, count, `${count} copies of the app started`);
  const pid = pids.at(-1);
  const d = path.join(sb.root, 'app-runs', String(pid));
  const list = (name) => fs.readFileSync(path.join(d, name), 'utf8').split('\0').slice(0, -1);
  const line = (name) => Number(fs.readFileSync(path.join(d, name), 'utf8').trim());
  return { pid, argv: list('argv'), env: list('environ'), ppid: line('ppid'), pgid: line('pgid') };
}

const statFields = (pid) => fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(')').at(-1).trim().split(' ');
const statField = (pid, n) => Number(statFields(pid)[n]);
// Running: present and not a zombie left for a reaper that may never come.
const alive = (pid) => fs.existsSync(`/proc/${pid}/stat`) && statFields(pid)[0] !== 'Z';

// The process that adopts this test's orphans once their parent has ended.
function orphanReaper() {
  const pid = Number(execFileSync('sh', ['-c', 'sleep 5 >/dev/null 2>&1 & echo $!']).toString().trim());
  const reaper = statField(pid, 1);
  process.kill(pid, 'SIGTERM');
  return reaper;
}

// What every run inherits: a key (so no sign-in), the stand-in engine, and the
// loopback release server.
function runEnv(extra = {}) {
  return {
    SSL_CERT_FILE: server.caFile,
    NUVRA_AGENT_BASE_URL: server.url,
    NUVRA_AGENT_OPENCODE_VERSION: STAND_IN_VERSION,
    NUVRA_LLM_API_KEY: 'K-env',
    ...extra,
  };
}

describe('ui', () => {
  test('starts the app with the prepared environment and ends with status 0 while it runs on', async () => {
    const sb = newSandbox();
    const engine = installStandInEngine(sb);
    const exe = placeApp(sb, 'gui');
    const cwd = path.join(sb.root, 'work');
    fs.mkdirSync(cwd);
    const env = runEnv({ XDG_CONFIG_HOME: path.join(sb.home, 'own-config') });
    const r = await sb.run(['ui', '--key', 'K-inline', '--flag', 'two words'], { env, cwd });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, LAUNCHING);
    assert.equal(r.stdout, '');
    assert.ok(release.requests > 0, 'the update prompt read the manifest');

    const app = await awaitApp(sb);
    assert.ok(alive(app.pid), 'the app lives on after the launcher ended');
    assert.deepEqual(app.argv, [exe, '--flag', 'two words'], 'the inline key is not passed on');
    assert.ok([r.pid, orphanReaper()].includes(app.ppid), `started by the launcher itself (parent ${app.ppid})`);
    assert.equal(app.pgid, statField(process.pid, 2), 'in the launcher\'s process group');

    assert.deepEqual(app.env.slice(-6), [
      'NUVRA_LLM_API_KEY=K-inline',
      `XDG_CONFIG_HOME=${path.join(sb.dataDir, 'config')}`,
      `OPENCODE_CONFIG=${path.join(sb.dataDir, 'runtime', 'opencode.json')}`,
      `OPENWORK_OPENCODE_BIN=${engine.engine}`,
      'OPENWORK_MANAGE_OPENCODE=1',
      `OPENWORK_MANAGED_OPENCODE_CWD=${cwd}`,
    ]);
    const names = app.env.map((e) => e.slice(0, e.indexOf('=')));
    assert.equal(new Set(names).size, names.length, `every name once: ${names}`);
    // The launcher's own entries come first, in their order.
    const own = Object.entries({ ...sb.env, ...env })
      .filter(([k]) => k !== 'NUVRA_LLM_API_KEY' && k !== 'XDG_CONFIG_HOME')
      .map(([k, v]) => `${k}=${v}`);
    assert.deepEqual(app.env.slice(0, -6).filter((e) => own.includes(e)), own);
    assert.equal(engine.take(), undefined, 'the engine itself is not started');
  });

  test('ends a running copy before the new one starts', async () => {
    const sb = newSandbox();
    installStandInEngine(sb);
    placeApp(sb, 'user');
    assert.equal((await sb.run(['gui'], { env: runEnv() })).status, 0);
    const first = await awaitApp(sb, 1);
    const r = await sb.run(['gui', 'second'], { env: runEnv() });
    assert.equal(r.status, 0, r.stderr);
    const second = await awaitApp(sb, 2);
    assert.deepEqual(appLog(sb), [`start ${first.pid}`, `term ${first.pid}`, `start ${second.pid}`]);
    assert.deepEqual(second.argv.slice(1), ['second']);
    assert.ok(!alive(first.pid), 'the first copy ended');
  });

  test('without the app: the message, and no sign-in, engine or configuration', async () => {
    const sb = newSandbox();
    release.mode = 'newer';
    const env = runEnv();
    delete env.NUVRA_LLM_API_KEY;
    delete env.NUVRA_AGENT_OPENCODE_VERSION;
    const r = await sb.run(['ui'], { env });
    assert.equal(r.stderr, NOT_INSTALLED);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    for (const made of [path.join(sb.dataDir, 'opencode'), path.join(sb.dataDir, 'runtime'), sb.configDir])
      assert.ok(!fs.existsSync(made), `${made} was not created`);
  });

  test('a newer release is offered first; unanswered here, the app still starts', async () => {
    const sb = newSandbox();
    installStandInEngine(sb);
    placeApp(sb, 'system');
    release.mode = 'newer';
    const before = release.requests;
    const r = await sb.run(['ui'], { env: runEnv() });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, LAUNCHING);
    assert.ok(release.requests > before, 'the manifest was read');
    await awaitApp(sb);
  });

  test('a release server that never answers holds the start for its time limit only', async () => {
    const sb = newSandbox();
    installStandInEngine(sb);
    placeApp(sb, 'gui');
    release.mode = 'silent';
    const started = Date.now();
    const r = await sb.run(['ui'], { env: runEnv() });
    const took = Date.now() - started;
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, LAUNCHING);
    await awaitApp(sb);
    // About 4 s on the manifest and the 1.5 s pause; far short of a hang.
    assert.ok(took >= 5400 && took < 15000, `took ${took} ms`);
  });
});

describe('the no-argument route', () => {
  const cases = [
    { installed: true, surface: null, want: 'gui' },
    { installed: true, surface: 'gui', want: 'gui' },
    { installed: true, surface: 'tui', want: 'tui' },
    { installed: false, surface: null, want: 'tui' },
    { installed: false, surface: 'gui', want: 'tui' },
    { installed: false, surface: 'tui', want: 'tui' },
  ];
  test('opens the app when installed, unless the terminal UI is preferred', async () => {
    for (const c of cases) {
      const what = JSON.stringify(c);
      const sb = newSandbox();
      const engine = installStandInEngine(sb);
      if (c.installed) placeApp(sb, 'gui');
      if (c.surface) {
        fs.mkdirSync(path.join(sb.dataDir, 'config'), { recursive: true });
        fs.writeFileSync(path.join(sb.dataDir, 'config', '.surface'), `${c.surface}\n`);
      }
      const r = await sb.run([], { env: runEnv() });
      assert.equal(r.status, 0, `${what}: ${r.stderr}`);
      const tui = engine.take();
      if (c.want === 'gui') {
        assert.equal(r.stderr, LAUNCHING, what);
        await awaitApp(sb);
        assert.equal(tui, undefined, what);
      } else {
        assert.deepEqual(tui?.argv, [engine.engine], `${what}: the terminal UI started`);
        assert.equal(startedApps(sb).length, 0, what);
      }
    }
  });
});

describe('_remove-gui', () => {
  test('with the app only in the GUI directory: that directory goes, the applications folders stay', async () => {
    const sb = newSandbox();
    placeApp(sb, 'gui');
    const others = [path.join(sb.root, 'Applications', 'Other.app', 'x'), path.join(sb.home, 'Applications', 'Other.app', 'x')];
    for (const f of others) {
      fs.mkdirSync(path.dirname(f), { recursive: true });
      fs.writeFileSync(f, 'keep');
    }
    const r = await sb.run(['_remove-gui', 'ignored', 'words']);
    assert.equal(r.stderr, 'removed the OpenWork desktop app\n');
    assert.equal(r.status, 0);
    assert.ok(!fs.existsSync(path.join(sb.dataDir, 'gui')));
    for (const f of others) assert.equal(fs.readFileSync(f, 'utf8'), 'keep');
  });

  test('with the app nowhere', async () => {
    const sb = newSandbox();
    fs.mkdirSync(path.join(sb.dataDir, 'gui'), { recursive: true });
    const r = await sb.run(['_remove-gui']);
    assert.equal(r.stderr, 'no desktop app installed\n');
    assert.equal(r.status, 0);
    assert.equal(r.stdout, '');
    assert.ok(fs.existsSync(path.join(sb.dataDir, 'gui')), 'nothing removed');
  });

  test('links inside the GUI directory and a bundle go, the user\'s files they point at stay', async () => {
    const sb = newSandbox();
    placeApp(sb, 'gui');
    placeApp(sb, 'user');
    const mine = path.join(sb.root, 'mine');
    fs.mkdirSync(path.join(mine, 'docs'), { recursive: true });
    fs.writeFileSync(path.join(mine, 'docs', 'notes.txt'), 'mine');
    fs.symlinkSync(path.join(mine, 'docs', 'notes.txt'), path.join(sb.dataDir, 'gui', 'notes'));
    fs.symlinkSync(mine, path.join(bundle(sb, 'gui'), 'Contents', 'Resources'));
    const r = await sb.run(['_remove-gui']);
    assert.equal(r.stderr, 'removed the OpenWork desktop app\n');
    assert.equal(r.status, 0);
    assert.ok(!fs.existsSync(path.join(sb.dataDir, 'gui')));
    assert.ok(!fs.existsSync(bundle(sb, 'user')));
    assert.equal(fs.readFileSync(path.join(mine, 'docs', 'notes.txt'), 'utf8'), 'mine');
  });

  test('a system-wide bundle that cannot be removed: status 1, the GUI directory stays', async () => {
    const sb = newSandbox();
    placeApp(sb, 'gui');
    placeApp(sb, 'system');
    // Root overrides permissions, so as root the launcher runs as nobody over a
    // sandbox it owns, except for the system-wide folder.
    const asRoot = process.getuid() === 0;
    if (asRoot) execFileSync('chown', ['-R', '65534:65534', sb.root]);
    execFileSync('chown', ['-R', `${process.getuid()}:${process.getgid()}`, path.join(sb.root, 'Applications')]);
    fs.chmodSync(path.join(sb.root, 'Applications'), 0o555);
    const r = await sb.run(['_remove-gui'], asRoot ? { uid: 65534, gid: 65534 } : {});
    assert.equal(r.status, 1, r.stderr);
    assert.match(r.stderr, /^nuvra-agent: remove OpenWork: remove \S+: permission denied\n$/);
    assert.ok(fs.existsSync(path.join(bundle(sb, 'gui'), 'Contents', 'MacOS', 'OpenWork')), 'the GUI directory stays');
    assert.ok(fs.existsSync(bundle(sb, 'system')));
  });
});
