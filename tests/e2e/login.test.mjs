// `login` and logging in while serving, end to end: the real executable
// against a real authorization server (oidc-provider) and a protected MCP
// server, with the scripted browser as the user's browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { LiveBridge, runBridge, lines } from './lib/bridge.mjs';
import { connectThroughBridge } from './lib/mcp_client.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { waitFor } from './lib/wait.mjs';

const AUTHORIZING = 'quorvel-bridge: authorizing `demo` \u2014 opening the browser\u2026';
const AUTHORIZED_PAGE = '<html><body style="font-family: sans-serif; margin: 4em auto; max-width: 32em"><h2>Quorvel</h2><p>Authorized. You can close this tab and return to your AI client.</p></body></html>';

async function mcpAccepts(mcp, token) {
  const response = await fetch(mcp.url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', authorization: `Bearer ${token}` },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } }),
  });
  await response.text();
  return response.status === 200;
}

test('login obtains a token the protected server accepts, sending exactly the defined requests', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const started = Date.now();
  const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  const elapsed = Date.now() - started;
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, '');
  assert.equal(result.stderr, `${AUTHORIZING}\nquorvel-bridge: authorized \`demo\`\n`);
  t.diagnostic(`login took ${elapsed} ms`);

  const record = h.record();
  assert.deepEqual(Object.keys(record), ['access_token', 'refresh_token', 'expires_at', 'token_endpoint', 'client_id', 'resource']);
  assert.equal(record.resource, mcp.url);
  assert.equal(record.token_endpoint, `${as.issuer}/token`);
  assert.ok(record.expires_at > Date.now() / 1000 + 3500);
  assert.ok(await mcpAccepts(mcp, record.access_token));
  assert.ok(!existsSync(h.lockFile), 'the lock file is gone');
  assert.equal(statSync(h.recordFile).mode & 0o777, 0o600);

  const [registration] = as.requests.filter((r) => r.endpoint === 'registration');
  // The browser writes its log after reading the page, maybe after login ended.
  await waitFor(() => h.runs().length > 0, { what: 'the browser log' });
  const runs = h.runs();
  assert.equal(runs.length, 1);
  const url = new URL(runs[0].url);
  const redirectUri = url.searchParams.get('redirect_uri');
  assert.match(redirectUri, /^http:\/\/127\.0\.0\.1:\d+\/callback$/);
  assert.equal(registration.body, `{"application_type":"native","client_name":"Quorvel","client_uri":"https://quorvel.app","grant_types":["authorization_code","refresh_token"],"redirect_uris":["${redirectUri}"],"response_types":["code"],"scope":"mcp:tools","token_endpoint_auth_method":"none"}`);
  assert.equal(registration.headers['content-type'], 'application/json');
  assert.equal(JSON.parse(registration.response).client_id, record.client_id);

  assert.deepEqual([...url.searchParams.keys()], ['response_type', 'client_id', 'redirect_uri', 'state', 'code_challenge', 'code_challenge_method', 'resource', 'scope']);
  assert.equal(url.searchParams.get('resource'), mcp.url);
  assert.equal(url.searchParams.get('client_id'), record.client_id);
  assert.equal(runs[0].callbackStatus, 200);
  assert.equal(runs[0].callbackBody, AUTHORIZED_PAGE);

  const tokenRequests = as.requests.filter((r) => r.endpoint === 'token');
  assert.equal(tokenRequests.length, 1);
  assert.deepEqual(Object.keys(tokenRequests[0].form), ['grant_type', 'code', 'redirect_uri', 'client_id', 'code_verifier', 'resource']);
  assert.equal(tokenRequests[0].form.redirect_uri, redirectUri);
  assert.equal(tokenRequests[0].form.resource, mcp.url);
  assert.equal(tokenRequests[0].status, 200);

  const status = await runBridge(['status', 'demo'], { home: h.home });
  assert.equal(status.stdout, '{"authorized":true}\n');
});

test('login runs the browser again even with a usable record, and replaces it', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  assert.equal((await runBridge(['login', 'demo'], { home: h.home, env: h.env })).code, 0);
  const first = h.record();
  assert.equal((await runBridge(['login', 'demo'], { home: h.home, env: h.env })).code, 0);
  const second = h.record();
  assert.notEqual(second.access_token, first.access_token);
  assert.notEqual(second.client_id, first.client_id, 'every login registers a new client');
  assert.equal(as.count('registration'), 2);
  await waitFor(() => h.runs().length === 2, { what: 'the browser log' });
});

test('a denied authorization fails the login, stores nothing and removes the lock', async (t) => {
  const { mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url, { browserMode: 'deny' });
  const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(result.code, 1);
  assert.equal(result.stderr, `${AUTHORIZING}\nquorvel-bridge: authorization failed: access_denied\n`);
  assert.equal(h.record(), undefined);
  assert.ok(!existsSync(h.lockFile));
  await waitFor(() => h.runs().length > 0, { what: 'the browser log' });
  const [run] = h.runs();
  assert.equal(run.callbackStatus, 400);
  assert.match(run.callbackBody, /<p>Authorization failed: access_denied<\/p>/);
});

test('a server without dynamic registration fails after discovery, before any browser', async (t) => {
  const { mcp } = await startOAuthPeers(t, { auth: { registration: false } });
  const h = loginHome(t, 'demo', mcp.url);
  const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(result.code, 1);
  assert.equal(result.stderr, 'quorvel-bridge: server does not support dynamic client registration; name a client registered there as `"oauth": {"client_id": ...}` in the server\'s entry in servers.json\n');
  assert.deepEqual(h.runs(), []);
});

test('the browser opener reads nothing from our stdin and writes nothing to our stdout', async (t) => {
  const { mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url, { extraEnv: { SCRIPTED_BROWSER_SAY: 'hello from the browser' } });
  const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env, input: 'secret line for the bridge only\n' });
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, '');
  assert.match(result.stderr, /hello from the browser/);
  await waitFor(() => h.runs().length > 0, { what: 'the browser log' });
  const [run] = h.runs();
  assert.equal(run.stdinText, '', 'the opener got /dev/null');
});

test('a serving bridge without a record logs in on its first message and relays through', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const { client, stderr } = await connectThroughBridge(t, { home: h.home, serverId: 'demo', env: h.env });
  const answer = await client.callTool({ name: 'echo', arguments: { text: 'through' } });
  assert.deepEqual(answer.content, [{ type: 'text', text: 'through' }]);
  const who = JSON.parse((await client.callTool({ name: 'whoami', arguments: {} })).content[0].text);
  assert.equal(who.clientId, h.record().client_id);
  assert.deepEqual(who.scopes, ['mcp:tools']);
  await waitFor(() => h.runs().length > 0, { what: 'the browser log' });
  assert.equal(h.runs().length, 1);
  assert.equal(as.count('registration'), 1);
  assert.equal(stderr(), `${AUTHORIZING}\n`);
  assert.ok(mcp.acceptedTokens().every((tok) => tok === h.record().access_token));
});

test('two serving bridges started together run one browser login; the second uses its record', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const bridges = [new LiveBridge(['demo'], { home: h.home, env: h.env }), new LiveBridge(['demo'], { home: h.home, env: h.env })];
  for (const b of bridges) t.after(() => b.kill());
  const initialize = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'c', version: '1' } } });
  bridges.forEach((b, i) => b.send(initialize(i + 1)));
  const replies = await Promise.all(bridges.map((b) => b.stdoutLines.next(60000)));
  replies.forEach((line, i) => {
    const reply = JSON.parse(line);
    assert.equal(reply.id, i + 1);
    assert.equal(reply.result.serverInfo.name, 'protected-peer');
  });
  await waitFor(() => h.runs().length > 0, { what: 'the browser log' });
  assert.equal(h.runs().length, 1, 'one browser login');
  assert.equal(as.count('registration'), 1);
  assert.equal(as.count('token'), 1);
  const token = h.record().access_token;
  assert.deepEqual(new Set(mcp.acceptedTokens()), new Set([token]));
  await waitFor(() => !existsSync(h.lockFile), { what: 'lock released' });
  for (const b of bridges) assert.equal((await b.close()).code, 0);
  const stderrs = await Promise.all(bridges.map(async (b) => {
    const collected = [];
    while (b.stderrLines.ready.length) collected.push(b.stderrLines.ready.shift());
    return collected;
  }));
  assert.deepEqual(stderrs.flat(), [AUTHORIZING], 'only the lock holder opened the browser');
});

test('a login lock left by a process that died does not block login', async (t) => {
  const { mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const { mkdirSync, writeFileSync } = await import('node:fs');
  const { dirname } = await import('node:path');
  mkdirSync(dirname(h.lockFile), { recursive: true });
  // No process has this id: ids are far below it on this system.
  writeFileSync(h.lockFile, '2147483000');
  const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(result.code, 0, result.stderr);
  assert.ok(!existsSync(h.lockFile));
  assert.equal(lines(result.stderr).length, 2);
});
