// The callback listener of a real `login` run under attack from other local
// processes while the user's browser is late: connections that stay silent,
// that send a byte at a time, that send far more than a request, and redirects
// with forged states. The browser (held at the callback until the attacks are
// done) must still complete the login, no forged redirect may be taken, and
// the stored record must come from the code the browser brought.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { runBridge } from './lib/bridge.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { waitFor } from './lib/wait.mjs';

const kIdleConnections = 70;  // more than the listener watches at once
const kReadLimit = 4096;
const kGiveUpMs = 120000;

// Opens a connection to `port` and writes `pieces` one after the other,
// each once the previous one was flushed; resolves with everything the
// listener answered (the status line first) once it closes the connection,
// or with '' when it closed without answering. A write after the listener
// closed just ends the sending. A connection still open after two minutes is
// given up and counts as not answered.
function exchange(port, pieces) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.setTimeout(kGiveUpMs, () => socket.destroy());
    const received = [];
    let index = 0;
    const sendNext = () => {
      if (index >= pieces.length || socket.destroyed) return;
      socket.write(pieces[index], (error) => {
        if (!error) setImmediate(sendNext);
      });
      index += 1;
    };
    socket.on('connect', sendNext);
    socket.on('data', (d) => received.push(d));
    socket.on('error', (error) => {
      if (error.code === 'EPIPE' || error.code === 'ECONNRESET') return;
      reject(error);
    });
    socket.on('close', () => resolve(Buffer.concat(received).toString('latin1')));
  });
}

const statusOf = (answer) => /^HTTP\/1\.1 (\d{3})/.exec(answer)?.[1];

test('silent, slow, oversized and forged connections never take or delay the login', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const hold = join(h.home, 'browser-hold');
  h.env.SCRIPTED_BROWSER_HOLD = hold;
  // A browser still held when the test fails is let go.
  t.after(() => {
    try { writeFileSync(hold, ''); } catch { /* the home is gone, and the browser's wait is bounded */ }
  });
  const login = runBridge(['login', 'demo'], { home: h.home, env: h.env, timeoutMs: 240000 });

  await waitFor(() => existsSync(`${hold}.callback`), { timeoutMs: 120000, what: 'the browser at the callback' });
  const callback = new URL(readFileSync(`${hold}.callback`, 'utf8'));
  const port = Number(callback.port);
  const state = callback.searchParams.get('state');
  const code = callback.searchParams.get('code');
  assert.ok(state && code, callback.href);

  const idle = [];
  t.after(() => idle.forEach((s) => s.destroy()));
  for (let i = 0; i < kIdleConnections; i += 1) {
    const socket = connect({ host: '127.0.0.1', port });
    socket.on('error', () => {});
    idle.push(socket);
  }
  await Promise.all(idle.map((s) => new Promise((resolve) => {
    if (!s.connecting) resolve();
    else s.once('connect', resolve);
  })));

  const request = (query) => `GET /callback?${query} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  const forged = [
    `code=forged-code&state=forged-state`,
    `code=forged-code`,
    `code=forged-code&state=${state}x`,
    `code=forged-code&state=${state.slice(0, -1)}`,
    `code=forged-code&state=`,
    `state=forged-state&code=forged-code&state=${state}`,
    // An error with the wrong state must not end the login either.
    `error=access_denied&state=forged-state`,
  ];
  const attacks = [
    ...forged.map((query) => ({ name: `forged: ${query}`, pieces: [request(query)] })),
    ...forged.slice(0, 2).map((query) => ({
      name: `a byte at a time: ${query}`,
      pieces: [...request(query)],
    })),
    {
      name: 'more than the read limit',
      pieces: [request(`code=forged-code&state=forged-state&pad=${'A'.repeat(kReadLimit * 16)}`)],
    },
    { name: 'not HTTP at all', pieces: [Buffer.alloc(kReadLimit * 4, 0xff)] },
  ];
  const answers = await Promise.all(attacks.map((a) => exchange(port, a.pieces)));
  attacks.forEach((attack, i) => {
    const status = statusOf(answers[i]);
    assert.notEqual(status, '200', `${attack.name}: ${answers[i].slice(0, 200)}`);
    if (attack.pieces.length === 1 && attack.name.startsWith('forged')) {
      assert.equal(status, '400', `${attack.name}: ${answers[i].slice(0, 200)}`);
    }
  });
  assert.equal(as.count('token'), 0, 'no code was redeemed for a forged redirect');

  // The late browser now brings the real redirect, with the idle connections
  // still open.
  writeFileSync(hold, '');
  const result = await login;
  assert.equal(result.code, 0, result.stderr);
  assert.match(result.stderr, /authorized `demo`/);

  await waitFor(() => h.runs().length > 0, { what: 'the browser log' });
  const [run] = h.runs();
  assert.equal(run.callback, callback.href);
  assert.equal(run.callbackStatus, 200, run.callbackBody);

  const exchanges = as.requests.filter((r) => r.endpoint === 'token');
  assert.equal(exchanges.length, 1);
  assert.equal(exchanges[0].form.code, code, 'the code the browser brought was redeemed');
  assert.equal(exchanges[0].status, 200);
  const record = h.record();
  assert.equal(record.access_token, JSON.parse(exchanges[0].response).access_token);
  assert.ok(await as.findAccessToken(record.access_token));
});
