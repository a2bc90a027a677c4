// Tokens while serving, end to end against a real authorization server
// (oidc-provider, rotating refresh tokens and revoking the whole grant when a
// spent one is replayed) and a protected MCP server that accepts only live
// tokens: refresh before expiry, recovery from a revoked token, bridges that
// share one record, the server stream without a user, and logout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { runBridge, LiveBridge, makeHome, registerServers, writeTokenRecord } from './lib/bridge.mjs';
import { postForm } from './lib/oauth_client.mjs';
import { SCRIPTED_BROWSER, loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { connectThroughBridge } from './lib/mcp_client.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { happensWithin, signal } from './lib/wait.mjs';
import { changeRecord, echoCall, loggedIn, refreshes, serverId, servingBridge, unusable } from './lib/token_setup.mjs';

// Requests refused for their token (the login's discovery probe carries none).
const rejected = (mcp) => mcp.log.filter((e) => e.status === 401 && e.token);

async function echo(bridge, id) {
  bridge.send(echoCall(id));
  const reply = JSON.parse(await bridge.stdoutLines.next(60000));
  assert.equal(reply.id, id);
  assert.equal(reply.result?.content?.[0]?.text, `hello ${id}`, JSON.stringify(reply));
  return reply;
}

test('a token about to expire is refreshed once, mid-session, and the old refresh token is spent', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const bridge = await servingBridge(t, h, mcp);
  await echo(bridge, 1);
  const first = h.record();
  assert.equal(refreshes(as).length, 0, 'a usable token is sent as it is');

  changeRecord(h, unusable());
  const started = Date.now();
  await echo(bridge, 2);
  t.diagnostic(`a request with a refresh took ${Date.now() - started} ms`);
  const startedPlain = Date.now();
  await echo(bridge, 3);
  t.diagnostic(`a request without one took ${Date.now() - startedPlain} ms`);

  const [refresh] = refreshes(as);
  assert.equal(refreshes(as).length, 1);
  assert.deepEqual(Object.keys(refresh.form), ['grant_type', 'refresh_token', 'client_id', 'resource']);
  assert.deepEqual(refresh.form, { grant_type: 'refresh_token', refresh_token: first.refresh_token, client_id: first.client_id, resource: mcp.url });
  assert.equal(refresh.headers['content-type'], 'application/x-www-form-urlencoded');
  assert.equal(refresh.headers.authorization, undefined);
  const second = h.record();
  assert.notEqual(second.access_token, first.access_token);
  assert.notEqual(second.refresh_token, first.refresh_token, 'the server rotated it');
  assert.ok(second.expires_at > Date.now() / 1000 + 3000);
  assert.equal(rejected(mcp).length, 0, 'the server only ever saw live tokens');
  // The spent refresh token is refused now.
  const replay = await postForm(`${as.issuer}/token`, { grant_type: 'refresh_token', refresh_token: first.refresh_token, client_id: first.client_id });
  assert.equal(replay.status, 400);
  assert.equal(h.runs().length, 1, 'no browser beyond the first login');
});

test('with access tokens living 5 s, a session goes on across their expiry at the server', async (t) => {
  // expires_in 5 is stored as already unusable: every request refreshes, one
  // at a time, each with the refresh token the previous one got.
  const { as, mcp, h } = await loggedIn(t, { accessTokenTtl: 5 });
  const bridge = await servingBridge(t, h, mcp);
  await echo(bridge, 1);
  const early = h.record().access_token;
  // Wait until the server itself has let that token expire.
  await happensWithin(async () => !(await as.findAccessToken(early)), 30000);
  assert.equal(await as.findAccessToken(early), undefined);
  await echo(bridge, 2);
  assert.equal(rejected(mcp).length, 0);
  assert.ok(refreshes(as).length >= 2);
  assert.ok(refreshes(as).every((r) => r.status === 200), 'no refresh token was replayed');
  assert.equal(h.runs().length, 1);
});

test('a token revoked at the server: 401, one refresh, the POST once more', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const bridge = await servingBridge(t, h, mcp);
  const revoked = h.record().access_token;
  assert.ok(await as.revokeAccessToken(revoked));
  await echo(bridge, 1);
  assert.equal(refreshes(as).length, 1);
  const posts = mcp.log.filter((e) => e.method === 'POST').slice(-2);
  assert.deepEqual(posts.map((e) => [e.token, e.status]), [[revoked, 401], [h.record().access_token, 200]]);
  assert.equal(bridge.stderrLines.ready.length, 0);
  assert.equal(h.runs().length, 1);
});

test('two bridges share one record: a refresh or a mark by one serves the other', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const a = await servingBridge(t, h, mcp);
  const b = await servingBridge(t, h, mcp);

  changeRecord(h, unusable());
  await echo(a, 'a1');
  assert.equal(refreshes(as).length, 1);
  await echo(b, 'b1');
  assert.equal(refreshes(as).length, 1, 'b uses the token a stored');

  // a is refused its token: it marks the record expired and refreshes; b's
  // next request carries the new token without a refresh of its own.
  assert.ok(await as.revokeAccessToken(h.record().access_token));
  await echo(a, 'a2');
  assert.equal(refreshes(as).length, 2);
  await echo(b, 'b2');
  assert.equal(refreshes(as).length, 2);
  const lastPost = mcp.log.filter((e) => e.method === 'POST').at(-1);
  assert.deepEqual([lastPost.token, lastPost.status], [h.record().access_token, 200]);

  // A record marked expired by one (as reauthorize leaves it when its refresh
  // is still to come) is refreshed by the next request of the other.
  changeRecord(h, { expires_at: 0 });
  await echo(b, 'b3');
  assert.equal(refreshes(as).length, 3);
  await echo(a, 'a3');
  assert.equal(refreshes(as).length, 3);
  assert.equal(h.runs().length, 1);
});

test('logout revokes the access token then the refresh token, and forgets everything', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const record = h.record();
  writeFileSync(h.lockFile, '999999');  // a leftover login lock
  const result = await runBridge(['logout', serverId], { home: h.home });
  assert.equal(result.code, 0);
  assert.equal(result.stdout, '');
  assert.equal(result.stderr, 'quorvel-bridge: logged out of `demo`\n');

  const revocations = as.requests.filter((r) => r.endpoint === 'revocation');
  assert.deepEqual(revocations.map((r) => r.body), [
    new URLSearchParams({ token: record.access_token, client_id: record.client_id }).toString(),
    new URLSearchParams({ token: record.refresh_token, client_id: record.client_id }).toString(),
  ]);
  assert.ok(revocations.every((r) => r.headers['content-type'] === 'application/x-www-form-urlencoded'));
  assert.ok(revocations.every((r) => r.status === 200));
  assert.ok(!existsSync(h.recordFile));
  assert.ok(!existsSync(h.lockFile));
  assert.ok(!existsSync(`${h.recordFile.slice(0, -'.json'.length)}.refresh-lock`));

  // The MCP server refuses the old access token, the old refresh token is dead.
  const probe = await fetch(mcp.url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', authorization: `Bearer ${record.access_token}` },
    body: '{"jsonrpc":"2.0","id":1,"method":"ping"}',
  });
  await probe.text();
  assert.equal(probe.status, 401);
  const refresh = await postForm(`${as.issuer}/token`, { grant_type: 'refresh_token', refresh_token: record.refresh_token, client_id: record.client_id });
  assert.equal(refresh.status, 400);

  const again = await runBridge(['logout', serverId], { home: h.home });
  assert.equal(again.code, 0);
  assert.equal(again.stderr, 'quorvel-bridge: `demo` had no session\n');
  assert.equal(as.requests.filter((r) => r.endpoint === 'revocation').length, 2, 'nothing to revoke the second time');
});

test('logout with an unreachable authorization server still forgets the record', async (t) => {
  const home = makeHome(t);
  registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  writeTokenRecord(home, 'demo', { access_token: 'a', refresh_token: 'r', token_endpoint: 'http://127.0.0.1:9/token' });
  const result = await runBridge(['logout', 'demo'], { home });
  assert.equal(result.code, 0);
  assert.equal(result.stderr, 'quorvel-bridge: logged out of `demo`\n');
  assert.equal((await runBridge(['status', 'demo'], { home })).stdout, '{"authorized":false}\n');
});

// The server stream asks for tokens without the user: when its token is gone
// it ends quietly instead of starting a browser login.
test('the server stream never opens a browser', async (t) => {
  const streamOpen = signal();
  let endStream;
  const upstream = await startRawServer(t, (req, res) => {
    if (req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(': open\n\n');
      endStream = () => res.end();
      streamOpen.resolve();
      return;
    }
    const message = JSON.parse(req.body);
    if (message.id === undefined) {
      res.writeHead(202);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 's-1' });
    res.end(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { protocolVersion: '2025-06-18', capabilities: {} } }));
  });
  const home = makeHome(t);
  registerServers(home, { demo: upstream.url });
  writeTokenRecord(home, 'demo', { access_token: 'tok', resource: upstream.url });
  const browserLog = `${home}/browser.log`;
  const bridge = new LiveBridge(['demo'], { home, env: { BROWSER: SCRIPTED_BROWSER, SCRIPTED_BROWSER_LOG: browserLog, SCRIPTED_BROWSER_MODE: 'ignore' } });
  t.after(() => bridge.kill());
  bridge.send('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}');
  await bridge.stdoutLines.next();
  await streamOpen.promise;

  // Now the record is spent and cannot be refreshed; the stream ends and
  // the bridge looks for a token to open it again.
  writeTokenRecord(home, 'demo', { access_token: 'tok', expires_at: 1, resource: upstream.url });
  endStream();
  const gets = () => upstream.requests.filter((r) => r.method === 'GET').length;
  assert.equal(await happensWithin(() => gets() > 1, 3000), false, 'no second GET');
  assert.equal(existsSync(browserLog), false, 'no browser');
  assert.deepEqual(bridge.stderrLines.ready, []);
  // The bridge still serves: a message now (interactive) would start a login.
});

// What the user sees: one browser login on the first message, then an SDK
// client keeps working across a token expiry, a revocation on the server and
// a restart of the bridge, without the user doing anything more.
test('an SDK client works across expiry, revocation and a restart after one browser login', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, serverId, mcp.url);
  const echoVia = async (client, text) => {
    const result = await client.callTool({ name: 'echo', arguments: { text } });
    assert.equal(result.content[0].text, text);
  };
  const first = await connectThroughBridge(t, { home: h.home, serverId, env: h.env });
  await echoVia(first.client, 'after login');
  assert.equal(h.runs().length, 1, 'the first message logged in through the browser');

  changeRecord(h, unusable());
  await echoVia(first.client, 'after expiry');
  assert.ok(await as.revokeAccessToken(h.record().access_token));
  await echoVia(first.client, 'after revocation');
  await first.client.close();

  const second = await connectThroughBridge(t, { home: h.home, serverId, env: h.env });
  await echoVia(second.client, 'after restart');
  assert.equal(h.runs().length, 1, 'no second browser login');
  assert.equal(refreshes(as).length, 2);
  assert.ok(refreshes(as).every((r) => r.status === 200));
  assert.equal(first.stderr().split('\n').filter((l) => l && !l.includes('authoriz')).length, 0, first.stderr());
});
