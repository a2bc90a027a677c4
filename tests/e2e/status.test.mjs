// `status` through the real executable, with no D-Bus session: records live in
// the legacy file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { bridgeEnv, homeWithServer } from './lib/bridge.mjs';

const bridge = process.env.QUORVEL_BRIDGE;
const serverId = 'srv';

function runBridge(home, args) {
  return spawnSync(bridge, args, { env: bridgeEnv(home), encoding: 'utf8', timeout: 60_000 });
}

function record(fields = {}) {
  return JSON.stringify({
    access_token: 'at',
    refresh_token: null,
    expires_at: 0,
    token_endpoint: 'https://auth.example.test/token',
    client_id: 'client',
    resource: 'http://127.0.0.1:9/mcp',
    ...fields,
  });
}

function assertStatus(result, authorized) {
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, `{"authorized":${authorized}}\n`);
  assert.equal(result.stderr, '');
}

test('nothing stored: not authorized', (t) => {
  const { home } = homeWithServer(t, serverId);
  assertStatus(runBridge(home, ['status', serverId]), false);
});

test('a stored record counts whatever its expiry, and stays where it is', (t) => {
  const { home, recordFile } = homeWithServer(t, serverId);
  for (const expires_at of [0, null, 4102444800]) {
    writeFileSync(recordFile, record({ expires_at }));
    assertStatus(runBridge(home, ['status', serverId]), true);
    assert.equal(readFileSync(recordFile, 'utf8'), record({ expires_at }));
  }
});

test('a record the program cannot read counts as none', (t) => {
  const { home, recordFile } = homeWithServer(t, serverId);
  const broken = [
    'not json',
    '',
    record().replace(',"resource":"http://127.0.0.1:9/mcp"', ''),
    record().replace('"expires_at":0', '"expires_at":-1'),
    record().replace('"access_token":"at"', '"access_token":"at","access_token":"at"'),
    `${record()} trailing`,
  ];
  for (const text of broken) {
    writeFileSync(recordFile, text);
    assertStatus(runBridge(home, ['status', serverId]), false);
  }
  writeFileSync(recordFile, Buffer.from(record({ access_token: 'caf\u00e9' }), 'latin1'));
  assertStatus(runBridge(home, ['status', serverId]), false);
});

test('logout forgets the record file', (t) => {
  const { home, recordFile } = homeWithServer(t, serverId);
  writeFileSync(recordFile, record());
  const out = runBridge(home, ['logout', serverId]);
  assert.equal(out.status, 0);
  assert.equal(out.stderr, `quorvel-bridge: logged out of \`${serverId}\`\n`);
  assert.equal(existsSync(recordFile), false);
  assertStatus(runBridge(home, ['status', serverId]), false);
  const again = runBridge(home, ['logout', serverId]);
  assert.equal(again.stderr, `quorvel-bridge: \`${serverId}\` had no session\n`);
});
