// Many requests in flight at once, answered as JSON bodies and as event
// streams, while the server stream pushes messages of its own: every output
// line is one whole message and every request is answered exactly once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as delay } from 'node:timers/promises';
import { LoggingMessageNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { serverHome } from './lib/bridge.mjs';
import { connectThroughBridge } from './lib/mcp_client.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { startBridge } from './lib/relay_setup.mjs';
import { signal, waitFor } from './lib/wait.mjs';
import { startSdkServer } from './peers/sdk_server.mjs';

test('mixed replies and server pushes never interleave within a line', async (t) => {
  const requests = 100;
  const pushes = 100;
  const pad = (tag, size) => `${tag}:${'x'.repeat(size)}`;
  const getOpen = signal();
  const upstream = await startRawServer(t, async (req, res) => {
    if (req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.flushHeaders();
      getOpen.resolve(res);
      return;
    }
    const message = JSON.parse(req.body);
    if (message.method === 'initialize') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'busy' });
      res.end('{"jsonrpc":"2.0","id":"init","result":{"protocolVersion":"2025-06-18"}}');
      return;
    }
    const id = message.id;
    await delay(id % 7);
    if (id % 2 === 0) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ jsonrpc: '2.0', id, result: { pad: pad(`r${id}`, 8000 + id) } }));
      return;
    }
    // A progress notification and then the result, in pieces that cut events.
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    const progress = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/progress', params: { progressToken: id, pad: pad(`p${id}`, 5000) } });
    const result = JSON.stringify({ jsonrpc: '2.0', id, result: { pad: pad(`r${id}`, 8000 + id) } });
    const text = `event: message\ndata: ${progress}\n\nevent: message\ndata: ${result}\n\n`;
    const cut = 3000 + (id % 500);
    res.write(text.slice(0, cut));
    await delay(1);
    res.end(text.slice(cut));
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":"init","method":"initialize"}');
  assert.match(await bridge.stdoutLines.next(), /"id":"init"/);
  const stream = await getOpen.promise;

  let batch = '';
  for (let id = 0; id < requests; id += 1) batch += `{"jsonrpc":"2.0","id":${id},"method":"tools/call"}\n`;
  bridge.child.stdin.write(batch);
  // Pushes of the server stream, interleaved in time with the replies.
  (async () => {
    for (let k = 0; k < pushes; k += 1) {
      stream.write(`data: ${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/message', params: { push: k, pad: pad(`s${k}`, 3000) } })}\n\n`);
      if (k % 10 === 0) await delay(1);
    }
  })();

  const results = new Map();
  const progress = new Set();
  const pushed = new Set();
  const expectedLines = requests + requests / 2 + pushes;
  for (const line of await bridge.stdoutLines.take(expectedLines, 180000)) {
    const message = JSON.parse(line);
    assert.equal(message.jsonrpc, '2.0');
    if (message.method === 'notifications/progress') {
      const id = message.params.progressToken;
      assert.equal(message.params.pad, pad(`p${id}`, 5000));
      assert.ok(!progress.has(id), `progress ${id} twice`);
      progress.add(id);
    } else if (message.method === 'notifications/message') {
      const k = message.params.push;
      assert.equal(message.params.pad, pad(`s${k}`, 3000));
      assert.ok(!pushed.has(k), `push ${k} twice`);
      pushed.add(k);
    } else {
      assert.equal(message.result.pad, pad(`r${message.id}`, 8000 + message.id));
      assert.ok(!results.has(message.id), `reply ${message.id} twice`);
      results.set(message.id, true);
    }
  }
  assert.equal(results.size, requests);
  assert.equal(progress.size, requests / 2);
  assert.equal(pushed.size, pushes);
  // Every POST carried the session; one server stream for all of it.
  const posts = upstream.requests.filter((r) => r.method === 'POST');
  assert.equal(posts.length, requests + 1);
  assert.ok(posts.slice(1).every((r) => r.headers['mcp-session-id'] === 'busy'));
  assert.equal(upstream.requests.filter((r) => r.method === 'GET').length, 1);
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('an SDK client with many calls in flight through the bridge', async (t) => {
  const token = 'busy-token';
  const peer = await startSdkServer({ token });
  t.after(() => peer.close());
  const { home } = serverHome(t, { id: 'peer', url: peer.url, token });
  const logs = [];
  const { client, stderr } = await connectThroughBridge(t, {
    home,
    serverId: 'peer',
    setup: (c) => c.setNotificationHandler(LoggingMessageNotificationSchema, (n) => { logs.push(n.params); }),
  });
  await peer.streamOpened(60000);
  const session = peer.onlySession();

  const calls = 100;
  const pushes = 50;
  const pending = [];
  for (let i = 0; i < calls; i += 1) {
    if (i % 3 === 0) pending.push(client.callTool({ name: 'add', arguments: { a: i, b: 1000 } }).then((r) => [i, r]));
    else if (i % 3 === 1) pending.push(client.callTool({ name: 'echo', arguments: { text: `m${i} ${'é'.repeat(i * 50)}` } }).then((r) => [i, r]));
    else pending.push(client.callTool({ name: 'chatter', arguments: { count: 2 } }).then((r) => [i, r]));
  }
  const pushing = (async () => {
    for (let k = 0; k < pushes; k += 1) {
      await session.server.sendLoggingMessage({ level: 'info', logger: 'push', data: k });
      if (k % 5 === 0) await delay(1);
    }
  })();
  const answered = await Promise.all(pending);
  await pushing;
  for (const [i, result] of answered) {
    const text = result.content[0].text;
    if (i % 3 === 0) assert.equal(text, String(i + 1000));
    else if (i % 3 === 1) assert.equal(text, `m${i} ${'é'.repeat(i * 50)}`);
    else assert.equal(text, 'logged 2');
  }
  const chatterCalls = answered.filter(([i]) => i % 3 === 2).length;
  await waitFor(() => logs.filter((l) => l.logger === 'push').length === pushes, { timeoutMs: 60000, what: 'all pushed messages' });
  assert.deepEqual(logs.filter((l) => l.logger === 'push').map((l) => l.data).sort((a, b) => a - b), [...Array(pushes).keys()]);
  // Notifications of a call arrive before its result.
  assert.equal(logs.filter((l) => l.logger === 'chatter').length, chatterCalls * 2);
  assert.equal(stderr(), '');
});
