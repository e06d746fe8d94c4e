// The hidden `_set-surface` command and the file it keeps.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startDeviceService } from '../support/device_service.mjs';
import { startKeyService } from '../support/key_service.mjs';
import { Sandbox } from '../support/launcher.mjs';

test('_set-surface writes, clears and refuses', async () => {
  const sb = new Sandbox();
  try {
    const file = path.join(sb.dataDir, 'config', '.surface');
    const steps = [
      { args: ['GUI'], status: 0, file: 'gui\n' },
      { args: ['tui'], status: 0, file: 'tui\n' },
      { args: [' gui'], status: 1, stderr: 'nuvra-agent: unknown surface " gui" (want tui, gui or auto)\n', file: 'tui\n' },
      { args: [], status: 1, stderr: 'nuvra-agent: usage: nuvra-agent _set-surface tui|gui|auto\n', file: 'tui\n' },
      { args: ['gui', 'tui'], status: 1, stderr: 'nuvra-agent: usage: nuvra-agent _set-surface tui|gui|auto\n', file: 'tui\n' },
      { args: ['Auto'], status: 0, file: null },
      { args: ['auto'], status: 0, file: null },
    ];
    for (const s of steps) {
      const r = await sb.run(['_set-surface', ...s.args]);
      const label = JSON.stringify(s.args);
      assert.equal(r.status, s.status, `${label}: ${r.stderr}`);
      assert.equal(r.stderr, s.stderr ?? '', label);
      assert.equal(r.stdout, '', label);
      if (s.file === null) assert.ok(!fs.existsSync(file), label);
      else {
        assert.equal(fs.readFileSync(file, 'utf8'), s.file, label);
        assert.equal(fs.statSync(file).mode & 0o777, 0o644, label);
      }
    }
  } finally {
    sb.cleanup();
  }
});

test('the browser opens at sign-in unless the terminal UI is preferred', async () => {
  const idp = await startDeviceService();
  const keys = await startKeyService();
  const sb = new Sandbox();
  try {
    idp.approve();
    // An opener that records what it was given.
    const bin = path.join(sb.root, 'bin');
    fs.mkdirSync(bin);
    const mark = path.join(sb.root, 'opened');
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$#:$1" > '${mark}'\n`, { mode: 0o755 });
    const env = {
      PATH: `${bin}:${process.env.PATH}`,
      SSL_CERT_FILE: idp.caFile,
      NUVRA_AGENT_AUTH_ISSUER: idp.issuer,
      NUVRA_AGENT_BROKER_URL: keys.url,
    };

    let r = await sb.run(['login'], { env });
    assert.equal(r.status, 0, r.stderr);
    assert.ok(r.stderr.includes(`\n  ${idp.link}\n  (opened in your browser)\n\n`), r.stderr);
    for (let i = 0; i < 100 && !fs.existsSync(mark); i++) await new Promise((done) => setTimeout(done, 20));
    assert.equal(fs.readFileSync(mark, 'utf8'), `1:${idp.link}\n`);

    fs.rmSync(mark);
    assert.equal((await sb.run(['_set-surface', 'tui'])).status, 0);
    r = await sb.run(['login'], { env });
    assert.equal(r.status, 0, r.stderr);
    assert.ok(r.stderr.includes(`\n  ${idp.link}\n\n  Waiting`), r.stderr);
    assert.ok(!r.stderr.includes('opened in your browser'));
    await new Promise((done) => setTimeout(done, 200));
    assert.ok(!fs.existsSync(mark));
  } finally {
    sb.cleanup();
    await keys.close();
    await idp.close();
  }
});
