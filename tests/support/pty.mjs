// Runs the launcher on a pseudo-terminal (util-linux `script`), so it sees a
// terminal on all three standard streams. Output arrives as the terminal shows
// it; `send` types into the terminal (for instance "\x03", Ctrl-C).
import { spawn } from 'node:child_process';

import { launcherPath } from './launcher.mjs';

function shellQuote(s) { return `'${s.replace(/'/g, `'\\''`)}'`; }

// Resolves to { status, output } once the launcher ends. `onOutput(text, send)`
// sees the whole output so far after every piece. `program` runs another copy
// of the launcher.
export function runInPty(sandbox, args, { env = {}, onOutput, timeoutMs = 60000, program = launcherPath } = {}) {
  return new Promise((resolve, reject) => {
    const command = ['exec', shellQuote(program), ...args].map((a, i) => (i < 2 ? a : shellQuote(a))).join(' ');
    const child = spawn('script', ['-qfec', command, '/dev/null'], {
      env: { ...sandbox.env, ...env },
      cwd: sandbox.root,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let output = '';
    const send = (text) => child.stdin.write(text);
    child.stdout.setEncoding('utf8').on('data', (d) => {
      output += d;
      onOutput?.(output, send);
    });
    child.stderr.resume();
    child.stdin.on('error', () => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      child.stdin.destroy();
      // The terminal turns each "\n" into "\r\n"; give the launcher's own bytes back.
      resolve({ status, output: output.replace(/\r\n/g, '\n') });
    });
  });
}
