// A first connect with no stored tokens from a client of the v2 SDK in auto
// negotiation mode: its server/discover probe may run on a throw-away bridge
// process that the client ends moments later (stdin closed, SIGTERM), before
// the real bridge starts. The user must sign in once, in one browser tab that
// reaches a live listener, and the connect must succeed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { LiveBridge } from './lib/bridge.mjs';
import { connectModernClient } from './lib/modern_client.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { waitFor } from './lib/wait.mjs';

const discover = JSON.stringify({
  jsonrpc: '2.0',
  id: 0,
  method: 'server/discover',
  params: {
    _meta: {
      'io.modelcontextprotocol/protocolVersion': '2026-07-28',
      'io.modelcontextprotocol/clientCapabilities': {},
      'io.modelcontextprotocol/clientInfo': { name: 'probe', version: '1' },
    },
  },
});

// Every browser run reached the live listener of a bridge, which took the code.
function assertOneSignIn(h, as) {
  const runs = h.runs();
  assert.equal(runs.length, 1, 'one browser tab');
  assert.equal(runs[0].callbackStatus, 200, 'the tab reached a live listener');
  assert.equal(as.count('registration'), 1);
  assert.equal(as.count('token'), 1);
}

test('a probe bridge ended 70 ms after its first message leaves no tab, lock or registration', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);

  const probe = new LiveBridge(['demo'], { home: h.home, env: h.env });
  t.after(() => probe.kill());
  probe.send(discover);
  await delay(70);
  probe.child.stdin.end();
  probe.child.kill('SIGTERM');
  await probe.exited;
  assert.ok(!existsSync(h.lockFile), 'no lock left behind');

  const { client } = await connectModernClient(t, { home: h.home, env: h.env, negotiation: 'auto' });
  const answer = await client.callTool({ name: 'echo', arguments: { text: 'signed in' } });
  assert.deepEqual(answer.content, [{ type: 'text', text: 'signed in' }]);
  assertOneSignIn(h, as);
  await waitFor(() => !existsSync(h.lockFile), { what: 'the login lock released' });
});

test("a v2 client in auto mode signs in once across its probe's bridge and the real one", async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const { client } = await connectModernClient(t, { home: h.home, env: h.env, negotiation: 'auto' });
  const answer = await client.callTool({ name: 'echo', arguments: { text: 'signed in' } });
  assert.deepEqual(answer.content, [{ type: 'text', text: 'signed in' }]);
  assertOneSignIn(h, as);
});
