// Racing for one refresh when the refresh lock file cannot be one (a
// directory in its place): four bridges with an expired record, against an
// authorization server (oidc-provider) that rotates refresh tokens and
// revokes the whole grant when a spent one is replayed. The processes must
// still take turns, through a lock of the user's elsewhere: exactly one
// refresh, every message answered, no browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { changeRecord, echoBurst, loggedIn, refreshes, servingBridge, unusable } from './lib/token_setup.mjs';

const kBridges = 4;
const kBurst = 6;

test('with a directory where the refresh lock belongs, bridges still refresh one at a time', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  // The user's runtime directory, where the stand-in lock goes.
  const runtime = join(h.home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  h.env.XDG_RUNTIME_DIR = runtime;
  const lockFile = `${h.recordFile.slice(0, -'.json'.length)}.refresh-lock`;
  mkdirSync(join(lockFile, 'x'), { recursive: true });

  const bridges = [];
  for (let i = 0; i < kBridges; i += 1) bridges.push(await servingBridge(t, h, mcp));
  changeRecord(h, unusable());
  await Promise.all(bridges.map((bridge, i) => echoBurst(bridge, `b${i}`, kBurst)));

  const made = refreshes(as);
  assert.equal(made.length, 1, `refreshes: ${JSON.stringify(made.map((r) => r.status))}`);
  assert.equal(made[0].status, 200);
  assert.equal(h.runs().length, 1, 'no browser beyond the first login');

  // The stand-in is the user's alone, and nobody warned of a lock that
  // serialises one process only.
  const dir = join(runtime, 'quorvel-bridge');
  assert.equal(statSync(dir).mode & 0o777, 0o700);
  const [stand] = readdirSync(dir);
  assert.match(stand, /^demo\.refresh-lock-[0-9a-f]{16}$/);
  assert.equal(statSync(join(dir, stand)).mode & 0o777, 0o600);
  for (const bridge of bridges) {
    await bridge.close();
    assert.ok(!bridge.stderrLines.ready.some((l) => l.includes('within this process only')), bridge.stderrLines.ready.join('\n'));
  }
});
