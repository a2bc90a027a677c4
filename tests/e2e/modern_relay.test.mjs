// Clients and servers of the 2026-07-28 revision through the bridge, both from
// the v2 SDK: the client in auto negotiation and pinned to the revision, the
// server modern only and dual. Every scenario must reach the new revision, not
// fall back to the 2025 handshake.
import test from 'node:test';
import assert from 'node:assert/strict';
import { serverHome } from './lib/bridge.mjs';
import { connectModernClient } from './lib/modern_client.mjs';
import { connectThroughBridge } from './lib/mcp_client.mjs';
import { waitFor } from './lib/wait.mjs';
import { startModernServer } from './peers/modern_server.mjs';

const MODERN = '2026-07-28';

const text = (result) => result.content.map((block) => block.text).join('');

// The requests the server received for `method` (from their Mcp-Method header).
const requestsFor = (peer, method) => peer.seen.requests.filter((r) => r.headers['mcp-method'] === method);

// Nothing of the 2025 revisions reached the server: no initialize, no session,
// no GET stream, and every POST claims the new revision in its header.
function assertModernOnly(peer) {
  for (const request of peer.seen.requests) {
    assert.equal(request.method, 'POST');
    assert.equal(request.headers['mcp-protocol-version'], MODERN);
    assert.ok(request.headers['mcp-method'], 'every POST names its method');
    assert.equal(request.headers['mcp-session-id'], undefined);
  }
}

for (const legacy of ['reject', undefined]) {
  for (const negotiation of ['auto', MODERN]) {
    const label = `${legacy === 'reject' ? 'modern-only' : 'dual'} server, client ${negotiation === 'auto' ? 'in auto mode' : 'pinned'}`;

    test(`${label}: tools, client input, progress and a header parameter`, async (t) => {
      const peer = await startModernServer(t, { legacy });
      const { home } = serverHome(t, { url: peer.url, token: 'tok' });
      const asked = [];
      const { client, stderr } = await connectModernClient(t, {
        home,
        negotiation,
        elicit: async (params) => {
          asked.push(params.message);
          return { action: 'accept', content: { confirm: true } };
        },
      });
      assert.equal(client.getNegotiatedProtocolVersion(), MODERN);

      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name).sort(), ['deploy', 'echo', 'region', 'slow', 'steps']);
      assert.equal(text(await client.callTool({ name: 'echo', arguments: { text: 'hi' } })), 'hi');

      const progress = [];
      const steps = client.callTool({ name: 'steps', arguments: { steps: 3 } }, { onprogress: (p) => progress.push(p.progress) });
      await waitFor(() => progress.length === 3, { what: 'three progress notifications' });
      peer.releaseSteps();
      assert.equal(text(await steps), '3 steps');
      assert.deepEqual(progress, [1, 2, 3]);

      assert.equal(text(await client.callTool({ name: 'deploy', arguments: { env: 'prod' } })), 'deployed to prod');
      assert.deepEqual(asked, ['Deploy to prod?']);
      assert.equal(requestsFor(peer, 'tools/call').filter((r) => r.headers['mcp-name'] === 'deploy').length, 2);

      // Plain and Base64-wrapped values both arrive as the server's handler reads them.
      for (const [region, header] of [
        ['eu-west 1', 'eu-west 1'],
        ['zürich', `=?base64?${Buffer.from('zürich').toString('base64')}?=`],
      ]) {
        assert.equal(text(await client.callTool({ name: 'region', arguments: { region } })), `routed to ${region}`);
        assert.equal(requestsFor(peer, 'tools/call').at(-1).headers['mcp-param-region'], header);
      }
      assertModernOnly(peer);
      assert.equal(stderr(), '');
    });

    test(`${label}: a listen gets a list change and ends when the client closes it`, async (t) => {
      const peer = await startModernServer(t, { legacy });
      const { home } = serverHome(t, { url: peer.url, token: 'tok' });
      const { client, stderr } = await connectModernClient(t, { home, negotiation });
      let changes = 0;
      client.setNotificationHandler('notifications/tools/list_changed', () => { changes += 1; });
      const subscription = await client.listen({ toolsListChanged: true });
      peer.notify.toolsChanged();
      await waitFor(() => changes === 1, { what: 'the list change reaches the client' });
      await subscription.close();
      await waitFor(() => peer.seen.listensClosed === 1, { what: 'the server sees the listen stream closed' });
      // The bridge still serves, and the cancel notification was never POSTed.
      assert.equal(text(await client.callTool({ name: 'echo', arguments: { text: 'after' } })), 'after');
      assert.equal(requestsFor(peer, 'notifications/cancelled').length, 0);
      assertModernOnly(peer);
      assert.equal(stderr(), '');
    });

    test(`${label}: cancelling a slow call aborts the server's handler`, async (t) => {
      const peer = await startModernServer(t, { legacy });
      const { home } = serverHome(t, { url: peer.url, token: 'tok' });
      const { client, stderr } = await connectModernClient(t, { home, negotiation });
      const abort = new AbortController();
      const call = client.callTool({ name: 'slow', arguments: {} }, { signal: abort.signal });
      await waitFor(() => peer.seen.slowStarted === 1, { what: 'the slow call started' });
      abort.abort('changed my mind');
      await assert.rejects(call);
      await waitFor(() => peer.seen.slowAborted === 1, { what: "the server's handler is aborted" });
      assert.equal(text(await client.callTool({ name: 'echo', arguments: { text: 'next' } })), 'next');
      assert.equal(requestsFor(peer, 'notifications/cancelled').length, 0);
      assertModernOnly(peer);
      assert.equal(stderr(), '', 'no error is reported for the cancelled call');
    });

    test(`${label}: a header parameter with a cold tool cache is refused, re-listed and retried`, async (t) => {
      const peer = await startModernServer(t, { legacy });
      const { home } = serverHome(t, { url: peer.url, token: 'tok' });
      const { client, stderr } = await connectModernClient(t, { home, negotiation });
      // The bridge has not seen the tool listed: the first POST lacks the header.
      const result = await client.callTool({ name: 'region', arguments: { region: 'ap-south' } });
      assert.equal(text(result), 'routed to ap-south');
      const calls = requestsFor(peer, 'tools/call');
      assert.equal(calls.length, 2);
      assert.equal(calls[0].headers['mcp-param-region'], undefined);
      assert.equal(calls[1].headers['mcp-param-region'], 'ap-south');
      assert.ok(requestsFor(peer, 'tools/list').length >= 1, 'the client re-listed the tools');
      assertModernOnly(peer);
      assert.equal(stderr(), '');
    });
  }
}

// A client of the 2025 revisions (the v1 SDK) talks to the dual server through
// the same bridge: its messages carry no claim, so they go as 2025 traffic,
// without the new headers a dual server would refuse them for.
test('dual server, v1 client: 2025 traffic carries none of the new headers', async (t) => {
  const peer = await startModernServer(t);
  const { home } = serverHome(t, { url: peer.url, token: 'tok' });
  const { client, stderr } = await connectThroughBridge(t, { home, serverId: 'demo' });
  assert.ok(client.getServerVersion(), 'initialized');
  const { tools } = await client.listTools();
  assert.ok(tools.some((tool) => tool.name === 'region'));
  assert.equal(text(await client.callTool({ name: 'region', arguments: { region: 'eu' } })), 'routed to eu');
  assert.ok(peer.seen.requests.length >= 3);
  for (const request of peer.seen.requests) {
    for (const name of Object.keys(request.headers)) {
      assert.ok(!/^mcp-(method|name|param-)/.test(name), `${name} on a 2025 request`);
    }
  }
  assert.equal(stderr(), '');
});
