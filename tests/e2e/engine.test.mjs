// Installing and starting the engine: the pinned release from the archive
// carried in the launcher, other versions from the release download origin
// (a loopback HTTPS server here), the fallback to the pinned engine when a
// download fails, and concurrent first launches.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startHttpsServer } from '../support/https_server.mjs';
import { Sandbox } from '../support/launcher.mjs';
import { GITHUB_DOWNLOAD_PORT } from '../support/ports.mjs';
import { runInPty } from '../support/pty.mjs';
import { testCA } from '../support/tls.mjs';

const PINNED = process.env.NUVRA_ENGINE_VERSION;
const ASSET = process.platform === 'darwin'
  ? `opencode-darwin-${process.arch === 'arm64' ? 'arm64' : 'x64'}.zip`
  : `opencode-linux-${process.arch === 'arm64' ? 'arm64' : 'x64'}.tar.gz`;
const INSTALLING = `nuvra-agent: installing bundled opencode v${PINNED}...\n`;
// The launch pipeline's session gate stays out of the way of these tests.
const ENV = { NUVRA_AGENT_SKIP_AUTH: '1', NUVRA_LLM_API_KEY: 'test-key' };

const downloading = (version) => `nuvra-agent: downloading opencode v${version} (${ASSET})...\n`;
const assetURL = (version) =>
  `https://127.0.0.1:${GITHUB_DOWNLOAD_PORT}/anomalyco/opencode/releases/download/v${version}/${ASSET}`;

// A release asset holding `files` ({ name: [content, mode] }), in this platform's format.
function makeAsset(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvra-asset-'));
  try {
    for (const [name, [content, mode]] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, 'tree', name)), { recursive: true });
      fs.writeFileSync(path.join(dir, 'tree', name), content, { mode });
    }
    const out = path.join(dir, 'asset');
    if (ASSET.endsWith('.zip')) execFileSync('zip', ['-qr', out, '.'], { cwd: path.join(dir, 'tree') });
    else execFileSync('tar', ['-czf', out, '-C', path.join(dir, 'tree'), ...Object.keys(files)]);
    return fs.readFileSync(ASSET.endsWith('.zip') ? `${out}.zip` : out);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Prints its argument vector, so a test sees exactly what the launcher passed.
const STAND_IN = '#!/bin/sh\necho "stand-in argv: $0 $*"\n';
// Incompressible padding makes the download long enough to report progress.
const PADDING = Buffer.from(Array.from({ length: 2_000_000 }, (_, i) => (i * 7919) % 251));

const releases = {
  '9.9.9': { status: 200, body: makeAsset({ opencode: [STAND_IN, 0o755] }) },
  '9.9.8': { status: 200, body: makeAsset({ opencode: [STAND_IN, 0o755], padding: [PADDING, 0o644] }) },
  '4.0.4': { status: 404, body: Buffer.from('Not Found') },
  '5.0.5': { status: 200, body: makeAsset({ OpenCode: [STAND_IN, 0o755], 'bin/opencode-cli': [STAND_IN, 0o755] }) },
};
const requests = [];
let server;

before(async () => {
  server = await startHttpsServer({
    port: GITHUB_DOWNLOAD_PORT,
    handler(req, res) {
      requests.push(req.url);
      const match = req.url.match(/^\/anomalyco\/opencode\/releases\/download\/v([^/]+)\/(.+)$/);
      const release = match && match[2] === ASSET ? releases[match[1]] : undefined;
      if (!release) {
        res.writeHead(404).end('Not Found');
        return;
      }
      res.writeHead(release.status, { 'content-length': release.body.length });
      res.end(release.body);
    },
  });
});
after(() => server?.close());

function versionDir(sb, version) { return path.join(sb.dataDir, 'opencode', version); }
function tempLeftovers(sb) { return fs.readdirSync(sb.root).filter((n) => n.startsWith('opencode-')); }

describe('engine', () => {
  test('the first launch installs the pinned engine from the carried archive, later ones just start it', async () => {
    const sb = new Sandbox();
    try {
      const first = await sb.run(['--version'], { env: ENV });
      assert.equal(first.stderr, INSTALLING, 'first launch: installer output');
      assert.equal(first.status, 0);
      assert.equal(first.stdout, `${PINNED}\n`, 'the real engine reports the pinned version');
      const engine = path.join(versionDir(sb, PINNED), 'opencode');
      assert.equal(fs.statSync(engine).mode & 0o777, 0o755);
      assert.deepEqual(fs.readdirSync(versionDir(sb, PINNED)), ['opencode'], 'no partial file is left');
      assert.deepEqual(tempLeftovers(sb), [], 'no temporary archive is left');

      const second = await sb.run(['--version'], { env: ENV });
      assert.equal(second.stderr, '', 'second launch: nothing from the installer');
      assert.equal(second.stdout, `${PINNED}\n`);

      const help = await sb.run(['run', '--help'], { env: ENV });
      assert.equal(help.status, 0, help.stderr);
      assert.match(help.stderr, /^opencode run \[message\.\.\]$/m, "the engine's own help for run");
    } finally {
      sb.cleanup();
    }
  });

  test('a version override is downloaded once and started with the launcher arguments', async () => {
    const sb = new Sandbox();
    try {
      const env = { ...ENV, NUVRA_AGENT_OPENCODE_VERSION: 'v9.9.9', SSL_CERT_FILE: testCA().caFile };
      const engine = path.join(versionDir(sb, '9.9.9'), 'opencode');
      requests.length = 0;
      const first = await sb.run(['run', '--help'], { env });
      assert.equal(first.stderr, downloading('9.9.9'));
      assert.equal(first.stdout, `stand-in argv: ${engine} run --help\n`);
      assert.equal(first.status, 0);
      assert.deepEqual(requests, [new URL(assetURL('9.9.9')).pathname]);
      assert.deepEqual(fs.readdirSync(versionDir(sb, '9.9.9')), ['opencode']);
      assert.deepEqual(tempLeftovers(sb), [], 'the downloaded archive is removed');
      assert.equal(fs.existsSync(versionDir(sb, PINNED)), false, 'the pinned engine is not installed');

      const second = await sb.run(['x'], { env });
      assert.equal(second.stderr, '');
      assert.equal(second.stdout, `stand-in argv: ${engine} x\n`);
      assert.equal(requests.length, 1, 'an installed version is not fetched again');
    } finally {
      sb.cleanup();
    }
  });

  test('a failed download falls back to the pinned engine, at every launch', async () => {
    const sb = new Sandbox();
    try {
      const cases = [
        ['4.0.4', `download opencode: ${assetURL('4.0.4')} returned 404 Not Found`, INSTALLING],
        ['5.0.5', `extract ${ASSET}: no opencode binary found in archive`, ''],
        ['4.0.4', `download opencode: ${assetURL('4.0.4')} returned 404 Not Found`, ''],
      ];
      for (const [version, error, installing] of cases) {
        const r = await sb.run(['--version'], {
          env: { ...ENV, NUVRA_AGENT_OPENCODE_VERSION: version, SSL_CERT_FILE: testCA().caFile },
        });
        assert.equal(r.stderr, downloading(version) +
          `nuvra-agent: download of opencode v${version} failed (${error}), falling back to bundled v${PINNED}\n` +
          installing, `v${version}`);
        assert.equal(r.stdout, `${PINNED}\n`, `v${version}: the pinned engine runs`);
        assert.equal(r.status, 0);
        assert.deepEqual(fs.readdirSync(versionDir(sb, version)), [], `v${version}: nothing is left behind`);
      }
      assert.deepEqual(tempLeftovers(sb), []);
    } finally {
      sb.cleanup();
    }
  });

  test('two first launches at the same moment both install and start the engine', async () => {
    const sb = new Sandbox();
    try {
      const runs = await Promise.all([sb.run(['--version'], { env: ENV }), sb.run(['--version'], { env: ENV })]);
      for (const r of runs) {
        assert.equal(r.status, 0, r.stderr);
        assert.equal(r.stdout, `${PINNED}\n`);
        assert.ok(r.stderr === INSTALLING || r.stderr === '', `unexpected output: ${JSON.stringify(r.stderr)}`);
      }
      assert.deepEqual(fs.readdirSync(versionDir(sb, PINNED)), ['opencode']);
      const again = await sb.run(['--version'], { env: ENV });
      assert.equal(again.stdout, `${PINNED}\n`);
      assert.equal(again.stderr, '');
    } finally {
      sb.cleanup();
    }
  });

  test('on a terminal the download shows its progress below the message and erases it', async () => {
    const sb = new Sandbox();
    try {
      const env = { ...ENV, NUVRA_AGENT_OPENCODE_VERSION: '9.9.8', SSL_CERT_FILE: testCA().caFile };
      const r = await runInPty(sb, ['x'], { env });
      assert.equal(r.status, 0, r.output);
      const engine = path.join(versionDir(sb, '9.9.8'), 'opencode');
      assert.match(r.output, new RegExp(
        `^${escape(downloading('9.9.8'))}` +
        '(\\r\\x1b\\[K\\d+\\.\\d MB / \\d+\\.\\d MB  \\d+\\.\\d MB/s)+' +
        `\\r\\x1b\\[K${escape(`stand-in argv: ${engine} x\n`)}$`));
    } finally {
      sb.cleanup();
    }
  });
});

function escape(text) { return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }
