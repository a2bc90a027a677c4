// Step-up authorization while serving: a tool the token's scopes do not
// cover is answered 403 insufficient_scope, and the bridge logs in again for
// the union of what it holds and what the tool needs, then tries the request
// once more. The real executable against oidc-provider and a protected MCP
// server, with the scripted browser as the user's browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { LiveBridge } from './lib/bridge.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { waitFor } from './lib/wait.mjs';

const AUTHORIZING = 'quorvel-bridge: authorizing `demo` \u2014 opening the browser\u2026';
const INSUFFICIENT = 'quorvel-bridge: insufficient scope (HTTP 403)';

const initialize = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'c', version: '1' } } });
const initialized = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' });
const call = (id, name, args = {}) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });

// A serving bridge for `demo` that has logged in (one browser run) and
// initialized its session.
async function servingBridge(t, options) {
  const { as, mcp } = await startOAuthPeers(t, options);
  const h = loginHome(t, 'demo', mcp.url);
  const bridge = new LiveBridge(['demo'], { home: h.home, env: h.env });
  t.after(() => bridge.kill());
  bridge.send(initialize(1));
  assert.equal(JSON.parse(await bridge.stdoutLines.next(60000)).id, 1);
  bridge.send(initialized);
  return { as, mcp, h, bridge };
}

async function reply(bridge) {
  return JSON.parse(await bridge.stdoutLines.next(60000));
}

function scopesAsked(run) {
  return new URL(run.url).searchParams.get('scope');
}

// The whoami tool answers with the scopes of the token that called it.
function scopesOf(answer) {
  return JSON.parse(answer.result.content[0].text).scopes;
}

async function stderrLines(bridge) {
  const code = (await bridge.close()).code;
  const collected = [];
  while (bridge.stderrLines.ready.length) collected.push(bridge.stderrLines.ready.shift());
  return { code, lines: collected };
}

test('a 403 for a missing scope logs in for the union of the scopes and the request succeeds on its one retry', async (t) => {
  const { as, mcp, h, bridge } = await servingBridge(t, {
    auth: { extraScopes: ['mcp:tools', 'mcp:admin'] },
    mcp: { scopesSupported: ['mcp:tools', 'mcp:admin'], challengeScope: 'mcp:tools', toolScopes: { whoami: 'mcp:admin' } },
  });
  // A first login's record carries no scope: only a step-up's keeps one.
  assert.equal(h.record().scope, undefined);
  const before = h.record().access_token;

  bridge.send(call(2, 'whoami'));
  const answer = await reply(bridge);
  assert.equal(answer.id, 2);
  assert.deepEqual(scopesOf(answer), ['mcp:tools', 'mcp:admin']);

  await waitFor(() => h.runs().length === 2, { what: 'the browser log of the step-up' });
  const runs = h.runs();
  assert.deepEqual(runs.map(scopesAsked), ['mcp:tools', 'mcp:tools mcp:admin']);
  const record = h.record();
  assert.equal(record.scope, 'mcp:tools mcp:admin');
  assert.notEqual(record.access_token, before);
  // The step-up registers like any login, asking for the scopes it needs.
  const registrations = as.requests.filter((r) => r.endpoint === 'registration');
  assert.deepEqual(registrations.map((r) => JSON.parse(r.body).scope), ['mcp:tools', 'mcp:tools mcp:admin']);
  const whoamiCalls = mcp.log.filter((e) => e.tool === 'whoami').map((e) => [e.token, e.status]);
  assert.deepEqual(whoamiCalls, [[before, 403], [record.access_token, 200]]);

  // The stepped-up token serves every tool; nothing logs in again.
  bridge.send(call(3, 'echo', { text: 'after' }));
  assert.deepEqual((await reply(bridge)).result.content, [{ type: 'text', text: 'after' }]);
  bridge.send(call(4, 'whoami'));
  assert.deepEqual(scopesOf(await reply(bridge)), ['mcp:tools', 'mcp:admin']);
  assert.equal(as.count('token'), 2);
  await waitFor(() => !existsSync(h.lockFile), { what: 'lock released' });
  assert.deepEqual(await stderrLines(bridge), { code: 0, lines: [AUTHORIZING, AUTHORIZING] });
});

test('requests refused for a missing scope at once share one step-up login', async (t) => {
  const { as, h, bridge } = await servingBridge(t, {
    auth: { extraScopes: ['mcp:tools', 'mcp:admin'] },
    mcp: { scopesSupported: ['mcp:tools', 'mcp:admin'], challengeScope: 'mcp:tools', toolScopes: { whoami: 'mcp:admin' } },
  });
  for (const id of [2, 3, 4]) bridge.send(call(id, 'whoami'));
  const answers = [await reply(bridge), await reply(bridge), await reply(bridge)];
  assert.deepEqual(answers.map((a) => a.id).sort(), [2, 3, 4]);
  for (const answer of answers) assert.deepEqual(scopesOf(answer), ['mcp:tools', 'mcp:admin']);
  await waitFor(() => h.runs().length >= 2, { what: 'the browser log of the step-up' });
  assert.equal(h.runs().length, 2, 'one first login and one step-up');
  assert.equal(as.count('token'), 2);
  await waitFor(() => !existsSync(h.lockFile), { what: 'lock released' });
  assert.deepEqual(await stderrLines(bridge), { code: 0, lines: [AUTHORIZING, AUTHORIZING] });
});

test('two bridges refused for a missing scope at once run one step-up login; the other takes its tokens', async (t) => {
  const { as, h, bridge } = await servingBridge(t, {
    auth: { extraScopes: ['mcp:tools', 'mcp:admin'] },
    mcp: { scopesSupported: ['mcp:tools', 'mcp:admin'], challengeScope: 'mcp:tools', toolScopes: { whoami: 'mcp:admin' } },
  });
  const other = new LiveBridge(['demo'], { home: h.home, env: h.env });
  t.after(() => other.kill());
  other.send(initialize(1));
  assert.equal((await reply(other)).id, 1);
  other.send(initialized);

  bridge.send(call(2, 'whoami'));
  other.send(call(2, 'whoami'));
  const answers = [await reply(bridge), await reply(other)];
  for (const answer of answers) assert.deepEqual(scopesOf(answer), ['mcp:tools', 'mcp:admin']);
  await waitFor(() => h.runs().length >= 2, { what: 'the browser log of the step-up' });
  assert.equal(h.runs().length, 2, 'one first login and one step-up');
  assert.equal(as.count('token'), 2);
  await waitFor(() => !existsSync(h.lockFile), { what: 'lock released' });
  const stderrs = [await stderrLines(bridge), await stderrLines(other)];
  assert.deepEqual(stderrs.map((s) => s.code), [0, 0]);
  assert.deepEqual(stderrs.flatMap((s) => s.lines), [AUTHORIZING, AUTHORIZING]);
});

test('a scope the authorization server does not grant costs one step-up: the retry\'s 403 and later ones are error replies', async (t) => {
  // The resource is granted mcp:tools only, whatever is asked for.
  const { as, mcp, h, bridge } = await servingBridge(t, {
    auth: { extraScopes: ['mcp:tools', 'mcp:admin'] },
    mcp: { scopesSupported: ['mcp:tools'], toolScopes: { whoami: 'mcp:admin' } },
  });
  bridge.send(call(2, 'whoami'));
  assert.deepEqual(await reply(bridge), { jsonrpc: '2.0', id: 2, error: { code: -32000, message: INSUFFICIENT } });
  await waitFor(() => h.runs().length === 2, { what: 'the browser log of the step-up' });
  assert.deepEqual(h.runs().map(scopesAsked), ['mcp:tools', 'mcp:tools mcp:admin']);
  assert.equal(h.record().scope, 'mcp:tools');

  // Another request for the same tool: the same set would be asked for again.
  bridge.send(call(3, 'whoami'));
  assert.deepEqual(await reply(bridge), { jsonrpc: '2.0', id: 3, error: { code: -32000, message: INSUFFICIENT } });
  bridge.send(call(4, 'echo', { text: 'still served' }));
  assert.deepEqual((await reply(bridge)).result.content, [{ type: 'text', text: 'still served' }]);

  assert.equal(h.runs().length, 2, 'no login after the one step-up');
  assert.equal(as.count('registration'), 2);
  assert.equal(as.count('token'), 2);
  const whoamiStatuses = mcp.log.filter((e) => e.tool === 'whoami').map((e) => e.status);
  assert.deepEqual(whoamiStatuses, [403, 403, 403]);
  const { code, lines } = await stderrLines(bridge);
  assert.equal(code, 0);
  assert.deepEqual(lines, [AUTHORIZING, AUTHORIZING, INSUFFICIENT, INSUFFICIENT]);
});

test('a 403 that names no missing scope is relayed as an error status, with no login', async (t) => {
  const { as, mcp, h, bridge } = await servingBridge(t, { auth: { extraScopes: ['mcp:tools', 'mcp:admin'] } });
  const challenges = [
    null,
    'Bearer error="insufficient_scope"',
    'Bearer error="insufficient_scope", scope=""',
    'Bearer error="invalid_token", scope="mcp:admin"',
    'Bearer error="insufficient_scope_x", scope="mcp:admin"',
    'Bearer realm="x", error_description="error=\\"insufficient_scope\\" scope=\\"mcp:admin\\""',
  ];
  let id = 2;
  for (const challenge of challenges) {
    mcp.refuse('echo', challenge);
    bridge.send(call(id, 'echo', { text: 'x' }));
    assert.deepEqual(await reply(bridge), { jsonrpc: '2.0', id, error: { code: -32000, message: 'quorvel-bridge: upstream HTTP 403: {"error":"forbidden"}' } }, String(challenge));
    id += 1;
  }
  assert.equal(h.runs().length, 1);
  assert.equal(as.count('token'), 1);
});
