// What a hostile server or a slow path can make of a login, against the real
// executable: a server that asks for a new scope with every refusal (or an
// absurd one), a redirect that reaches the callback listener in several TCP
// segments, and authorization requests answered with a redirect to another
// origin. One raw server plays the MCP server and the authorization server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { connect } from 'node:net';
import { setTimeout as delay } from 'node:timers/promises';
import { BRIDGE, LiveBridge, bridgeEnv, dataDir, makeHome, runBridge, writeServers } from './lib/bridge.mjs';
import { loginHome } from './lib/login_setup.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { waitFor } from './lib/wait.mjs';

const INSUFFICIENT = 'quorvel-bridge: insufficient scope (HTTP 403)';

// `answer(endpoint, request, res, origin)` may answer any request itself and
// return true; everything else gets the defaults: an MCP server that wants a
// token, answers initialize and refuses every tools/call with
// `refusal(call number)` as the scope it lacks; metadata naming this server's
// own endpoints; a registration, an authorization that redirects straight
// back with a code, and a token per exchange.
async function scriptedServer(t, { answer = () => false, refusal = () => 'mcp:more' } = {}) {
  let origin;
  let calls = 0;
  let tokens = 0;
  const json = (res, status, body, headers = {}) => {
    res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
    res.end(JSON.stringify(body));
  };
  const raw = await startRawServer(t, (req, res) => {
    const url = new URL(req.url, origin);
    const endpoint = url.pathname.slice(1);
    if (answer(endpoint, req, res, origin)) return;
    if (req.method === 'POST' && url.pathname === '/mcp') {
      if (!req.headers.authorization) {
        res.writeHead(401, { 'WWW-Authenticate': 'Bearer' });
        res.end();
        return;
      }
      const message = JSON.parse(req.body);
      if (message.id === undefined) {
        res.writeHead(202);
        res.end();
      } else if (message.method === 'tools/call') {
        calls += 1;
        const scope = refusal(calls);
        json(res, 403, { error: 'insufficient_scope' }, { 'WWW-Authenticate': `Bearer error="insufficient_scope", scope="${scope}"` });
      } else {
        json(res, 200, { jsonrpc: '2.0', id: message.id, result: { protocolVersion: '2025-06-18', capabilities: {}, serverInfo: { name: 's', version: '1' } } });
      }
    } else if (url.pathname === '/.well-known/oauth-protected-resource/mcp') {
      json(res, 200, { authorization_servers: [origin], scopes_supported: ['mcp:tools'] });
    } else if (url.pathname === '/.well-known/oauth-authorization-server') {
      json(res, 200, {
        issuer: origin,
        authorization_endpoint: `${origin}/authorize`,
        token_endpoint: `${origin}/token`,
        registration_endpoint: `${origin}/register`,
      });
    } else if (url.pathname === '/register') {
      json(res, 201, { client_id: `client-${raw.requests.length}` });
    } else if (url.pathname === '/authorize') {
      const back = new URL(url.searchParams.get('redirect_uri'));
      back.searchParams.set('code', 'CODE');
      back.searchParams.set('state', url.searchParams.get('state'));
      res.writeHead(302, { Location: back.href });
      res.end();
    } else if (url.pathname === '/token') {
      tokens += 1;
      json(res, 200, { access_token: `AT-${tokens}`, token_type: 'Bearer', expires_in: 3600 });
    } else {
      json(res, 404, {});
    }
  });
  origin = `http://127.0.0.1:${raw.port}`;
  const count = (path) => raw.requests.filter((r) => r.url.split('?')[0] === path).length;
  return { ...raw, origin, count };
}

const initialize = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'c', version: '1' } } });
const call = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'tool', arguments: {} } });

async function servingBridge(t, h) {
  const bridge = new LiveBridge(['demo'], { home: h.home, env: h.env });
  t.after(() => bridge.kill());
  bridge.send(initialize);
  assert.equal(JSON.parse(await bridge.stdoutLines.next(60000)).id, 1);
  return bridge;
}

test('a server that asks for a new or absurd scope with every refusal gets one step-up login, whatever the number of bridges', async (t) => {
  const huge = `huge:${'x'.repeat(50 * 1024)}`;
  // The first call asks for an absurd scope; every later one for one more
  // scope than the one before.
  const server = await scriptedServer(t, {
    refusal: (n) => (n === 1 ? huge : Array.from({ length: n - 1 }, (_, i) => `s${i + 1}`).join(' ')),
  });
  const h = loginHome(t, 'demo', server.url);
  const bridge = await servingBridge(t, h);
  await waitFor(() => h.runs().length === 1, { what: 'the browser log of the first login' });

  const refusedAtOnce = { jsonrpc: '2.0', id: 2, error: { code: -32000, message: INSUFFICIENT } };
  bridge.send(call(2));
  assert.deepEqual(JSON.parse(await bridge.stdoutLines.next(60000)), refusedAtOnce);
  assert.equal(h.runs().length, 1, 'no login for an absurd scope');
  assert.equal(server.count('/register'), 1);

  // A legitimate-looking step-up logs in once and retries once; the
  // requests after it, each naming a scope never asked for, are refused
  // without a login.
  for (let id = 3; id <= 8; id += 1) {
    bridge.send(call(id));
    assert.deepEqual(JSON.parse(await bridge.stdoutLines.next(60000)), { ...refusedAtOnce, id });
  }
  await waitFor(() => h.runs().length >= 2, { what: 'the browser log of the step-up' });
  const scopesAsked = h.runs().map((run) => new URL(run.url).searchParams.get('scope'));
  assert.deepEqual(scopesAsked, ['mcp:tools', 'mcp:tools s1'], 'one first login and one step-up');

  // Another bridge for the same server is held back by the same bound.
  const other = await servingBridge(t, h);
  other.send(call(2));
  assert.deepEqual(JSON.parse(await other.stdoutLines.next(60000)), refusedAtOnce);

  assert.equal(h.runs().length, 2);
  assert.equal(server.count('/register'), 2);
  assert.equal(server.count('/token'), 2);
  assert.ok(!JSON.stringify(h.record()).includes('huge:'), 'the absurd scope is stored nowhere');
  await bridge.close();
  await other.close();
});

// Sends `request` on a new connection in the pieces `cuts` make of it,
// waiting `pauseMs` after each; resolves with the whole answer.
function sendInSegments(port, request, cuts, pauseMs) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.setNoDelay(true);
    const received = [];
    socket.on('data', (d) => received.push(d));
    socket.on('error', reject);
    socket.on('close', () => resolve(Buffer.concat(received).toString('latin1')));
    socket.on('connect', async () => {
      let at = 0;
      for (const cut of [...cuts, request.length]) {
        if (socket.destroyed) return;
        socket.write(request.slice(at, cut));
        at = cut;
        await delay(pauseMs);
      }
    });
  });
}

test('a redirect that reaches the callback listener in several segments completes the login', async (t) => {
  const server = await scriptedServer(t);
  // The browser only notes where it would land: the test brings the
  // redirect itself, cut after 1 byte and after 20, as a port forward may.
  const h = loginHome(t, 'demo', server.url, { browserMode: 'record' });
  const login = runBridge(['login', 'demo'], { home: h.home, env: h.env, timeoutMs: 120000 });
  await waitFor(() => h.runs().length === 1, { timeoutMs: 60000, what: 'the browser at the callback' });
  const callback = new URL(h.runs()[0].callback);
  const request = `GET ${callback.pathname}${callback.search} HTTP/1.1\r\nHost: ${callback.host}\r\n\r\n`;
  const answer = await sendInSegments(Number(callback.port), request, [1, 20], 300);
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/, answer);
  const result = await login;
  assert.equal(result.code, 0, result.stderr);
  assert.match(result.stderr, /authorized `demo`/);
  assert.equal(h.record().access_token, 'AT-1');
});

test('an authorization request answered 301, 302 or 303 fails naming the redirect, and nothing from elsewhere is taken', async (t) => {
  const elsewhere = await startRawServer(t, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ access_token: 'FOREIGN', client_id: 'foreign-client' }));
  });
  const foreign = `http://127.0.0.1:${elsewhere.port}/take`;
  const cases = [
    { endpoint: 'token', status: 302, error: (o) => `token exchange failed: ${o}/token: HTTP status 302 redirects to "${foreign}", not followed for an authorization request` },
    { endpoint: 'token', status: 301, error: (o) => `token exchange failed: ${o}/token: HTTP status 301 redirects to "${foreign}", not followed for an authorization request` },
    { endpoint: 'register', status: 303, error: (o) => `client registration failed: ${o}/register: HTTP status 303 redirects to "${foreign}", not followed for an authorization request` },
  ];
  for (const c of cases) {
    const server = await scriptedServer(t, {
      answer: (endpoint, req, res) => {
        if (endpoint !== c.endpoint) return false;
        res.writeHead(c.status, { Location: foreign });
        res.end();
        return true;
      },
    });
    const h = loginHome(t, 'demo', server.url);
    const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
    assert.equal(result.code, 1, result.stderr);
    assert.equal(result.stderr.split('\n').at(-2), `quorvel-bridge: ${c.error(server.origin)}`);
    assert.equal(existsSync(h.recordFile), false);
  }
  assert.equal(elsewhere.requests.length, 0, 'no request went to the other origin');
});

test('a misconfigured client secret is named in the error, never shown', async (t) => {
  const cases = [
    { oauth: { client_id: 'c', client_secret: 987654321987 }, secret: '987654321987', error: 'invalid type: integer, expected a string for oauth.client_secret' },
    { oauth: { client_id: 'c', client_secret: -0.987654321987 }, secret: '987654321987', error: 'invalid type: floating point, expected a string for oauth.client_secret' },
    { oauth: 'SECRET-IN-THE-WRONG-PLACE', secret: 'SECRET-IN-THE-WRONG-PLACE', error: 'invalid type: string, expected an object with a client_id' },
  ];
  for (const c of cases) {
    const home = makeHome(t);
    writeServers(home, { servers: { demo: { url: 'http://127.0.0.1:9/mcp', oauth: c.oauth } } });
    for (const args of [['login', 'demo'], ['demo']]) {
      const result = await runBridge(args, { home, input: '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n' });
      const shown = result.stdout + result.stderr;
      assert.ok(!shown.includes(c.secret), shown);
      assert.ok(result.stderr.includes(`server \`demo\`: ${c.error} at line 1 column `), result.stderr);
    }
  }
});

test('the auth directory is made for its user alone whatever the umask', async (t) => {
  const server = await scriptedServer(t);
  const h = loginHome(t, 'demo', server.url);
  const authDir = join(dataDir(h.home), 'auth');
  assert.equal(existsSync(authDir), false);
  // The login runs in a shell whose file-creation mask gives everyone
  // everything.
  // (The server answers from this process: the run is awaited, not waited on.)
  const child = spawn('sh', ['-c', 'umask 000 && exec "$0" login demo', BRIDGE], {
    env: bridgeEnv(h.home, h.env), stdio: ['ignore', 'ignore', 'pipe'],
  });
  t.after(() => child.kill('SIGKILL'));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const status = await new Promise((resolve) => child.on('close', resolve));
  assert.equal(status, 0, stderr);
  assert.equal(statSync(authDir).mode & 0o7777, 0o700);
  assert.equal(statSync(h.recordFile).mode & 0o777, 0o600);
});
