// Common pieces of the token suites: a user who logged in once through the
// real bridge (oidc-provider, the protected MCP server and the scripted
// browser), bridges serving that server over raw lines, and the stored
// record rewritten the way a clock would change it.
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { LiveBridge, runBridge } from './bridge.mjs';
import { loginHome, startOAuthPeers } from './login_setup.mjs';
import { replaceTokenRecord } from './relay_setup.mjs';
import { waitFor } from './wait.mjs';

export const serverId = 'demo';

// Peers started for `t` and one `login` run through the bridge:
// { as, mcp, h } (h: see loginHome). The login's requests are cleared from
// the authorization server's record.
export async function loggedIn(t, auth = {}) {
  const { as, mcp } = await startOAuthPeers(t, { auth });
  const h = loginHome(t, serverId, mcp.url);
  const login = await runBridge(['login', serverId], { home: h.home, env: h.env });
  assert.equal(login.code, 0, login.stderr);
  as.clearRequests();
  return { as, mcp, h };
}

// The refresh grants the authorization server received.
export function refreshes(as) {
  return as.requests.filter((r) => r.endpoint === 'token' && r.form?.grant_type === 'refresh_token');
}

// Rewrites the stored record with `changes`, in one step.
export function changeRecord(h, changes) {
  const record = JSON.parse(readFileSync(h.recordFile, 'utf8'));
  replaceTokenRecord(h.home, serverId, { ...record, ...changes });
}

// A record whose access token the bridge no longer uses: 60 s or less left.
export const unusable = () => ({ expires_at: Math.floor(Date.now() / 1000) + 60 });

// A bridge serving the server for `h`, with an MCP session opened over raw
// lines (initialize, then the initialized notification, awaited until `mcp`
// has answered it).
export async function servingBridge(t, h, mcp) {
  const bridge = new LiveBridge([serverId], { home: h.home, env: h.env });
  t.after(() => bridge.kill());
  bridge.send(JSON.stringify({
    jsonrpc: '2.0', id: 'init', method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'tokens-e2e', version: '1' } },
  }));
  const reply = JSON.parse(await bridge.stdoutLines.next());
  assert.equal(reply.id, 'init', JSON.stringify(reply));
  assert.ok(reply.result, JSON.stringify(reply));
  const answered = () => mcp.log.filter((e) => e.status === 202).length;
  const before = answered();
  bridge.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  await waitFor(() => answered() > before, { what: 'the initialized notification' });
  return bridge;
}

// A tools/call of "echo" with `id` and the text `text`.
export function echoCall(id, text = `hello ${id}`) {
  return JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'echo', arguments: { text } } });
}

// Sends `count` echo calls at once (ids prefix-0 …) and awaits all replies:
// a map id -> reply. Asserts each is the echo's success.
export async function echoBurst(bridge, prefix, count) {
  for (let i = 0; i < count; i += 1) bridge.send(echoCall(`${prefix}-${i}`));
  const replies = new Map();
  for (let i = 0; i < count; i += 1) {
    const reply = JSON.parse(await bridge.stdoutLines.next(60000));
    replies.set(reply.id, reply);
  }
  for (let i = 0; i < count; i += 1) {
    const reply = replies.get(`${prefix}-${i}`);
    assert.ok(reply?.result, `reply to ${prefix}-${i}: ${JSON.stringify(reply)}`);
    assert.equal(reply.result.content[0].text, `hello ${prefix}-${i}`);
  }
  return replies;
}
