// Servers on the older HTTP+SSE transport (2024-11-05): after a 404 or 405 to
// the first initialize, the bridge opens the GET event stream, POSTs every
// message to the endpoint the stream names, and relays the stream's messages
// in order; with the stored token on the GET and every POST, and the usual
// refresh after a 401. Endpoints off the server's origin are refused, a
// server that offers no event stream either gets today's error, and
// Streamable HTTP servers never see the fallback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  LoggingMessageNotificationSchema,
  ToolListChangedNotificationSchema,
} from '@modelcontextprotocol/sdk/types.js';
import { LiveBridge, serverHome, writeServers } from './lib/bridge.mjs';
import { connectThroughBridge } from './lib/mcp_client.mjs';
import { startRawServer, } from './lib/raw_server.mjs';
import { errorReply } from './lib/relay_setup.mjs';
import { happensWithin, signal, waitFor } from './lib/wait.mjs';
import { listenOnLoopback } from './peers/listening.mjs';
import { startLegacySseServer } from './peers/legacy_sse_server.mjs';

const initialize = (id = 1) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'legacy-e2e', version: '1' } },
});

async function legacyPeer(t, options) {
  const legacy = await startLegacySseServer(options);
  t.after(() => legacy.close());
  return legacy;
}

test('the SDK client reaches a server on the older transport through the bridge, token on every request', async (t) => {
  const legacy = await legacyPeer(t, { token: 'tok' });
  const { home } = serverHome(t, { url: legacy.url, token: 'tok' });
  const logged = [];
  const listChanged = signal();
  const { client } = await connectThroughBridge(t, {
    home,
    serverId: 'demo',
    setup(c) {
      c.setNotificationHandler(LoggingMessageNotificationSchema, (n) => { logged.push(n.params.data); });
      c.setNotificationHandler(ToolListChangedNotificationSchema, () => listChanged.resolve());
    },
  });
  assert.equal(client.getServerVersion()?.name, 'legacy-sse-peer');

  const tools = await client.listTools();
  assert.deepEqual(tools.tools.map((tool) => tool.name).sort(), ['add', 'chatter']);
  const sum = await client.callTool({ name: 'add', arguments: { a: 2, b: 3 } });
  assert.equal(sum.content[0].text, '5');

  // The stream's messages in the order sent: every log line before the reply.
  const chatter = await client.callTool({ name: 'chatter', arguments: { count: 3 } });
  assert.equal(chatter.content[0].text, 'logged 3');
  assert.deepEqual(logged, ['line 0', 'line 1', 'line 2']);

  // A notification the server sends unasked.
  await legacy.notify({ method: 'notifications/tools/list_changed' });
  await listChanged.promise;

  // One POST of initialize to the server URL (405), one GET of the stream,
  // then every message POSTed to the endpoint and accepted.
  assert.deepEqual(legacy.log.slice(0, 2).map((e) => [e.method, e.path, e.status]), [
    ['POST', '/sse', 405],
    ['GET', '/sse', 200],
  ]);
  const posts = legacy.log.slice(2);
  assert.ok(posts.length >= 4, JSON.stringify(legacy.log));
  for (const entry of posts) assert.deepEqual([entry.method, entry.path, entry.status], ['POST', '/messages', 202]);
  for (const entry of legacy.log) assert.equal(entry.authorization, 'Bearer tok');
});

test('a server that needs no login gets no token, and the entry\'s fixed headers reach its stream and every POST', async (t) => {
  const legacy = await legacyPeer(t, {});
  const { home } = serverHome(t, { url: legacy.url });
  writeServers(home, { servers: { demo: { url: legacy.url, headers: { 'X-Api-Key': '${LEGACY_KEY}' } } } });
  const { client } = await connectThroughBridge(t, { home, serverId: 'demo', env: { LEGACY_KEY: 'k-123' } });
  const sum = await client.callTool({ name: 'add', arguments: { a: 1, b: 2 } });
  assert.equal(sum.content[0].text, '3');

  assert.ok(legacy.log.some((e) => e.method === 'GET' && e.path === '/sse' && e.status === 200), JSON.stringify(legacy.log));
  assert.ok(legacy.log.some((e) => e.path === '/messages'), JSON.stringify(legacy.log));
  for (const entry of legacy.log) {
    assert.equal(entry.authorization, undefined, JSON.stringify(entry));
    assert.equal(entry.apiKey, 'k-123', JSON.stringify(entry));
  }
});

test('a 404 to initialize falls back as a 405 does, and a rejected token is refreshed for the stream', async (t) => {
  const legacy = await legacyPeer(t, { token: 'fresh', postStatus: 404 });
  // A token endpoint that hands out "fresh" for the stored refresh token.
  const grants = [];
  const tokenServer = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      grants.push(Object.fromEntries(new URLSearchParams(body)));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ access_token: 'fresh', token_type: 'Bearer', expires_in: 3600, refresh_token: 'r2' }));
    });
  });
  const { port, stop } = await listenOnLoopback(tokenServer);
  t.after(stop);
  const { home } = serverHome(t, {
    url: legacy.url,
    token: { access_token: 'stale', refresh_token: 'r1', expires_at: Math.floor(Date.now() / 1000) + 3600, token_endpoint: `http://127.0.0.1:${port}/token` },
  });
  const { client } = await connectThroughBridge(t, { home, serverId: 'demo' });
  const sum = await client.callTool({ name: 'add', arguments: { a: 20, b: 22 } });
  assert.equal(sum.content[0].text, '42');

  assert.equal(grants.length, 1, JSON.stringify(grants));
  assert.equal(grants[0].grant_type, 'refresh_token');
  assert.equal(grants[0].refresh_token, 'r1');
  assert.deepEqual(legacy.log.slice(0, 3).map((e) => [e.method, e.path, e.status, e.authorization]), [
    ['POST', '/sse', 401, 'Bearer stale'],
    ['POST', '/sse', 404, 'Bearer fresh'],
    ['GET', '/sse', 200, 'Bearer fresh'],
  ]);
});

// A raw server whose POSTs to /mcp get `postStatus` and whose GET gets what
// `answerGet(res, port)` writes; POSTs elsewhere are recorded and accepted.
async function rawLegacy(t, { postStatus = 405, postBody = 'Method Not Allowed', answerGet }) {
  let port;
  const server = await startRawServer(t, (record, res) => {
    if (record.method === 'GET') return answerGet(res, port);
    if (new URL(record.url, 'http://x').pathname === '/mcp') {
      res.writeHead(postStatus, { 'Content-Type': 'text/plain' });
      return res.end(postBody);
    }
    // Labelled as JSON, as some servers do: it is a receipt all the same.
    res.writeHead(202, { 'Content-Type': 'application/json' }).end('Accepted');
  });
  port = server.port;
  return server;
}

test('an endpoint off the server\'s origin is refused, and nothing is POSTed to it', async (t) => {
  const cases = [
    { name: 'another host name for the same address', endpoint: (p) => `http://localhost:${p}/messages?sessionId=1` },
    { name: 'another port', endpoint: (p) => `http://127.0.0.1:${p + 1}/messages` },
    { name: 'another scheme', endpoint: (p) => `https://127.0.0.1:${p}/messages` },
    { name: 'a scheme-relative reference to another host', endpoint: () => '//127.0.0.2/messages' },
    { name: 'user information', endpoint: (p) => `http://user@127.0.0.1:${p}/messages` },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      let named;
      const server = await rawLegacy(st, {
        answerGet(res, p) {
          named = c.endpoint(p);
          res.writeHead(200, { 'Content-Type': 'text/event-stream' });
          res.write(`event: endpoint\ndata: ${named}\n\n`);
        },
      });
      const { home } = serverHome(st, { url: server.url, token: 'tok' });
      const bridge = new LiveBridge(['demo'], { home });
      st.after(() => bridge.kill());
      bridge.send(initialize(7));
      const reply = await bridge.stdoutLines.next();
      assert.equal(reply, errorReply('7',
        `refusing the event stream's endpoint ${JSON.stringify(named)}: is not on the origin of ${server.url}`));
      assert.deepEqual(server.requests.map((r) => [r.method, r.url]), [['POST', '/mcp'], ['GET', '/mcp']]);
    });
  }
});

test('a server whose GET gives no event stream either: the initialize gets today\'s error', async (t) => {
  const cases = [
    { name: 'GET answered 405', answerGet: (res) => res.writeHead(405, { 'Content-Type': 'text/plain' }).end('no') },
    { name: 'GET answered with a web page', answerGet: (res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>hi</p>') },
    { name: 'an event stream that ends without an endpoint', answerGet: (res) => res.writeHead(200, { 'Content-Type': 'text/event-stream' }).end('event: message\ndata: {"jsonrpc":"2.0","method":"x"}\n\n') },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const server = await rawLegacy(st, { postStatus: 404, postBody: 'Cannot POST /mcp', answerGet: c.answerGet });
      const { home } = serverHome(st, { url: server.url, token: 'tok' });
      const bridge = new LiveBridge(['demo'], { home });
      st.after(() => bridge.kill());
      bridge.send(initialize('a'));
      const replies = [];
      for (;;) {
        const line = await bridge.stdoutLines.next();
        replies.push(line);
        if (JSON.parse(line).id === 'a') break;
      }
      assert.equal(replies.at(-1), errorReply('"a"', 'upstream HTTP 404: Cannot POST /mcp'));
      assert.deepEqual(server.requests.map((r) => r.method), ['POST', 'GET']);
    });
  }
});

test('a stream that ends answers the requests waiting on it, and the next message opens a new one', async (t) => {
  let streams = 0;
  let open;
  const server = await rawLegacy(t, {
    answerGet(res) {
      streams += 1;
      open = res;
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(`event: endpoint\ndata: /messages?stream=${streams}\n\n`);
    },
  });
  const { home } = serverHome(t, { url: server.url, token: 'tok' });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  bridge.send(initialize(1));
  await waitFor(() => server.requests.some((r) => r.url === '/messages?stream=1'), { what: 'the initialize POST' });
  open.write(`event: message\ndata: {"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"raw","version":"1"}}}\n\n`);
  const initialized = JSON.parse(await bridge.stdoutLines.next());
  assert.equal(initialized.id, 1);
  assert.equal(initialized.result?.serverInfo?.name, 'raw', JSON.stringify(initialized));

  bridge.send('{"jsonrpc":"2.0","id":2,"method":"tools/list"}');
  await waitFor(() => server.requests.filter((r) => r.url === '/messages?stream=1').length === 2, { what: 'the tools/list POST' });
  open.end();
  assert.equal(await bridge.stdoutLines.next(), errorReply('2', 'upstream event stream ended without a reply to the request'));

  bridge.send('{"jsonrpc":"2.0","id":3,"method":"ping"}');
  await waitFor(() => server.requests.some((r) => r.url === '/messages?stream=2'), { what: 'the ping on a new stream' });
  open.write('event: message\ndata: {"jsonrpc":"2.0","id":3,"result":{}}\n\n');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":3,"result":{}}');
  assert.deepEqual(server.requests.filter((r) => r.url === '/mcp').map((r) => r.method), ['POST', 'GET', 'GET'],
    'initialize was POSTed to the server URL once, and each stream opened with a GET');
});

test('Streamable HTTP servers never see the fallback', async (t) => {
  // A server that answered initialize on Streamable HTTP, then lost the
  // session (404) and refuses a 2026 request (404): no GET besides its own
  // server stream's.
  let initializes = 0;
  const server = await startRawServer(t, (record, res) => {
    if (record.method === 'GET') return res.writeHead(405).end();
    const message = JSON.parse(record.body);
    if (message.method === 'initialize' && initializes++ === 0) {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 's1' });
      return res.end(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { protocolVersion: '2025-06-18', capabilities: {}, serverInfo: { name: 'raw', version: '1' } } }));
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Session not found');
  });
  const { home } = serverHome(t, { url: server.url, token: 'tok' });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  bridge.send(initialize(1));
  assert.equal(JSON.parse(await bridge.stdoutLines.next()).id, 1);
  await waitFor(() => server.requests.some((r) => r.method === 'GET'), { what: 'the server stream' });
  bridge.send(initialize(2));
  assert.equal(await bridge.stdoutLines.next(), errorReply('2', 'upstream HTTP 404: Session not found'));
  bridge.send(JSON.stringify({
    jsonrpc: '2.0', id: 3, method: 'tools/list',
    params: { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } },
  }));
  assert.equal(JSON.parse(await bridge.stdoutLines.next()).id, 3);
  assert.equal(await happensWithin(() => server.requests.filter((r) => r.method === 'GET').length > 1, 500), false);
  assert.deepEqual(server.requests.map((r) => r.method), ['POST', 'GET', 'POST', 'POST']);
});

test('a 2026 message answered 404 before any initialize does not fall back', async (t) => {
  const server = await startRawServer(t, (record, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not Found');
  });
  const { home } = serverHome(t, { url: server.url, token: 'tok' });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  bridge.send(JSON.stringify({
    jsonrpc: '2.0', id: 9, method: 'server/discover',
    params: { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } },
  }));
  assert.equal(await bridge.stdoutLines.next(), errorReply('9', 'upstream HTTP 404: Not Found'));
  assert.deepEqual(server.requests.map((r) => r.method), ['POST']);
});
