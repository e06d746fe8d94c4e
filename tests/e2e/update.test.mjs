// The update command against a loopback release server: the manifest check,
// the confirmation, releases signed by the real minisign tool with the key the
// loopback launcher trusts, and the launcher replacing its own file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { Sandbox, launcherPath } from '../support/launcher.mjs';
import { startReleaseServer } from '../support/release_server.mjs';

const CURRENT = process.env.NUVRA_VERSION;
const NEXT = process.env.NUVRA_NEXT_VERSION;
const NEXT_BIN = process.env.NUVRA_AGENT_NEXT_BIN;
const PRODUCT_BIN = process.env.NUVRA_AGENT_PRODUCT_BIN;
const SECRET_KEY = path.join(process.env.NUVRA_TEST_RELEASE_KEY_DIR, 'minisign.key');
const RELEASE_SCRIPT = fileURLToPath(new URL('../../scripts/release', import.meta.url));
const PACKAGE = 'nuvra-agent-linux-x64.tar.gz';
const RETRY = (n) => `nuvra-agent: release files don't match yet (a deploy may be in progress) \u2014 retrying (${n}/5)\u2026\n`;

let sb;
let server;
let releases;

// A release folder made by scripts/release from `bin`, announcing `version`;
// made once per name, as packing a launcher takes seconds.
function release(name, bin, version) {
  const dir = path.join(releases, name);
  if (fs.existsSync(path.join(dir, 'release.json'))) return dir;
  execFileSync(RELEASE_SCRIPT, ['--version', version, '--platform', 'linux-x64', bin, SECRET_KEY, dir], { stdio: 'pipe' });
  return dir;
}

// A release folder whose package holds `bytes` as they are, listed and signed
// as scripts/release would: what a broken build pipeline might publish.
function releaseOf(name, bytes, version) {
  const dir = path.join(releases, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, PACKAGE), bytes);
  execFileSync('sh', ['-c', `sha256sum ${PACKAGE} > SHA256SUMS`], { cwd: dir });
  execFileSync('minisign', ['-S', '-s', SECRET_KEY, '-m', path.join(dir, 'SHA256SUMS')], { stdio: 'pipe' });
  fs.writeFileSync(path.join(dir, 'release.json'), JSON.stringify({ version }));
  return dir;
}

// Only a manifest: enough for everything up to the download.
function manifestOnly(name, version) {
  const dir = path.join(releases, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'release.json'), JSON.stringify({ version }));
  return dir;
}

// A copy of the loopback launcher in a folder of its own, to be replaced.
function installCopy(name) {
  const bin = path.join(sb.root, name, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const exe = path.join(bin, 'nuvra-agent');
  fs.copyFileSync(launcherPath, exe);
  fs.chmodSync(exe, 0o755);
  return exe;
}

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const updateDirs = () => fs.readdirSync(sb.root).filter((n) => n.startsWith('nuvra-agent-update-'));

function run(args, options = {}) {
  return sb.run(args, { ...options, env: { NUVRA_AGENT_BASE_URL: `${server.url}/`, SSL_CERT_FILE: server.caFile, ...options.env } });
}

before(async () => {
  sb = new Sandbox();
  releases = path.join(sb.root, 'releases');
  server = await startReleaseServer({ dir: manifestOnly('empty', '') });
});
after(async () => {
  await server?.close();
  sb.cleanup();
});

describe('update --check', () => {
  test('a newer release: one line on standard output and status 10', async () => {
    server.dir = manifestOnly('newer', NEXT);
    for (const args of [['--check'], ['--check', '--force'], ['-check=true', '-yes']]) {
      const r = await run(['update', ...args]);
      assert.deepEqual([r.status, r.stdout, r.stderr], [10, `update available: v${CURRENT} -> v${NEXT}\n`, ''], args.join(' '));
    }
  });

  test('an equal or older release is up to date', async () => {
    for (const version of [CURRENT, '0.2.53', 'dev']) {
      server.dir = manifestOnly(`as-${version}`, version);
      for (const args of [['--check'], []]) {
        const r = await run(['update', ...args]);
        assert.deepEqual([r.status, r.stdout, r.stderr], [0, `nuvra-agent is up to date (v${CURRENT}).\n`, ''], version);
      }
    }
  });

  test('an unreachable release server fails with the address in use', async () => {
    const gone = await startReleaseServer({ dir: releases });
    await gone.close();
    const r = await sb.run(['update', '--check'], { env: { NUVRA_AGENT_BASE_URL: `${gone.url}//` } });
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, new RegExp(`^nuvra-agent: check for updates \\(${gone.url}\\): Get "${gone.url}/release.json": .+\n$`));
  });
});

describe('confirmation', () => {
  test('only y or yes in any case goes ahead', async () => {
    // Listed and signed, but the package itself is missing: a yes ends at its download.
    const dir = release('no-package', NEXT_BIN, NEXT);
    fs.rmSync(path.join(dir, PACKAGE));
    server.dir = dir;
    const prompt = `Update nuvra-agent v${CURRENT} -> v${NEXT} from ${server.url}? [y/N] `;
    for (const input of ['y\n', 'Y\n', 'yes please\n', '  YES\n']) {
      const r = await run(['update'], { input });
      assert.equal(r.stdout, prompt, JSON.stringify(input));
      assert.equal(r.stderr, `Downloading nuvra-agent v${NEXT}...\nnuvra-agent: ${server.url}/${PACKAGE} returned 404 Not Found\n`);
      assert.equal(r.status, 1);
    }
    const fetched = server.requests.length;
    for (const input of ['n\n', 'ye\n', 'yep\n', '\n', '', ' \n y\n']) {
      const r = await run(['update'], { input });
      assert.deepEqual([r.status, r.stdout, r.stderr], [0, `${prompt}Cancelled.\n`, ''], JSON.stringify(input));
    }
    // A word that is no flag ends the flags: --check after it counts for nothing.
    const r = await run(['update', 'extra', '--check'], { input: 'n\n' });
    assert.deepEqual([r.status, r.stdout], [0, `${prompt}Cancelled.\n`]);
    assert.deepEqual(server.requests.slice(fetched).filter((p) => p !== '/release.json'), []);
    assert.deepEqual(updateDirs(), []);
  });
});

describe('installing', () => {
  test('the launcher replaces itself with the next release', async () => {
    const exe = installCopy('round-trip');
    server.dir = release('next', NEXT_BIN, NEXT);
    const r = await sb.run(['update', '--yes'], { program: exe, env: { NUVRA_AGENT_BASE_URL: server.url, SSL_CERT_FILE: server.caFile } });
    assert.deepEqual([r.status, r.stdout, r.stderr], [0, '', `Downloading nuvra-agent v${NEXT}...\nUpdated nuvra-agent to v${NEXT}.\n`]);
    assert.equal(digest(exe), digest(NEXT_BIN));
    assert.equal(fs.statSync(exe).mode & 0o777, 0o755);
    assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['nuvra-agent']);
    assert.deepEqual(updateDirs(), []);
    const v = await sb.run(['version'], { program: exe });
    assert.match(v.stdout, new RegExp(`^nuvra-agent ${NEXT.replaceAll('.', '\\.')} \\(`));
  });

  test('--force --yes reinstalls an equal version without asking', async () => {
    const exe = installCopy('reinstall');
    fs.chmodSync(exe, 0o750);
    server.dir = release('same', launcherPath, CURRENT);
    const r = await run(['update', '--force', '--yes'], { program: exe });
    assert.deepEqual([r.status, r.stdout, r.stderr], [0, '', `Downloading nuvra-agent v${CURRENT}...\nUpdated nuvra-agent to v${CURRENT}.\n`]);
    assert.equal(fs.statSync(exe).mode & 0o777, 0o750);
  });

  test('through a symbolic link the real file is replaced and the link kept', async () => {
    const real = installCopy('linked');
    const link = path.join(sb.root, 'linked', 'on-path');
    fs.symlinkSync(real, link);
    server.dir = release('next', NEXT_BIN, NEXT);
    const r = await run(['update', '--yes'], { program: link });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(fs.readlinkSync(link), real);
    assert.equal(digest(real), digest(NEXT_BIN));
  });

  test('a package without the executable leaves the old one running and nothing behind', async () => {
    const stage = path.join(sb.root, 'stage');
    fs.mkdirSync(stage, { recursive: true });
    fs.writeFileSync(path.join(stage, 'nuvra-agent'), '#!/bin/sh\necho not a launcher\n', { mode: 0o755 });
    const tar = (entry) => execFileSync('tar', ['-C', stage, '-czf', '-', '--transform', `s|.*|${entry}|`, 'nuvra-agent']);
    const cases = [
      ['nested', tar('bin/nuvra-agent'), 'apply update: no nuvra-agent at the root of the package'],
      ['plain', fs.readFileSync(path.join(stage, 'nuvra-agent')), `apply update: ${PACKAGE} is not gzip-compressed`],
    ];
    for (const [name, bytes, message] of cases) {
      const exe = installCopy(`broken-${name}`);
      const before = digest(exe);
      server.dir = releaseOf(`broken-${name}`, bytes, NEXT);
      const r = await run(['update', '--yes'], { program: exe });
      assert.deepEqual([r.status, r.stderr], [1, `Downloading nuvra-agent v${NEXT}...\nnuvra-agent: ${message}\n`], name);
      assert.equal(digest(exe), before, name);
      assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['nuvra-agent'], name);
      assert.deepEqual(updateDirs(), [], name);
      const v = await sb.run(['version'], { program: exe });
      assert.match(v.stdout, new RegExp(`^nuvra-agent ${CURRENT.replaceAll('.', '\\.')} \\(`), name);
    }
  });

  test('a deploy in progress is waited out with one line per retry', async () => {
    const exe = installCopy('mid-deploy');
    const old = release('same', launcherPath, CURRENT);
    const fresh = release('fresh', NEXT_BIN, NEXT);
    server.dir = fresh;
    // The new manifest and package are up while the old list and signature linger once.
    server.plan.set('/SHA256SUMS', [old, fresh]);
    server.plan.set('/SHA256SUMS.minisig', [old, fresh]);
    const r = await run(['update', '--yes'], { program: exe });
    server.plan.clear();
    assert.deepEqual([r.status, r.stdout], [0, '']);
    assert.equal(r.stderr, `Downloading nuvra-agent v${NEXT}...\n${RETRY(1)}Updated nuvra-agent to v${NEXT}.\n`);
    assert.equal(digest(exe), digest(NEXT_BIN));
  });

  test('a launcher built without a release key refuses before any download', async () => {
    server.dir = release('next', NEXT_BIN, NEXT);
    const check = await run(['update', '--check'], { program: PRODUCT_BIN });
    assert.equal(check.status, 10);
    const fetched = server.requests.length;
    const r = await run(['update', '--yes'], { program: PRODUCT_BIN });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /\nnuvra-agent: decode release public key: .+\n$/);
    assert.deepEqual(server.requests.slice(fetched), ['/release.json']);
  });
});
