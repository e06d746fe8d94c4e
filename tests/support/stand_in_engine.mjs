// A stand-in engine installed as the version STAND_IN_VERSION, so that
// selecting it with NUVRA_AGENT_OPENCODE_VERSION needs no network.
// /proc/<pid>/environ is the block exactly as the launcher passed it to exec:
// order and repeated names included, which the shell's own variables would not show.
import fs from 'node:fs';
import path from 'node:path';

export const STAND_IN_VERSION = 'stand-in';

export function installStandInEngine(sb) {
  const dir = path.join(sb.dataDir, 'opencode', STAND_IN_VERSION);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'opencode'),
    '#!/bin/sh\ndir=$(dirname "$0")\nprintf \'%s\\0\' "$0" "$@" > "$dir/argv"\ncat /proc/$$/environ > "$dir/environ"\n',
    { mode: 0o755 });
  return {
    engine: path.join(dir, 'opencode'),
    // { argv, env } of the last start, or undefined when it did not start.
    take() {
      const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8').split('\0').slice(0, -1);
      if (!fs.existsSync(path.join(dir, 'argv'))) return undefined;
      const seen = { argv: read('argv'), env: read('environ') };
      fs.rmSync(path.join(dir, 'argv'));
      fs.rmSync(path.join(dir, 'environ'));
      return seen;
    },
  };
}
