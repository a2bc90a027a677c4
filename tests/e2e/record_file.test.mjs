// What stands at the token record's path is checked before it is read: a
// FIFO, a device or a huge file is reported at once, by `status` and by a
// serving bridge, instead of hanging, eating memory or passing for "no
// record". And a serving bridge raises its soft descriptor limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { homeWithServer, LiveBridge, LineQueue, BRIDGE, bridgeEnv } from './lib/bridge.mjs';
import { errorReply } from './lib/relay_setup.mjs';

const serverId = 'srv';
const recordLimit = 256 * 1024;

// Makes each kind of thing at the record's path.
const places = [
  { name: 'a FIFO', make: (file) => spawnSync('mkfifo', [file]), error: 'not a regular file' },
  { name: 'a link to /dev/zero', make: (file) => symlinkSync('/dev/zero', file), error: 'not a regular file' },
  {
    name: 'a 100 MiB file',
    make: (file) => {
      writeFileSync(file, '');
      truncateSync(file, 100 * 1024 * 1024);
    },
    error: `larger than ${recordLimit} bytes`,
  },
  {
    name: 'a file one byte over the limit',
    make: (file) => writeFileSync(file, ' '.repeat(recordLimit + 1)),
    error: `larger than ${recordLimit} bytes`,
  },
];

for (const place of places) {
  test(`status with ${place.name} as the record: refused at once`, (t) => {
    const { home, recordFile } = homeWithServer(t, serverId);
    place.make(recordFile);
    const result = spawnSync(BRIDGE, ['status', serverId], { env: bridgeEnv(home), encoding: 'utf8', timeout: 30_000 });
    assert.equal(result.error, undefined, 'status must not hang');
    assert.equal(result.status, 1, result.stderr);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, `quorvel-bridge: cannot read the token record: ${place.error}\n`);
  });

  test(`a message with ${place.name} as the record gets an error reply, no login`, async (t) => {
    const { home, recordFile } = homeWithServer(t, serverId);
    place.make(recordFile);
    const bridge = new LiveBridge([serverId], { home });
    t.after(() => bridge.kill());
    bridge.send('{"jsonrpc":"2.0","id":3,"method":"tools/list"}');
    const message = `cannot read the token record: ${place.error}`;
    assert.equal(await bridge.stdoutLines.next(), errorReply('3', message));
    assert.deepEqual(bridge.stderrLines.ready.concat(await bridge.stderrLines.take(1 - bridge.stderrLines.ready.length)), [`quorvel-bridge: ${message}`]);
  });
}

test('a record just under the limit is read', (t) => {
  const { home, recordFile } = homeWithServer(t, serverId);
  const record = JSON.stringify({
    access_token: 'a'.repeat(recordLimit - 200),
    refresh_token: null,
    expires_at: null,
    token_endpoint: 'http://127.0.0.1:9/token',
    client_id: 'c',
    resource: 'r',
  });
  assert.ok(record.length <= recordLimit);
  writeFileSync(recordFile, record);
  const result = spawnSync(BRIDGE, ['status', serverId], { env: bridgeEnv(home), encoding: 'utf8', timeout: 30_000 });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, '{"authorized":true}\n');
  assert.equal(readFileSync(recordFile, 'utf8'), record);
});

// The limits of a running process, from /proc: [soft, hard] of open files.
function openFileLimits(pid) {
  const line = readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.replace('Max open files', '').trim().split(/\s+/);
  return [soft, hard];
}

test('a serving bridge raises its soft descriptor limit to the hard one', { skip: process.platform !== 'linux' && 'reads /proc' }, async (t) => {
  const { home, recordFile } = homeWithServer(t, serverId);
  writeFileSync(recordFile, JSON.stringify({
    access_token: 'tok', refresh_token: null, expires_at: null, token_endpoint: 'http://127.0.0.1:9/token', client_id: 'c', resource: 'r',
  }));
  // The shell lowers the soft limit and then becomes the bridge.
  const child = spawn('sh', ['-c', 'ulimit -S -n 64 && exec "$0" "$1"', BRIDGE, serverId], {
    env: bridgeEnv(home),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  t.after(() => child.kill('SIGKILL'));
  const stdout = new LineQueue(child.stdout);
  // An answer (the registered server does not listen) shows the bridge is
  // serving, past its start.
  child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
  assert.match(await stdout.next(), /"id":1/);
  const [, hard] = openFileLimits(process.pid);
  assert.notEqual(hard, '64', 'the test needs a hard limit above 64');
  assert.deepEqual(openFileLimits(child.pid), [hard, hard]);
});
