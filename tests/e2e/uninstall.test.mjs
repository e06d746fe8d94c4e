// `uninstall`: the listing, the confirmations typed on a terminal, the
// conversation-history question, what is removed and what is kept, a run
// through sudo, and links that lead out of the launcher's directories.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { Sandbox, launcherPath } from '../support/launcher.mjs';
import { runInPty } from '../support/pty.mjs';

const HINT = 'drag /Applications/OpenWork.app to the Trash (re-run with sudo to remove it automatically)';
const NOT_REMOVED = "\nIt will NOT remove your conversation history (opencode's session data),\n"
  + 'which may be shared with a personal opencode install. --remove-sessions deletes it.\n';
const ASKED_LATER = '\nYou will be asked separately about your conversation history.\n';
const PROCEED = '\nProceed? [y/N] ';
const DELETE = 'Delete it? [y/N] ';

// A launcher installed the way users have it, in a home of `home`: private
// configuration, data with an engine, the engine's history (1536 bytes), a
// copy of the launcher to remove, and OpenWork when asked for.
function install(sb, { home = sb.home, gui = false, history = true } = {}) {
  const dirs = {
    config: path.join(home, '.config', 'nuvra-agent'),
    data: path.join(home, '.local', 'share', 'nuvra-agent'),
    history: path.join(home, '.local', 'share', 'opencode'),
    bin: path.join(sb.root, 'bin', 'nuvra-agent'),
    gui: path.join(home, 'Applications', 'OpenWork.app', 'Contents', 'MacOS', 'OpenWork'),
  };
  const put = (file, content, mode = 0o644) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content, { mode });
  };
  put(path.join(dirs.config, 'credentials.json'), '{"llm_api_key": "gw-secret"}', 0o600);
  put(path.join(dirs.config, 'session.json'), '{}', 0o600);
  put(path.join(dirs.data, 'opencode', '1.18.30', 'opencode'), '#!/bin/sh\n', 0o755);
  put(path.join(dirs.data, 'config', 'opencode', 'config.json'), '{}');
  if (history) {
    put(path.join(dirs.history, 'storage', 'session', 'a.json'), 'x'.repeat(1000));
    put(path.join(dirs.history, 'log', 'b.log'), 'y'.repeat(536));
  }
  if (gui) put(dirs.gui, '#!/bin/sh\n', 0o755);
  if (!fs.existsSync(dirs.bin)) {
    fs.mkdirSync(path.dirname(dirs.bin), { recursive: true });
    fs.copyFileSync(launcherPath, dirs.bin);
    fs.chmodSync(dirs.bin, 0o755);
  }
  return dirs;
}

function listing(dirs, { gui = false } = {}) {
  return 'This will remove nuvra-agent:\n'
    + `  config (credentials + session):  ${dirs.config}\n`
    + `  data (opencode, config + your MCP servers): ${dirs.data}\n`
    + (gui ? `  OpenWork GUI:                     ${dirs.gui}\n` : '')
    + `  binary:                           ${dirs.bin}\n`;
}

const exists = (p) => fs.existsSync(p);

// Types each answer once the output shows its prompt for the time in order.
function answering(steps) {
  let done = 0;
  return (out, send) => {
    if (done >= steps.length) return;
    const [prompt, answer] = steps[done];
    const shown = out.split(prompt).length - 1;
    const before = steps.slice(0, done).filter(([p]) => p === prompt).length;
    if (shown > before) {
      done += 1;
      send(answer);
    }
  };
}

describe('uninstall', () => {
  test('without a terminal and without -y it lists, refuses, and removes nothing', async () => {
    const sb = new Sandbox();
    try {
      const dirs = install(sb, { gui: true });
      const r = await sb.run(['uninstall'], { program: dirs.bin });
      assert.equal(r.status, 1);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, listing(dirs, { gui: true }) + NOT_REMOVED
        + 'nuvra-agent: refusing to uninstall without confirmation \u2014 re-run with -y\n');
      for (const p of Object.values(dirs)) assert.ok(exists(p), `${p} is still there`);
    } finally {
      sb.cleanup();
    }
  });

  test('-y with OpenWork installed removes everything but the history, without asking', async () => {
    const sb = new Sandbox();
    try {
      const dirs = install(sb, { gui: true });
      const r = await sb.run(['uninstall', '-y', 'ignored', '--remove-sessions'], { program: dirs.bin });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stderr, listing(dirs, { gui: true }) + NOT_REMOVED
        + `removed ${dirs.config}\nremoved ${dirs.data}\nremoved OpenWork GUI\nremoved ${dirs.bin}\n`
        + `\nKept your conversation history in ${dirs.history}.\n\nnuvra-agent uninstalled.\n`);
      for (const p of [dirs.config, dirs.data, dirs.bin, path.join(sb.home, 'Applications', 'OpenWork.app')])
        assert.ok(!exists(p), `${p} is removed`);
      assert.ok(exists(path.join(dirs.history, 'storage', 'session', 'a.json')), 'the history stays');
    } finally {
      sb.cleanup();
    }
  });

  test('bad options end with status 2 before anything happens; -h with status 0', async () => {
    const sb = new Sandbox();
    try {
      const dirs = install(sb, { gui: true });
      const usage = 'Usage of uninstall:\n'
        + '  -remove-sessions\n    \talso delete the conversation history, without asking\n'
        + '  -y\tskip the confirmation prompts (keeps the conversation history)\n';
      const bad = await sb.run(['uninstall', '--nope'], { program: dirs.bin });
      assert.equal(bad.status, 2);
      assert.equal(bad.stderr, `flag provided but not defined: -nope\n${usage}`);
      const help = await sb.run(['uninstall', '-h'], { program: dirs.bin });
      assert.equal(help.status, 0);
      assert.equal(help.stderr, usage);
      for (const p of Object.values(dirs)) assert.ok(exists(p), `${p} is still there`);
    } finally {
      sb.cleanup();
    }
  });

  describe('on a terminal', () => {
    const cases = [
      {
        name: 'n at the confirmation aborts',
        gui: true, answers: [[PROCEED, 'n\r']], aborted: true,
      },
      {
        name: 'end of input at the confirmation aborts',
        gui: true, answers: [[PROCEED, '\x04']], aborted: true,
      },
      {
        name: 'an empty answer at the confirmation aborts',
        gui: true, answers: [[PROCEED, '\r']], aborted: true,
      },
      {
        name: 'with OpenWork, " YES " proceeds and an empty answer keeps the history',
        gui: true, answers: [[PROCEED, ' YES \r'], [DELETE, '\r']], asked: true, historyRemoved: false,
      },
      {
        name: 'with OpenWork, y then Y removes the history too',
        gui: true, answers: [[PROCEED, 'y\r'], [DELETE, 'Y\r']], asked: true, historyRemoved: true,
      },
      {
        name: 'with OpenWork, yes then no keeps the history',
        gui: true, answers: [[PROCEED, 'yes\r'], [DELETE, 'no\r']], asked: true, historyRemoved: false,
      },
      {
        name: 'without OpenWork nobody asks about the history, which stays',
        gui: false, answers: [[PROCEED, 'y\r']], asked: false, historyRemoved: false,
      },
      {
        name: '--remove-sessions lists the history with its size under the one confirmation',
        gui: true, options: ['--remove-sessions'], answers: [[PROCEED, 'y\r']], asked: false, historyRemoved: true,
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const sb = new Sandbox();
        try {
          const dirs = install(sb, { gui: c.gui });
          const r = await runInPty(sb, ['uninstall', ...(c.options ?? [])], {
            program: dirs.bin, onOutput: answering(c.answers),
          });
          const out = r.output;
          assert.equal(r.status, 0, out);
          let head = listing(dirs, { gui: c.gui });
          if (c.options) head += `  conversation history:             ${dirs.history} (1.5 KB)\n`;
          else head += c.gui ? ASKED_LATER : NOT_REMOVED;
          assert.ok(out.startsWith(head + PROCEED), out);
          if (c.aborted) {
            assert.ok(out.endsWith('Aborted.\n'), out);
            for (const p of Object.values(dirs)) assert.ok(exists(p), `${p} is still there`);
            return;
          }
          const question = '\nAlso delete your conversation history? It is 1.5 KB in\n'
            + `${dirs.history}\nA personal opencode install on this computer shares it and would lose its history too.\n`
            + DELETE;
          assert.equal(out.includes(question), c.asked, out);
          assert.equal(out.split(DELETE).length - 1, c.asked ? 1 : 0, out);
          assert.equal(exists(dirs.history), !c.historyRemoved);
          assert.equal(out.includes(`removed ${dirs.history}\n`), c.historyRemoved, out);
          const kept = `\nKept your conversation history in ${dirs.history}.\n`;
          assert.equal(out.includes(kept), !c.historyRemoved, out);
          assert.ok(out.endsWith('\nnuvra-agent uninstalled.\n'), out);
          for (const p of [dirs.config, dirs.data, dirs.bin]) assert.ok(!exists(p), `${p} is removed`);
        } finally {
          sb.cleanup();
        }
      });
    }
  });

  test('a launcher found through PATH removes itself, not a file of its name in the working directory', async () => {
    const sb = new Sandbox();
    try {
      const dirs = install(sb, { history: false });
      const work = path.join(sb.root, 'work');
      fs.mkdirSync(work);
      const decoy = path.join(work, 'nuvra-agent');
      fs.writeFileSync(decoy, 'not the launcher');
      const r = await sb.run(['uninstall', '-y'], {
        program: 'nuvra-agent', cwd: work, env: { PATH: `${path.dirname(dirs.bin)}:${process.env.PATH}` },
      });
      assert.equal(r.status, 0, r.stderr);
      // No history: no history lines at all, and nothing kept.
      assert.equal(r.stderr, listing(dirs)
        + `removed ${dirs.config}\nremoved ${dirs.data}\nremoved ${dirs.bin}\n\nnuvra-agent uninstalled.\n`);
      assert.ok(!exists(dirs.bin));
      assert.equal(fs.readFileSync(decoy, 'utf8'), 'not the launcher');
    } finally {
      sb.cleanup();
    }
  });

  test('links inside the data directory go, what they point at stays', async () => {
    const sb = new Sandbox();
    try {
      const dirs = install(sb);
      const outside = path.join(sb.root, 'personal');
      fs.mkdirSync(path.join(outside, 'agents'), { recursive: true });
      fs.writeFileSync(path.join(outside, 'agents', 'mine.md'), 'my agent');
      fs.writeFileSync(path.join(outside, 'notes.txt'), 'my notes');
      fs.symlinkSync(path.join(outside, 'agents'), path.join(dirs.data, 'config', 'opencode', 'agents'));
      fs.symlinkSync(path.join(outside, 'notes.txt'), path.join(dirs.data, 'notes.txt'));
      fs.symlinkSync(outside, path.join(dirs.config, 'personal'));

      const r = await sb.run(['uninstall', '-y'], { program: dirs.bin });
      assert.equal(r.status, 0, r.stderr);
      assert.ok(!exists(dirs.data) && !exists(dirs.config));
      assert.equal(fs.readFileSync(path.join(outside, 'agents', 'mine.md'), 'utf8'), 'my agent');
      assert.equal(fs.readFileSync(path.join(outside, 'notes.txt'), 'utf8'), 'my notes');
    } finally {
      sb.cleanup();
    }
  });

  test('a directory that cannot be removed is named at the end, after everything else was tried', async () => {
    const sb = new Sandbox();
    try {
      const dirs = install(sb);
      // A configuration root that is a file: its nuvra-agent folder cannot be reached.
      const blocked = path.join(sb.root, 'config-file');
      fs.writeFileSync(blocked, '');
      const config = path.join(blocked, 'nuvra-agent');
      const r = await sb.run(['uninstall', '-y'], { program: dirs.bin, env: { XDG_CONFIG_HOME: blocked } });
      assert.equal(r.status, 1);
      assert.equal(r.stderr, listing({ ...dirs, config }) + NOT_REMOVED
        + `removed ${dirs.data}\nremoved ${dirs.bin}\n`
        + `nuvra-agent: some items could not be removed:\n  ${config}: lstat ${config}: not a directory\n`);
      assert.ok(!exists(dirs.data) && !exists(dirs.bin));
      assert.ok(exists(dirs.history));
    } finally {
      sb.cleanup();
    }
  });

  test('what cannot be removed is reported; only the launcher\'s directories fail the command', async (t) => {
    // An immutable file resists even root.
    const pin = (file, on) => execFileSync('chattr', [on ? '+i' : '-i', file], { stdio: 'ignore' });
    const sb = new Sandbox();
    const pinned = [];
    try {
      const dirs = install(sb, { gui: true });
      const systemGUI = path.join(sb.root, 'Applications', 'OpenWork.app', 'Contents', 'MacOS', 'OpenWork');
      fs.mkdirSync(path.dirname(systemGUI), { recursive: true });
      fs.writeFileSync(systemGUI, '');
      try {
        pin(systemGUI, true);
      } catch {
        return t.skip('no immutable files here');
      }
      pinned.push(systemGUI);
      const stuck = await sb.run(['uninstall', '-y'], { program: dirs.bin });
      assert.equal(stuck.status, 0, stuck.stderr);
      assert.equal(stuck.stderr, listing({ ...dirs, gui: systemGUI }, { gui: true }) + NOT_REMOVED
        + `removed ${dirs.config}\nremoved ${dirs.data}\n`
        + `could not remove OpenWork automatically (remove ${systemGUI}: operation not permitted) \u2014 ${HINT}\n`
        + `removed ${dirs.bin}\n\nKept your conversation history in ${dirs.history}.\n\nnuvra-agent uninstalled.\n`);
      assert.ok(exists(dirs.gui), 'the later bundle is not tried');

      pin(systemGUI, false);
      pinned.pop();
      fs.rmSync(path.join(sb.root, 'Applications'), { recursive: true });
      const again = install(sb, { gui: true });
      const dataGUI = path.join(again.data, 'gui', 'OpenWork.app', 'Contents', 'MacOS', 'OpenWork');
      fs.mkdirSync(path.dirname(dataGUI), { recursive: true });
      fs.writeFileSync(dataGUI, '');
      pin(dataGUI, true);
      pinned.push(dataGUI);
      const partly = await sb.run(['uninstall', '-y'], { program: again.bin });
      assert.equal(partly.status, 1);
      assert.equal(partly.stderr, listing({ ...again, gui: dataGUI }, { gui: true }) + NOT_REMOVED
        + `removed ${again.config}\n`
        + `OpenWork is still installed at ${dataGUI} \u2014 ${HINT}\n`
        + `removed ${again.bin}\n`
        + `nuvra-agent: some items could not be removed:\n  ${again.data}: remove ${dataGUI}: operation not permitted\n`);
      assert.ok(!exists(again.gui) && !exists(again.config) && !exists(again.bin));
    } finally {
      for (const file of pinned) pin(file, false);
      sb.cleanup();
    }
  });

  test('run as root through sudo, it removes the invoking user\'s directories', async (t) => {
    if (process.getuid() !== 0) return t.skip('needs root');
    const user = `nuvra-e2e-${process.pid}`;
    try {
      execFileSync('useradd', ['-m', user]);
    } catch (err) {
      return t.skip(`cannot add a user: ${err.message}`);
    }
    const sb = new Sandbox();
    try {
      const userHome = execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5];
      assert.notEqual(userHome, sb.home);
      const theirs = install(sb, { home: userHome, gui: true });
      const roots = install(sb, { home: sb.home, gui: true });
      const r = await sb.run(['uninstall', '-y'], { program: theirs.bin, env: { SUDO_USER: user } });
      assert.equal(r.status, 0, r.stderr);
      assert.ok(r.stderr.startsWith(listing(theirs, { gui: true })), r.stderr);
      assert.ok(r.stderr.includes(`\nKept your conversation history in ${theirs.history}.\n`), r.stderr);
      for (const p of [theirs.config, theirs.data, path.join(userHome, 'Applications', 'OpenWork.app')])
        assert.ok(!exists(p), `${p} is removed`);
      for (const p of [roots.config, roots.data, roots.gui, roots.history])
        assert.ok(exists(p), `${p} under the invoking root's HOME stays`);
    } finally {
      sb.cleanup();
      execFileSync('userdel', ['-r', user], { stdio: 'ignore' });
    }
  });
});
