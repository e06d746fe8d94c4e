// Installing the engine when the run does not end the usual way: the engine
// reaches the disk before it takes its final name, an interrupt or a
// termination removes what the installation wrote, and an installation
// removes the partial files of earlier runs that no longer exist.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { launcherPath, Sandbox } from '../support/launcher.mjs';

const PINNED = process.env.NUVRA_ENGINE_VERSION;
const ENV = { NUVRA_AGENT_SKIP_AUTH: '1', NUVRA_LLM_API_KEY: 'test-key' };
const PARTIAL = /^opencode\.\d+\.partial$/;

function versionDir(sb, version) { return path.join(sb.dataDir, 'opencode', version); }
function tempLeftovers(sb) { return fs.readdirSync(sb.root).filter((n) => n.startsWith('opencode-')); }
function listing(dir) { return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []; }

// Starts `command` in the sandbox and resolves to { status, signal, stderr } when it ends.
function start(sb, command, args, env = {}) {
  const child = spawn(command, args, { env: { ...sb.env, ...ENV, ...env }, cwd: sb.root, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal, stderr })));
  return { child, ended };
}

// Resolves once `found()` holds, polling the disk.
async function until(found, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!found()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

// The pid of a process that has ended.
function deadPid() { return spawnSync('true').pid; }

describe('interrupted installation', () => {
  test('the engine is on the disk before it takes its final name, and so is the rename', async () => {
    const sb = new Sandbox();
    try {
      const trace = path.join(sb.root, 'trace');
      const { ended } = start(sb, 'strace', ['-f', '-qq', '--seccomp-bpf', '-o', trace,
        '-e', 'trace=openat,close,fsync,fdatasync,rename,renameat,renameat2', launcherPath, '--version']);
      const r = await ended;
      assert.equal(r.status, 0, r.stderr);
      const dir = versionDir(sb, PINNED);
      const engine = path.join(dir, 'opencode');
      // In call order: which path each sync was for, and each rename.
      const open = new Map();
      const events = [];
      for (const line of fs.readFileSync(trace, 'utf8').split('\n')) {
        let m = line.match(/openat\(AT_FDCWD, "([^"]+)", [^)]*\) = (\d+)$/);
        if (m) { open.set(m[2], m[1]); continue; }
        m = line.match(/close\((\d+)\)\s+= 0/);
        if (m) { open.delete(m[1]); continue; }
        m = line.match(/f(?:data)?sync\((\d+)\)\s+= 0/);
        if (m) { events.push(`sync ${open.get(m[1])}`); continue; }
        m = line.match(/rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]+)", (?:AT_FDCWD, )?"([^"]+)"/);
        if (m) events.push(`rename ${m[1]} ${m[2]}`);
      }
      const renamed = events.findIndex((e) => e.startsWith('rename ') && e.endsWith(` ${engine}`));
      assert.ok(renamed >= 0, `no rename onto the engine in ${JSON.stringify(events)}`);
      const partial = events[renamed].split(' ')[1];
      assert.match(path.basename(partial), PARTIAL);
      assert.ok(events.indexOf(`sync ${partial}`) >= 0 && events.indexOf(`sync ${partial}`) < renamed,
        `the engine was not synced before the rename: ${JSON.stringify(events)}`);
      assert.ok(events.indexOf(`sync ${dir}`) > renamed,
        `its folder was not synced after the rename: ${JSON.stringify(events)}`);
    } finally {
      sb.cleanup();
    }
  });

  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    test(`${signal} during the installation leaves neither the partial engine nor the archive copy`, async () => {
      const sb = new Sandbox();
      try {
        const dir = versionDir(sb, PINNED);
        const { child, ended } = start(sb, launcherPath, ['--version']);
        await until(() => listing(dir).some((n) => PARTIAL.test(n)), 'the partial engine');
        child.kill(signal);
        const r = await ended;
        assert.equal(r.signal, signal, `the launcher ends by the signal: ${JSON.stringify(r)}`);
        assert.deepEqual(listing(dir), [], 'no partial engine is left');
        assert.deepEqual(tempLeftovers(sb), [], 'no archive copy is left');
      } finally {
        sb.cleanup();
      }
    });
  }

  test("an installation removes the partial files of runs that no longer exist, and only those", async () => {
    const sb = new Sandbox();
    try {
      const dead = deadPid();
      const live = process.pid;
      const planted = {
        [PINNED]: [`opencode.${dead}.partial`, `opencode.${live}.partial`],
        '0.0.1': [`opencode.${dead}.partial`, 'notes.partial'],
      };
      for (const [version, names] of Object.entries(planted)) {
        fs.mkdirSync(versionDir(sb, version), { recursive: true });
        for (const name of names) fs.writeFileSync(path.join(versionDir(sb, version), name), 'half an engine');
      }
      const { ended } = start(sb, launcherPath, ['--version']);
      const r = await ended;
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(listing(versionDir(sb, PINNED)), ['opencode', `opencode.${live}.partial`]);
      assert.deepEqual(listing(versionDir(sb, '0.0.1')), ['notes.partial']);
    } finally {
      sb.cleanup();
    }
  });
});
