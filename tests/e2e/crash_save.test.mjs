// A bridge killed (SIGKILL) while it saves a refreshed token record: the
// stored record is always one whole record, and the temporary file the killed
// save left (a whole record of tokens) does not outlive the next save or a
// logout. Whether a kill lands inside the save's short window is chance, so
// the rounds go on until a few did (bounded); the removal itself is also shown
// on a leftover planted the way a killed save leaves it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LiveBridge, dataDir, runBridge, serverHome, writeTokenRecord } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { signal, within } from './lib/wait.mjs';

const serverId = 'demo';
// Rounds with a kill; the loop ends early once enough kills landed inside a
// save (a temporary file was left).
const maxRounds = 200;
const wantedCaught = 5;
// Large tokens make the save's write take long enough to be hit, with the
// whole record still under the 256 KiB the store reads back.
const tokenBytes = 240 * 1024;

const temporaries = (authDir) => readdirSync(authDir).filter((n) => n.startsWith('.record-'));

// A token endpoint answering each refresh with a new large token (its number
// in the token's first characters), and an MCP endpoint answering any message.
async function startServer(t) {
  let issued = 0;
  const hooks = { onTokenSent: null };
  const server = await startRawServer(t, (req, res) => {
    if (req.url === '/token') {
      issued += 1;
      const body = JSON.stringify({
        access_token: `tok-${issued}-${'a'.repeat(tokenBytes)}`,
        token_type: 'Bearer',
        expires_in: 3600,
        refresh_token: `refresh-${issued}`,
      });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(body, () => hooks.onTokenSent?.());
      return;
    }
    const message = JSON.parse(req.body || '{}');
    if (message.id === undefined) {
      res.writeHead(202).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: {} }));
  });
  return { server, hooks, issued: () => issued };
}

// Stores the current tokens again with an expired access token, so that the
// next message refreshes.
function expire(h, server) {
  const record = JSON.parse(readFileSync(h.recordFile, 'utf8'));
  writeTokenRecord(h.home, serverId, {
    access_token: record.access_token,
    refresh_token: record.refresh_token,
    expires_at: Math.floor(Date.now() / 1000) - 10,
    token_endpoint: `http://127.0.0.1:${server.port}/token`,
    client_id: 'c',
    resource: server.url,
  });
}

// One round: a bridge sends a message, refreshes, and is killed with SIGKILL
// once the token reply is out and its temporary file appears (or, when that
// was missed, once the new record is in place, or after 2 s).
async function killDuringSave(t, { h, server, hooks, authDir }, round) {
  expire(h, server);
  const bridge = new LiveBridge([serverId], { home: h.home });
  t.after(() => bridge.kill());
  const killed = signal();
  const stored = statSync(h.recordFile).ino;
  const replaced = () => existsSync(h.recordFile) && statSync(h.recordFile).ino !== stored;
  hooks.onTokenSent = () => {
    const deadline = Date.now() + 2000;
    const poll = () => {
      if (temporaries(authDir).length > 0 || replaced() || Date.now() >= deadline || bridge.child.exitCode !== null) {
        bridge.kill();
        killed.resolve();
      } else {
        setImmediate(poll);
      }
    };
    poll();
  };
  bridge.send(`{"jsonrpc":"2.0","id":${round},"method":"tools/list"}`);
  await within(killed.promise, 30000, `round ${round}: the refresh`);
  await bridge.exited;
  hooks.onTokenSent = null;
}

// Checks the stored record is one whole record of a token the server issued.
function assertWholeRecord(h, issued, round) {
  const text = readFileSync(h.recordFile, 'utf8');
  let record;
  assert.doesNotThrow(() => { record = JSON.parse(text); }, `round ${round}: the record is not whole JSON (${text.length} bytes)`);
  // The seeded record (tok-0) stays until a refresh is saved.
  const match = /^tok-(\d+)(?:-(a*))?$/.exec(record.access_token);
  assert.ok(match, `round ${round}: unexpected access token ${String(record.access_token).slice(0, 40)}`);
  assert.ok(Number(match[1]) === 0 || (Number(match[1]) <= issued && match[2]?.length === tokenBytes), `round ${round}`);
  assert.equal(record.refresh_token, `refresh-${match[1]}`, `round ${round}: the refresh token of another reply`);
}

test('kill -9 during refresh saves: whole records, and no temporary outlives the next save', async (t) => {
  const { server, hooks, issued } = await startServer(t);
  const h = serverHome(t, { id: serverId, url: server.url, token: { access_token: 'tok-0', refresh_token: 'refresh-0' } });
  const authDir = join(dataDir(h.home), 'auth');
  const setup = { h, server, hooks, authDir };

  let caught = 0;
  let rounds = 0;
  for (; rounds < maxRounds && caught < wantedCaught; rounds += 1) {
    await killDuringSave(t, setup, rounds);

    assertWholeRecord(h, issued(), rounds);
    const left = temporaries(authDir);
    if (left.length === 0) continue;
    caught += 1;
    // What the killed save left is (part of) a record, which is why it must go.
    assert.match(readFileSync(join(authDir, left[0]), 'utf8'), /^(|\{"access_token":"tok-.*)$/s);

    // The next save, by a bridge that finishes its refresh, removes it.
    expire(h, server);
    const next = new LiveBridge([serverId], { home: h.home });
    t.after(() => next.kill());
    next.send(`{"jsonrpc":"2.0","id":"next-${rounds}","method":"tools/list"}`);
    assert.match(await next.stdoutLines.next(), new RegExp(`"id":"next-${rounds}"`));
    assert.deepEqual(temporaries(authDir), [], `round ${rounds}: after the next save`);
    assertWholeRecord(h, issued(), rounds);
    next.kill();
    await next.exited;
  }
  // On a busy machine the window may be missed every time; the planted
  // leftovers below show the removal whatever happens here.
  t.diagnostic(`${caught} of ${rounds} kills landed inside a save`);
});

test('a leftover of a killed save goes with the next save, and another with a logout', async (t) => {
  const { server } = await startServer(t);
  const h = serverHome(t, { id: serverId, url: server.url, token: { access_token: 'tok-0', refresh_token: 'refresh-0' } });
  const authDir = join(dataDir(h.home), 'auth');
  // What a save killed before its rename leaves: a private file holding a
  // whole record (of this server or any other).
  const plant = (name) => writeFileSync(join(authDir, name), readFileSync(h.recordFile), { mode: 0o600 });
  plant('.record-Kd3x9Q');
  plant('.record-a0B1c2');

  expire(h, server);
  const bridge = new LiveBridge([serverId], { home: h.home });
  t.after(() => bridge.kill());
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
  assert.match(await bridge.stdoutLines.next(), /"id":1/);
  assert.match(readFileSync(h.recordFile, 'utf8'), /"access_token":"tok-1-/, 'the refresh was saved');
  assert.deepEqual(temporaries(authDir), []);

  plant('.record-Zz9Yy8');
  const logout = await runBridge(['logout', serverId], { home: h.home });
  assert.equal(logout.code, 0, logout.stderr);
  assert.deepEqual(temporaries(authDir), []);
  assert.equal(existsSync(h.recordFile), false);
});

test('logout removes what a killed save left', async (t) => {
  const { server, hooks } = await startServer(t);
  const h = serverHome(t, { id: serverId, url: server.url, token: { access_token: 'tok-0', refresh_token: 'refresh-0' } });
  const authDir = join(dataDir(h.home), 'auth');
  const setup = { h, server, hooks, authDir };

  for (let round = 0; round < maxRounds && temporaries(authDir).length === 0; round += 1) {
    await killDuringSave(t, setup, round);
  }
  if (temporaries(authDir).length === 0) {
    t.diagnostic('no kill landed inside a save; the planted leftover above stands in');
    return;
  }

  // The revocation endpoint is unknown, so logout only forgets.
  const logout = await runBridge(['logout', serverId], { home: h.home });
  assert.equal(logout.code, 0, logout.stderr);
  assert.deepEqual(temporaries(authDir), []);
  assert.equal(existsSync(h.recordFile), false);
});
