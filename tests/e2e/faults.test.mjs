// Injected faults: a full disk, a read-only data folder, and a SIGKILL in the
// middle of an engine installation and of a credential write. Each run that
// meets the fault fails cleanly; the next run works, nothing stored before is
// lost and nothing the failed run wrote is left behind.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { launcherPath, Sandbox } from '../support/launcher.mjs';

const PINNED = process.env.NUVRA_ENGINE_VERSION;
const PARTIAL = /^opencode\.\d+\.partial$/;
// The stored key, not the environment's, is what these launches use.
const LAUNCH_ENV = { NUVRA_AGENT_SKIP_AUTH: '1' };

function versionDir(sb, version) { return path.join(sb.dataDir, 'opencode', version); }
function listing(dir) { return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []; }
function tempLeftovers(sb) { return listing(sb.env.TMPDIR).filter((n) => n.startsWith('opencode-')); }
function storedKey(sb) {
  const file = path.join(sb.configDir, 'credentials.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).llm_api_key : undefined;
}
function configLeftovers(sb) { return listing(sb.configDir).filter((n) => n.includes('.tmp-')); }
function sh(command) { return spawnSync('sh', ['-c', command], { encoding: 'utf8' }); }

async function until(found, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!found()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

// Starts a command in the sandbox; `ended` resolves to { status, signal, stdout, stderr }.
function start(sb, command, args, env = {}) {
  const child = spawn(command, args, { env: { ...sb.env, ...env }, cwd: sb.root, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr })));
  return { child, ended };
}

// The launcher started directly, or under a file-size limit with SIGXFSZ
// ignored, so that a write past the limit fails the way a full disk does.
function runLauncher(sb, args, { env = {}, fileSizeLimit } = {}) {
  if (fileSizeLimit === undefined) return start(sb, launcherPath, args, env).ended;
  return start(sb, 'sh', ['-c', 'trap "" XFSZ; exec prlimit --fsize="$0" -- "$@"', String(fileSizeLimit), launcherPath,
    ...args], env).ended;
}

// Storage that runs out: a small tmpfs when the machine lets the test mount
// one, else a file-size limit. `fill` leaves no room at all; `grow` gives
// room for the engine.
function smallDisk(root) {
  const mountPoint = path.join(root, 'disk');
  fs.mkdirSync(mountPoint);
  const mounted = process.getuid?.() === 0 && sh(`mount -t tmpfs -o size=64m tmpfs '${mountPoint}'`).status === 0;
  if (!mounted) {
    return {
      dir: mountPoint,
      limit: { fill: 0, small: 20_000_000, grown: undefined },
      fill() {}, empty() {}, grow() {}, release() {},
    };
  }
  const filler = path.join(mountPoint, 'filler');
  return {
    dir: mountPoint,
    limit: {},
    fill() { sh(`dd if=/dev/zero of='${filler}' bs=1M 2>/dev/null`); },
    empty() { fs.rmSync(filler, { force: true }); },
    grow() { assert.equal(sh(`mount -o remount,size=512m '${mountPoint}'`).status, 0); },
    release() { sh(`umount '${mountPoint}'`); },
  };
}

// A folder made read-only: a read-only bind mount, else the immutable flag.
function makeReadOnly(dir) {
  if (process.getuid?.() !== 0) return undefined;
  if (sh(`mount --bind '${dir}' '${dir}' && mount -o remount,bind,ro '${dir}'`).status === 0) {
    return () => sh(`umount '${dir}'`);
  }
  sh(`umount '${dir}' 2>/dev/null`);
  if (sh(`chattr +i '${dir}'`).status === 0) return () => sh(`chattr -i '${dir}'`);
  return undefined;
}

describe('faults', () => {
  test('a full disk fails a credential write and an installation cleanly; with room the next run works', async () => {
    const sb = new Sandbox();
    const disk = smallDisk(sb.root);
    try {
      sb.home = path.join(disk.dir, 'home');
      sb.env.HOME = sb.home;
      sb.env.TMPDIR = path.join(disk.dir, 'tmp');
      fs.mkdirSync(sb.home);
      fs.mkdirSync(sb.env.TMPDIR);
      let r = await runLauncher(sb, ['login', '--key', 'sk-before']);
      assert.equal(r.status, 0, r.stderr);
      assert.equal(storedKey(sb), 'sk-before');

      disk.fill();
      r = await runLauncher(sb, ['login', '--key', 'sk-lost'], { fileSizeLimit: disk.limit.fill });
      assert.equal(r.status, 1, 'a full disk fails the write');
      assert.match(r.stderr, /^nuvra-agent: write credentials: .*(no space left on device|file too large)\n$/);
      assert.equal(storedKey(sb), 'sk-before', 'the stored key survives');
      assert.deepEqual(configLeftovers(sb), []);
      disk.empty();

      r = await runLauncher(sb, ['--version'], { env: LAUNCH_ENV, fileSizeLimit: disk.limit.small });
      assert.equal(r.status, 1, r.stderr);
      assert.match(r.stderr, /(no space left on device|file too large)\n$/);
      assert.deepEqual(listing(versionDir(sb, PINNED)), [], 'no partial engine is left');
      assert.deepEqual(tempLeftovers(sb), [], 'no archive copy is left');

      disk.grow();
      r = await runLauncher(sb, ['--version'], { env: LAUNCH_ENV, fileSizeLimit: disk.limit.grown });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `${PINNED}\n`);
      assert.deepEqual(listing(versionDir(sb, PINNED)), ['opencode']);
      assert.deepEqual(tempLeftovers(sb), []);
      assert.equal(storedKey(sb), 'sk-before');
    } finally {
      disk.release();
      sb.cleanup();
    }
  });

  test('a read-only data folder stops an installation cleanly; a warm launch needs no writes', async (t) => {
    const sb = new Sandbox();
    const env = { ...LAUNCH_ENV, NUVRA_LLM_API_KEY: 'test-key' };
    let writable;
    try {
      fs.mkdirSync(sb.dataDir, { recursive: true });
      writable = makeReadOnly(sb.dataDir);
      if (!writable) {
        t.skip('neither a read-only mount nor the immutable flag is available here');
        return;
      }
      let r = await runLauncher(sb, ['--version'], { env });
      assert.equal(r.status, 1);
      assert.match(r.stderr, new RegExp(`^nuvra-agent: installing bundled opencode v${PINNED}\\.\\.\\.\\n` +
        `nuvra-agent: mkdir ${sb.dataDir}/opencode: (read-only file system|operation not permitted)\\n$`));
      assert.deepEqual(listing(sb.dataDir), []);
      assert.deepEqual(tempLeftovers(sb), []);
      writable();

      r = await runLauncher(sb, ['--version'], { env });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `${PINNED}\n`);

      writable = makeReadOnly(sb.dataDir);
      r = await runLauncher(sb, ['--version'], { env });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `${PINNED}\n`);
    } finally {
      writable?.();
      sb.cleanup();
    }
  });

  test('SIGKILL during the installation: the next run installs, and removes what the killed one left', async () => {
    const sb = new Sandbox();
    try {
      const dir = versionDir(sb, PINNED);
      const { child, ended } = start(sb, launcherPath, ['--version'], { ...LAUNCH_ENV, NUVRA_LLM_API_KEY: 'test-key' });
      await until(() => listing(dir).some((n) => PARTIAL.test(n)), 'the partial engine');
      child.kill('SIGKILL');
      assert.equal((await ended).signal, 'SIGKILL');
      assert.deepEqual(tempLeftovers(sb), [], 'the archive copy had no name to outlive the process');

      const r = await runLauncher(sb, ['--version'], { env: { ...LAUNCH_ENV, NUVRA_LLM_API_KEY: 'test-key' } });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `${PINNED}\n`);
      assert.deepEqual(listing(dir), ['opencode'], "the killed run's partial engine is gone");
    } finally {
      sb.cleanup();
    }
  });

  test('SIGKILL during a credential write: the stored key survives, launches work, logout leaves nothing', async () => {
    const sb = new Sandbox();
    try {
      let r = await runLauncher(sb, ['login', '--key', 'sk-before']);
      assert.equal(r.status, 0, r.stderr);

      // The write is held at its sync for long enough to kill it there.
      const { child, ended } = start(sb, 'strace', ['-f', '-qq', '-o', '/dev/null', '-e', 'trace=fsync',
        '-e', 'inject=fsync:delay_enter=30000000', launcherPath, 'login', '--key', 'sk-interrupted']);
      await until(() => configLeftovers(sb).length === 1 &&
        fs.statSync(path.join(sb.configDir, configLeftovers(sb)[0])).size > 0, 'the credential write');
      const tracee = fs.readFileSync(`/proc/${child.pid}/task/${child.pid}/children`, 'utf8').trim();
      assert.match(tracee, /^\d+$/);
      process.kill(Number(tracee), 'SIGKILL');
      await ended;
      assert.equal(storedKey(sb), 'sk-before', 'the stored key survives');

      r = await runLauncher(sb, ['--version'], { env: LAUNCH_ENV });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, `${PINNED}\n`);

      r = await runLauncher(sb, ['logout']);
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, 'Signed out \u2014 session and stored credentials removed.\n');
      assert.deepEqual(listing(sb.configDir), [], 'neither the key nor the interrupted copy of it is left');
    } finally {
      sb.cleanup();
    }
  });
});
