// The sign-in screen on a terminal: colours, the QR code, the spinner and its
// erasure, and Ctrl-C.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startDeviceService } from '../support/device_service.mjs';
import { startKeyService } from '../support/key_service.mjs';
import { Sandbox } from '../support/launcher.mjs';
import { runInPty } from '../support/pty.mjs';
import { decodeHalfBlocks, qrLines } from '../support/qr_decode.mjs';

const ESC = '\u001b';
const ACCENT = `${ESC}[38;2;120;160;179m`;
const RESET = `${ESC}[0m`;
const FRAMES = ['\u280B', '\u2819', '\u2839', '\u2838', '\u283C', '\u2834', '\u2826', '\u2827', '\u2807', '\u280F'];
const WAITING = 'Waiting for you to sign in\u2026';

let keys;
before(async () => { keys = await startKeyService(); });
after(async () => { await keys?.close(); });

function envFor(idp, extra = {}) {
  return {
    SSL_CERT_FILE: idp.caFile,
    NUVRA_AGENT_AUTH_ISSUER: idp.issuer,
    NUVRA_AGENT_BROKER_URL: keys.url,
    NUVRA_AGENT_OPEN_BROWSER: '0',
    TERM: 'xterm-256color',
    ...extra,
  };
}

// The spinner's frames as drawn, in order.
function spinnerFrames(output, styled) {
  const re = styled
    ? new RegExp(`\\r  ${ACCENT.replace('[', '\\[')}(.)${RESET.replace('[', '\\[')} ${ESC}\\[2m${WAITING}${ESC}\\[0m `, 'g')
    : new RegExp(`\\r  (.) ${WAITING} `, 'g');
  return [...output.matchAll(re)].map((m) => m[1]);
}

test('a sign-in on a terminal: styled screen, scannable QR code, animated spinner', async () => {
  const idp = await startDeviceService();
  const sb = new Sandbox();
  try {
    const r = await runInPty(sb, ['login'], {
      env: envFor(idp),
      // Approve once a few frames went by, as a user scanning the code would.
      onOutput: (out) => { if (spinnerFrames(out, true).length >= 3) idp.approve(); },
    });
    assert.equal(r.status, 0, r.output);
    const out = r.output;
    assert.ok(out.startsWith(`\n  ${ESC}[1m${ACCENT}nuvra-agent${RESET}${RESET}\n`
      + `  ${ESC}[2mSign in with Microsoft Entra \u2014 scan the code or open the link.${RESET}\n\n`), out);
    const lines = qrLines(out);
    assert.ok(lines.length > 10, out);
    assert.equal(decodeHalfBlocks(lines), idp.link);
    assert.ok(out.includes(`${lines.at(-1)}\n\n  ${ACCENT}${idp.link}${RESET}\n\n`), 'the link follows the code; no code line');

    const frames = spinnerFrames(out, true);
    assert.ok(frames.length >= 3);
    assert.deepEqual(frames, frames.map((_, i) => FRAMES[i % 10]));
    assert.match(out, new RegExp(`\\r${ESC}\\[KSigned in as dev@nuvra\\.example \u2014 valid until \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\\n$`));
  } finally {
    sb.cleanup();
    await idp.close();
  }
});

test('NO_COLOR drops the colours but keeps the QR code and the animation; the code line shows', async () => {
  const idp = await startDeviceService({ complete: false });
  const sb = new Sandbox();
  try {
    const r = await runInPty(sb, ['login'], {
      env: envFor(idp, { NO_COLOR: '1' }),
      onOutput: (out) => { if (spinnerFrames(out, false).length >= 2) idp.approve(); },
    });
    assert.equal(r.status, 0, r.output);
    const out = r.output;
    // The only escape sequences left are the spinner's erasures.
    assert.equal(out.replaceAll(`\r${ESC}[K`, '').includes(ESC), false, out);
    assert.ok(out.startsWith('\n  nuvra-agent\n  Sign in with Microsoft Entra \u2014 scan the code or open the link.\n\n'), out);
    assert.equal(decodeHalfBlocks(qrLines(out)), idp.link);
    assert.ok(out.includes(`\n  ${idp.link}\n  code: WXYZ-1234\n\n`), out);
    const frames = spinnerFrames(out, false);
    assert.deepEqual(frames, frames.map((_, i) => FRAMES[i % 10]));
    assert.ok(frames.length >= 2);
  } finally {
    sb.cleanup();
    await idp.close();
  }
});

test('Ctrl-C while the spinner runs erases its line and cancels the sign-in', async () => {
  const idp = await startDeviceService();
  const sb = new Sandbox();
  try {
    let typed = false;
    const r = await runInPty(sb, ['login'], {
      env: envFor(idp),
      onOutput: (out, send) => {
        if (!typed && spinnerFrames(out, true).length >= 1) {
          typed = true;
          send('\u0003');
        }
      },
    });
    assert.equal(r.status, 1, r.output);
    // The terminal itself echoes the keystroke as "^C".
    const out = r.output.replace('^C', '');
    assert.ok(out.endsWith(`${WAITING}${RESET} \r${ESC}[Knuvra-agent: context canceled\n`), JSON.stringify(out.slice(-200)));
    assert.ok(!fs.existsSync(path.join(sb.configDir, 'session.json')));
    assert.ok(!fs.existsSync(path.join(sb.configDir, 'credentials.json')));
  } finally {
    sb.cleanup();
    await idp.close();
  }
});
