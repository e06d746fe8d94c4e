// Runs the built launcher in a sandbox of its own: a fresh HOME, XDG folders
// inside it, and only the environment a test hands it. Runs are asynchronous
// so that servers living in the test process keep answering meanwhile.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const launcherPath = process.env.NUVRA_AGENT_BIN;
if (!launcherPath) throw new Error('NUVRA_AGENT_BIN is not set: run the end-to-end tests through ctest');

export class Sandbox {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvra-e2e-'));
    this.home = path.join(this.root, 'home');
    fs.mkdirSync(this.home);
    this.env = {
      PATH: process.env.PATH,
      HOME: this.home,
      TMPDIR: this.root,
      LANG: 'C.UTF-8',
      TZ: 'UTC',
    };
  }

  // Per-user roots as the launcher computes them on Linux.
  get configDir() { return path.join(this.env.XDG_CONFIG_HOME || path.join(this.home, '.config'), 'nuvra-agent'); }
  get dataDir() { return path.join(this.env.XDG_DATA_HOME || path.join(this.home, '.local', 'share'), 'nuvra-agent'); }

  // Resolves to { status, signal, stdout, stderr, pid } once the launcher ends.
  // `program` runs another copy of the launcher (or a name found through PATH);
  // `uid` and `gid` run it as another user (the tests may run as root).
  run(args, { env = {}, input, timeoutMs = 120000, onStderr, cwd, program = launcherPath, uid, gid } = {}) {
    return new Promise((resolve, reject) => {
      const child = spawn(program, args, {
        env: { ...this.env, ...env },
        cwd: cwd ?? this.root,
        stdio: ['pipe', 'pipe', 'pipe'],
        ...(uid === undefined ? {} : { uid, gid }),
      });
      let stdout = '';
      let stderr = '';
      child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
      child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; onStderr?.(d, child); });
      const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      child.on('error', reject);
      child.on('close', (status, signal) => {
        clearTimeout(timer);
        resolve({ status, signal, stdout, stderr, pid: child.pid });
      });
      child.stdin.on('error', () => {});
      if (input !== undefined) child.stdin.end(input);
      else child.stdin.end();
    });
  }

  cleanup() { fs.rmSync(this.root, { recursive: true, force: true }); }
}
