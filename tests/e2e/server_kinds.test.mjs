// The kinds of server beside OAuth over Streamable HTTP, through the real
// executable: a server that asks for no authorization (used without a login,
// nothing stored), one that takes an API key from servers.json (a ${VAR}
// value), one whose entry sets a static Authorization header, the two login
// settings some authorization servers need (a fixed redirect port, no
// `resource` parameter), and what a first contact that fails says.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { LiveBridge, dataDir, makeHome, runBridge, writeServers } from './lib/bridge.mjs';
import { connectThroughBridge } from './lib/mcp_client.mjs';
import { SCRIPTED_BROWSER, loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { errorReply } from './lib/relay_setup.mjs';
import { changeRecord } from './lib/token_setup.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { waitFor } from './lib/wait.mjs';
import { startSdkServer } from './peers/sdk_server.mjs';
import { listenOnLoopback } from './peers/listening.mjs';

const initialize = JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'kinds-e2e', version: '1' } },
});

async function sdkPeer(t, options) {
  const peer = await startSdkServer(options);
  t.after(() => peer.close());
  return peer;
}

// A HOME whose registry holds `entries` ({ id: entry }).
function homeWith(t, entries) {
  const home = makeHome(t);
  writeServers(home, { servers: entries });
  return home;
}

function storedFiles(home) {
  const auth = join(dataDir(home), 'auth');
  return existsSync(auth) ? readdirSync(auth) : [];
}

// A port nothing listens on.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function echo(client, text) {
  const answer = await client.callTool({ name: 'echo', arguments: { text } });
  assert.deepEqual(answer.content, [{ type: 'text', text }]);
}

test('a server that asks for no authorization is used without a login, and nothing is stored', async (t) => {
  const peer = await sdkPeer(t, { accepts: () => true });
  const home = homeWith(t, { open: { url: peer.url } });
  const { client, stderr } = await connectThroughBridge(t, { home, serverId: 'open' });
  await echo(client, 'no login');
  await peer.streamOpened();

  // The discovery request (a ping outside any session) came first; nothing
  // ever carried a token.
  assert.deepEqual(peer.log[0], { method: 'POST', sessionId: undefined, authorized: true, status: 400 });
  assert.ok(peer.heard.every((r) => r.headers.authorization === undefined));
  assert.equal(peer.heard.filter((r) => r.method === 'GET').length, 1);
  assert.deepEqual(storedFiles(home), []);
  assert.equal(stderr(), '');

  const status = await runBridge(['status', 'open'], { home });
  assert.deepEqual([status.code, status.stdout], [0, '{"authorized":false}\n']);
});

test('`login` for a server that asks for no authorization says so, stores nothing and succeeds', async (t) => {
  const peer = await sdkPeer(t, { accepts: () => true });
  const home = homeWith(t, { open: { url: peer.url } });
  const run = await runBridge(['login', 'open'], { home, env: { BROWSER: SCRIPTED_BROWSER } });
  assert.equal(run.code, 0, run.stderr);
  assert.equal(run.stderr, 'quorvel-bridge: `open` did not ask for authorization (it answered without a 401 '
    + 'and publishes no OAuth metadata); there is nothing to log in to\n');
  assert.deepEqual(storedFiles(home), []);
});

test('a server that answers 401 later gets the login as usual, and then the token', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  mcp.admitAnonymous(true);
  const h = loginHome(t, 'demo', mcp.url);
  const bridge = new LiveBridge(['demo'], { home: h.home, env: h.env });
  t.after(() => bridge.kill());
  bridge.send(initialize);
  assert.ok(JSON.parse(await bridge.stdoutLines.next()).result);
  bridge.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  await waitFor(() => mcp.log.some((e) => e.status === 202), { what: 'the initialized notification' });
  assert.equal(as.count('registration'), 0);

  mcp.admitAnonymous(false);
  bridge.send('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"now"}}}');
  const reply = JSON.parse(await bridge.stdoutLines.next(60000));
  assert.deepEqual(reply.result?.content, [{ type: 'text', text: 'now' }], JSON.stringify(reply));
  assert.equal(h.runs().length, 1);
  assert.equal(as.count('registration'), 1);
  assert.equal(as.count('token'), 1);
  assert.equal(h.record().access_token, mcp.acceptedTokens().at(-1));
  // The refused call went without a token, its retry with the new one.
  const calls = mcp.log.filter((e) => e.method === 'POST' && e.sessionId !== undefined).slice(-2);
  assert.deepEqual(calls.map((e) => [e.status, e.token === undefined]), [[401, true], [200, false]]);
});

test('an API key from servers.json goes on every request to the server, its ${VAR} filled in', async (t) => {
  const peer = await sdkPeer(t, { accepts: (req) => req.headers['x-api-key'] === 'k-123' });
  const home = homeWith(t, { keyed: { url: peer.url, headers: { 'X-Api-Key': '${DEMO_KEY}', 'X-Team': 'blue' } } });
  const { client, stderr } = await connectThroughBridge(t, { home, serverId: 'keyed', env: { DEMO_KEY: 'k-123' } });
  await echo(client, 'keyed');
  await peer.streamOpened();

  const methods = peer.heard.map((r) => r.method);
  assert.ok(methods.includes('GET') && methods.filter((m) => m === 'POST').length >= 3, methods.join());
  for (const { headers } of peer.heard) {
    assert.equal(headers['x-api-key'], 'k-123');
    assert.equal(headers['x-team'], 'blue');
    assert.equal(headers.authorization, undefined);
  }
  assert.ok(peer.log.every((e) => e.status !== 401));
  assert.deepEqual(storedFiles(home), []);
  assert.equal(stderr(), '');
});

test('an unset variable or a header the bridge sets itself stops the bridge, naming the entry, never the value', async (t) => {
  const peer = await sdkPeer(t, { accepts: () => true });
  const home = homeWith(t, { keyed: { url: peer.url, headers: { 'X-Api-Key': 'sk-${DEMO_KEY}' } } });
  for (const command of [['keyed'], ['login', 'keyed']]) {
    const run = await runBridge(command, { home, input: `${initialize}\n` });
    assert.equal(run.code, 1, command.join(' '));
    assert.equal(run.stderr, 'quorvel-bridge: server `keyed`: headers.X-Api-Key: environment variable `DEMO_KEY` is not set\n');
    assert.equal(run.stdout, '');
  }
  assert.equal(peer.heard.length, 0);
  // `status` does not reach the server and needs no variable.
  const status = await runBridge(['status', 'keyed'], { home });
  assert.deepEqual([status.code, status.stdout], [0, '{"authorized":false}\n']);

  const reserved = homeWith(t, { bad: { url: peer.url, headers: { 'Mcp-Session-Id': 'secret-value' } } });
  const run = await runBridge(['bad'], { home: reserved });
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^quorvel-bridge: cannot parse .*servers\.json: server `bad`: headers: `Mcp-Session-Id` is set by the bridge itself at line 1 column \d+\n$/);
  const broken = homeWith(t, { bad: { url: peer.url, headers: { 'X-Key': 'secret-value\r\nX-Evil: 1' } } });
  const brokenRun = await runBridge(['bad'], { home: broken });
  assert.equal(brokenRun.code, 1);
  assert.ok(!brokenRun.stderr.includes('secret-value'), brokenRun.stderr);
  assert.match(brokenRun.stderr, /server `bad`: headers\.X-Key: the value holds a character a header value cannot carry/);
});

test('an Authorization header from servers.json replaces OAuth: no probe, no login, and a 401 says the header was refused', async (t) => {
  const peer = await sdkPeer(t, { token: 'right' });
  const home = homeWith(t, { fixed: { url: peer.url, headers: { Authorization: 'Bearer ${FIXED_TOKEN}' } } });

  const refused = new LiveBridge(['fixed'], { home, env: { FIXED_TOKEN: 'wrong', BROWSER: SCRIPTED_BROWSER } });
  t.after(() => refused.kill());
  refused.send(initialize);
  const message = 'the server refused the Authorization header configured for `fixed` in servers.json (HTTP 401)';
  assert.equal(await refused.stdoutLines.next(), errorReply('1', message));
  assert.equal(await refused.stderrLines.next(), `quorvel-bridge: ${message}`);
  await refused.close();
  assert.deepEqual(peer.log.map((e) => [e.method, e.status]), [['POST', 401]]);
  assert.equal(peer.heard[0].headers.authorization, 'Bearer wrong');

  const { client, stderr } = await connectThroughBridge(t, { home, serverId: 'fixed', env: { FIXED_TOKEN: 'right' } });
  await echo(client, 'fixed');
  await peer.streamOpened();
  assert.ok(peer.heard.slice(1).every((r) => r.headers.authorization === 'Bearer right'));
  assert.equal(stderr(), '');

  const login = await runBridge(['login', 'fixed'], { home, env: { FIXED_TOKEN: 'right' } });
  assert.equal(login.code, 0);
  assert.equal(login.stderr, 'quorvel-bridge: `fixed` uses the Authorization header of its entry in servers.json; '
    + 'there is nothing to log in to\n');
  assert.deepEqual(storedFiles(home), []);
});

test('oauth.redirect_port fixes the port of the redirect; a busy one is an error that says so', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const port = await freePort();
  writeServers(h.home, { servers: { demo: { url: mcp.url, oauth: { redirect_port: port } } } });
  const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(login.code, 0, login.stderr);
  const redirectUri = `http://127.0.0.1:${port}/callback`;
  assert.equal(new URL(as.authorizations[0], as.issuer).searchParams.get('redirect_uri'), redirectUri);
  const registration = as.requests.find((r) => r.endpoint === 'registration');
  assert.deepEqual(JSON.parse(registration.body).redirect_uris, [redirectUri]);
  assert.equal(h.runs()[0].callbackStatus, 200);

  // Again at once: the last login's connections must not keep the port.
  const again = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(again.code, 0, again.stderr);

  const holder = net.createServer();
  const { stop } = await listenOnLoopback(holder, port);
  t.after(stop);
  as.clearRequests();
  const busy = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(busy.code, 1);
  assert.equal(busy.stderr, `quorvel-bridge: cannot bind callback: port ${port} of 127.0.0.1 is in use (oauth.redirect_port)\n`);
  assert.equal(as.count('registration'), 0);
  assert.equal(h.runs().length, 2);
});

test('oauth.resource false leaves the resource parameter out of the authorization, the code exchange and the refresh', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  writeServers(h.home, { servers: { demo: { url: mcp.url, oauth: { resource: false } } } });
  const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  const authorization = new URL(as.authorizations[0], as.issuer).searchParams;
  assert.equal(authorization.get('resource'), null);
  assert.equal(authorization.get('code_challenge_method'), 'S256');
  const exchange = as.requests.find((r) => r.endpoint === 'token');
  assert.equal(exchange.form.grant_type, 'authorization_code');
  assert.ok(!('resource' in exchange.form), JSON.stringify(exchange.form));
  assert.equal(login.code, 0, login.stderr);
  const record = h.record();
  // The record still names the audience the tokens are meant for.
  assert.equal(record.resource, mcp.url);

  assert.equal(typeof record.refresh_token, 'string');

  // A token about to expire is refreshed before the next request.
  changeRecord(h, { expires_at: Math.floor(Date.now() / 1000) + 30 });
  const bridge = new LiveBridge(['demo'], { home: h.home, env: h.env });
  t.after(() => bridge.kill());
  bridge.send(initialize);
  await bridge.stdoutLines.next(60000);
  const refreshes = as.requests.filter((r) => r.endpoint === 'token' && r.form?.grant_type === 'refresh_token');
  assert.equal(refreshes.length, 1);
  assert.deepEqual(Object.keys(refreshes[0].form), ['grant_type', 'refresh_token', 'client_id']);
});

// An https server whose certificate no public authority signed.
async function selfSignedServer(t) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-tls-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-days', '2',
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const server = https.createServer({ key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) },
    (_req, res) => { res.writeHead(401); res.end(); });
  const { port, stop } = await listenOnLoopback(server);
  t.after(stop);
  return `https://127.0.0.1:${port}/mcp`;
}

test('a first contact that fails says why, serving and in `login`; a 401 without metadata keeps the metadata message', async (t) => {
  const down = `http://127.0.0.1:${await freePort()}/mcp`;
  const cases = [
    { what: 'a server that is down', url: down, failure: `${down}: connect: ` },
    { what: 'a name that does not resolve', url: 'http://nowhere.invalid/mcp', failure: 'http://nowhere.invalid/mcp: resolve: ' },
    { what: 'a refused certificate', url: await selfSignedServer(t), failure: ': tls: ' },
    { what: 'an unsupported scheme', url: 'ftp://127.0.0.1/mcp', failure: 'ftp://127.0.0.1/mcp: ' },
  ];
  for (const c of cases) {
    const home = homeWith(t, { demo: { url: c.url } });
    const serving = new LiveBridge(['demo'], { home, env: { BROWSER: SCRIPTED_BROWSER } });
    t.after(() => serving.kill());
    serving.send(initialize);
    const reply = JSON.parse(await serving.stdoutLines.next(60000));
    await serving.close();
    assert.equal(reply.id, 1, c.what);
    assert.ok(reply.error.message.startsWith('quorvel-bridge: request failed: '), `${c.what}: ${reply.error.message}`);
    assert.ok(reply.error.message.includes(c.failure), `${c.what}: ${reply.error.message}`);
    const login = await runBridge(['login', 'demo'], { home, env: { BROWSER: SCRIPTED_BROWSER } });
    assert.equal(login.code, 1, c.what);
    assert.ok(login.stderr.startsWith('quorvel-bridge: request failed: '), `${c.what}: ${login.stderr}`);
    assert.ok(login.stderr.includes(c.failure), `${c.what}: ${login.stderr}`);
    assert.deepEqual(storedFiles(home).filter((f) => f.endsWith('.json')), [], c.what);
  }

  const protectedOnly = await startRawServer(t, (_record, res) => { res.writeHead(401, { 'www-authenticate': 'Bearer' }); res.end(); });
  const home = homeWith(t, { demo: { url: protectedOnly.url } });
  const login = await runBridge(['login', 'demo'], { home });
  assert.equal(login.code, 1);
  assert.equal(login.stderr, `quorvel-bridge: no OAuth authorization server metadata found for http://127.0.0.1:${protectedOnly.port}\n`);
  // The login's discovery started from the answer: one POST, the metadata GETs after it.
  assert.deepEqual(protectedOnly.requests.map((r) => r.method), ['POST', 'GET', 'GET', 'GET', 'GET', 'GET', 'GET']);
});
