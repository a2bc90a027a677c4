// A real MCP client talking through the bridge to real Streamable HTTP
// servers: the SDK's own server (event-stream and JSON replies) and the
// everything example server.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CreateMessageRequestSchema,
  ListRootsRequestSchema,
  LoggingMessageNotificationSchema,
  McpError,
} from '@modelcontextprotocol/sdk/types.js';
import { serverHome } from './lib/bridge.mjs';
import { connectThroughBridge } from './lib/mcp_client.mjs';
import { waitFor, within } from './lib/wait.mjs';
import { startEverythingServer } from './peers/everything.mjs';
import { startSdkServer } from './peers/sdk_server.mjs';

const TOKEN = 'relay-token-1';

function homeFor(t, url, token = TOKEN) {
  return serverHome(t, { id: 'peer', url, token }).home;
}

async function startPeer(t, options) {
  const peer = await startSdkServer({ token: TOKEN, ...options });
  t.after(() => peer.close());
  return peer;
}

const textOf = (result) => result.content.map((c) => c.text).join('');

// The client side of a session: log notifications collected, sampling
// requests answered from their text, roots offered.
function clientHandlers(logs, samplingRequests) {
  return (client) => {
    client.setNotificationHandler(LoggingMessageNotificationSchema, (n) => { logs.push(n.params); });
    client.setRequestHandler(CreateMessageRequestSchema, async (request) => {
      samplingRequests.push(request.params);
      const text = request.params.messages[0].content.text;
      return { role: 'assistant', model: 'test-model', content: { type: 'text', text: `re: ${text}` } };
    });
    client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots: [{ uri: 'file:///work', name: 'work' }] }));
  };
}
const clientCapabilities = { sampling: {}, roots: { listChanged: true } };

for (const mode of [{ name: 'event-stream replies', jsonResponse: false }, { name: 'JSON replies', jsonResponse: true }]) {
  describe(`SDK server with ${mode.name}`, () => {
    test('initialize, tools/list and tools/call', async (t) => {
      const peer = await startPeer(t, { jsonResponse: mode.jsonResponse });
      const logs = [];
      const sampling = [];
      const { client, stderr } = await connectThroughBridge(t, {
        home: homeFor(t, peer.url),
        serverId: 'peer',
        capabilities: clientCapabilities,
        setup: clientHandlers(logs, sampling),
      });
      assert.equal(client.getServerVersion().name, 'relay-peer');
      assert.ok(client.getServerCapabilities().tools);

      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name).sort(), ['add', 'ask', 'chatter', 'echo']);
      assert.equal(textOf(await client.callTool({ name: 'add', arguments: { a: 2, b: 40 } })), '42');
      const text = 'two\nlines, "quotes", é ✓ 😀 \u2028 \\';
      assert.equal(textOf(await client.callTool({ name: 'echo', arguments: { text } })), text);
      const failed = await client.callTool({ name: 'add', arguments: { a: 'x' } });
      assert.equal(failed.isError, true);

      if (!mode.jsonResponse) {
        // Messages tied to a request travel on its stream, ahead of the result.
        assert.equal(textOf(await client.callTool({ name: 'chatter', arguments: { count: 3 } })), 'logged 3');
        assert.deepEqual(logs.map((l) => l.data), ['line 0', 'line 1', 'line 2']);
        // A request of the server inside a call; the answer goes back by POST.
        assert.equal(textOf(await client.callTool({ name: 'ask', arguments: { question: 'why?' } })), 'client said: re: why?');
        assert.equal(sampling.length, 1);
      }

      // One session: every POST after initialize carried its id and the token.
      const [sessionId] = peer.sessions.keys();
      assert.equal(peer.sessions.size, 1);
      const posts = peer.log.filter((e) => e.method === 'POST');
      assert.ok(posts.length >= 5);
      assert.ok(posts.every((e) => e.authorized));
      assert.ok(posts.slice(1).every((e) => e.sessionId === sessionId));
      assert.equal(stderr(), '');
    });

    test('messages the server sends unasked arrive through the GET stream', async (t) => {
      const peer = await startPeer(t, { jsonResponse: mode.jsonResponse });
      const logs = [];
      const sampling = [];
      const { stderr } = await connectThroughBridge(t, {
        home: homeFor(t, peer.url),
        serverId: 'peer',
        capabilities: clientCapabilities,
        setup: clientHandlers(logs, sampling),
      });
      const streamSession = await peer.streamOpened(60000);
      const session = peer.onlySession();
      assert.equal(streamSession, session.transport.sessionId);

      await session.server.sendLoggingMessage({ level: 'warning', logger: 'unasked', data: { pushed: 'é' } });
      await waitFor(() => logs.length === 1, { what: 'the pushed notification' });
      assert.deepEqual(logs[0], { level: 'warning', logger: 'unasked', data: { pushed: 'é' } });

      // Requests outside any call: the client's answers reach the server.
      const result = await within(session.server.server.createMessage({
        messages: [{ role: 'user', content: { type: 'text', text: 'unprompted' } }],
        maxTokens: 5,
      }), 60000, 'the sampling answer');
      assert.deepEqual(result.content, { type: 'text', text: 're: unprompted' });
      assert.equal(result.model, 'test-model');
      const roots = await within(session.server.server.listRoots(), 60000, 'the roots answer');
      assert.deepEqual(roots.roots, [{ uri: 'file:///work', name: 'work' }]);

      const gets = peer.log.filter((e) => e.method === 'GET');
      assert.equal(gets.length, 1);
      assert.equal(gets[0].status, 200);
      assert.equal(stderr(), '');
    });
  });
}

test('a token the server rejects gets the client an error, not a hang', async (t) => {
  const peer = await startPeer(t, { jsonResponse: true });
  const failure = connectThroughBridge(t, { home: homeFor(t, peer.url, 'stale-token'), serverId: 'peer' });
  await assert.rejects(failure, (error) => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, -32000);
    // Without a usable token the bridge tries a browser login, whose
    // discovery finds no OAuth metadata on this server.
    assert.match(error.message, /quorvel-bridge: no OAuth authorization server metadata found for http:\/\/127\.0\.0\.1:\d+$/);
    return true;
  });
  const posts = peer.log.filter((e) => e.method === 'POST');
  assert.ok(posts.length >= 1);
  assert.ok(posts.every((e) => !e.authorized && e.status === 401));
  assert.equal(peer.sessions.size, 0);
});

describe('everything server', () => {
  test('lists and calls its tools, and answers its sampling request', async (t) => {
    const { url } = await startEverythingServer(t);
    const logs = [];
    const sampling = [];
    const { client, stderr } = await connectThroughBridge(t, {
      home: homeFor(t, url),
      serverId: 'peer',
      capabilities: clientCapabilities,
      setup: clientHandlers(logs, sampling),
    });
    assert.match(client.getServerVersion().name, /everything/);

    // Tools that depend on the client's capabilities are added once the
    // server has seen the initialized notification, which travels on a POST of
    // its own: ask again until they are there.
    let names = [];
    await waitFor(async () => {
      names = (await client.listTools()).tools.map((tool) => tool.name);
      return names.includes('trigger-sampling-request');
    }, { timeoutMs: 60000, intervalMs: 200, what: 'the sampling tool' });
    for (const name of ['echo', 'get-sum', 'get-tiny-image']) assert.ok(names.includes(name), name);

    assert.equal(textOf(await client.callTool({ name: 'echo', arguments: { message: 'héllo ✓' } })), 'Echo: héllo ✓');
    assert.equal(textOf(await client.callTool({ name: 'get-sum', arguments: { a: 19, b: 23 } })), 'The sum of 19 and 23 is 42.');
    const image = await client.callTool({ name: 'get-tiny-image', arguments: {} });
    const png = image.content.find((c) => c.type === 'image');
    assert.equal(png.mimeType, 'image/png');
    assert.equal(Buffer.from(png.data, 'base64').subarray(1, 4).toString('latin1'), 'PNG');

    const sampled = await client.callTool({ name: 'trigger-sampling-request', arguments: { prompt: 'ping', maxTokens: 5 } });
    assert.equal(sampling.length, 1);
    assert.match(sampling[0].messages[0].content.text, /ping/);
    assert.match(textOf(sampled), /re: .*ping/);
    const resources = await client.listResources();
    assert.ok(resources.resources.length > 0);
    assert.equal(stderr(), '');
  });
});
