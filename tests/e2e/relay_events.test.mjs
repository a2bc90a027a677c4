// Event-stream replies and the server stream: framing whatever the TCP pieces,
// relaying as events arrive, the protocol version from an initialize stream,
// and when the GET stream is opened, reopened and given up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { dataDir } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { errorReply, headerNames, headerPairs, replaceTokenRecord, startBridge } from './lib/relay_setup.mjs';
import { responseHead, startTcpServer, writePieces } from './lib/tcp_server.mjs';
import { happensWithin, signal, waitFor, within } from './lib/wait.mjs';

const utf8 = (text) => Buffer.from(text, 'utf8');
const sseHead = (extra = {}) => responseHead(200, { 'Content-Type': 'text/event-stream', ...extra });

// Long enough to see a server stream opened that should not be: it opens as
// soon as the initialize reply is written, or 1 s after an earlier one ended.
// When it reopens, and when it gives up, is tested on the stream's loop itself
// (tests/unit/proxy/server_stream_test.cpp), with short pauses.
const quietPeriodMs = 2000;

test('events are framed the same whatever the TCP pieces', async (t) => {
  const big = 'z'.repeat(100000);
  const pieces = [
    utf8(': a comment\r\nid: 7\r\nretry: 100\r\nevent: message\r\nda'),
    // Cut inside "data:", inside a two-byte character, and between "\r" and "\n".
    utf8('ta: {"jsonrpc":"2.0","method":"n1","params":{"t":"caf'),
    Buffer.from([0xc3]),
    Buffer.concat([Buffer.from([0xa9]), utf8('"}}\r')]),
    utf8('\n\r'),
    utf8('\n'),
    utf8('data:{"no":"space"}\n\n'),
    utf8('data:  {"two":"spaces"}\n\n'),
    // Several data lines make one message: the line feeds joining them are
    // white space inside the JSON, written as spaces.
    utf8('data: ["first",\ndata: "second"]\n\n'),
    // No data, or no data field: nothing to dispatch.
    utf8('data:\n\ndata\n\nDatA: upper\n\ndata : spaced\n\nevent: only\n\n:\n\n'),
    utf8('data:\ndata:\ndata: "after empties"\n\n'),
    utf8('data: [1,\ndata:\ndata: 2]\n\n'),
    // Data that is not one JSON value is no message: it is dropped.
    utf8('data: not json\n\ndata: {"a":1} {"b":2}\n\n'),
    // A carriage return alone does not end a line.
    utf8('data: ["x",\r"y"]\n\n'),
    // A line far longer than any read buffer, in three pieces.
    utf8(`data: {"big":"${big.slice(0, 30000)}`),
    utf8(big.slice(30000, 70000)),
    utf8(`${big.slice(70000)}"}\n\n`),
    // The last event is not finished: the server closes the stream instead.
    utf8('data: {"jsonrpc":"2.0","id":1,"result":{"last":"é"}}'),
  ];
  const upstream = await startTcpServer(t, (req, socket) => {
    socket.write(sseHead());
    writePieces(socket, pieces);
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/call"}');
  const expected = [
    '{"jsonrpc":"2.0","method":"n1","params":{"t":"café"}}',
    '{"no":"space"}',
    ' {"two":"spaces"}',
    '["first", "second"]',
    '"after empties"',
    '[1,  2]',
    '["x", "y"]',
    `{"big":"${big}"}`,
    '{"jsonrpc":"2.0","id":1,"result":{"last":"é"}}',
  ];
  const got = await bridge.stdoutLines.take(expected.length);
  for (let i = 0; i < expected.length; i += 1) assert.equal(got[i], expected[i], `line ${i}`);
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('events are relayed as they arrive, also after the reply', async (t) => {
  const firstSeen = signal();
  const upstream = await startRawServer(t, async (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.write('event: message\ndata: {"jsonrpc":"2.0","id":1,"result":{}}\n\n');
    // Held open until the test has seen the first event on stdout.
    await firstSeen.promise;
    res.end('data: {"jsonrpc":"2.0","method":"notifications/message","params":{"after":true}}\n\n');
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/call"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":1,"result":{}}');
  firstSeen.resolve();
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","method":"notifications/message","params":{"after":true}}');
});

test('a line that is not UTF-8 ends the relay, drops the unfinished event and answers the request', async (t) => {
  const upstream = await startTcpServer(t, (req, socket) => {
    if (JSON.parse(req.body).id === 'next') {
      socket.end(Buffer.concat([responseHead(200, { 'Content-Type': 'application/json' }), utf8('{"id":"next"}')]));
      return;
    }
    socket.write(sseHead());
    // Left open: the bridge must stop reading and close it by itself.
    socket.write(Buffer.concat([utf8('data: {"one":\n'), utf8('data: '), Buffer.from([0xff, 0xfe]), utf8('\n\ndata: {"never":1}\n\n')]));
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/call"}');
  const message = 'upstream event stream is not valid UTF-8';
  assert.equal(await bridge.stdoutLines.next(), errorReply('1', message));
  assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${message}`);
  await within(upstream.requests[0].closed, 30000, 'the bridge closing the broken stream');
  bridge.send('{"jsonrpc":"2.0","id":"next","method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"id":"next"}');
});

test('an initialize stream sets the protocol version, then the server stream opens', async (t) => {
  const initDone = signal();
  let getResponse;
  const upstream = await startRawServer(t, async (req, res) => {
    if (req.method === 'GET') {
      // A session id on the GET's answer is not the server assigning one.
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Mcp-Session-Id': 's-get' });
      res.flushHeaders();
      getResponse = res;
      return;
    }
    const message = JSON.parse(req.body);
    if (message.method === 'initialize') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Mcp-Session-Id': 's-1' });
      // A message without a result first: it leaves the version alone.
      res.write('data: {"jsonrpc":"2.0","method":"notifications/message","params":{"result":1}}\n\n');
      res.write(`data: {"jsonrpc":"2.0","id":${message.id},"result":{"protocolVersion":"2025-03-26","capabilities":{}}}\n\n`);
      await initDone.promise;
      res.end();
    } else if (message.method) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(`{"jsonrpc":"2.0","id":${JSON.stringify(message.id)},"result":{}}`);
    } else {
      res.writeHead(202);
      res.end();
    }
  });
  const bridge = startBridge(t, upstream.url);
  const gets = () => upstream.requests.filter((r) => r.method === 'GET');
  bridge.send('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}');
  assert.deepEqual(await bridge.stdoutLines.take(2), [
    '{"jsonrpc":"2.0","method":"notifications/message","params":{"result":1}}',
    '{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26","capabilities":{}}}',
  ]);

  // While the initialize stream is open, requests already carry both values,
  // and the server stream has not started.
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":1,"result":{}}');
  const ping = upstream.requests.find((r) => r.body.includes('"ping"'));
  assert.equal(ping.headers['mcp-session-id'], 's-1');
  assert.equal(ping.headers['mcp-protocol-version'], '2025-03-26');
  assert.equal(gets().length, 0, 'no GET while the initialize reply is still streaming');

  initDone.resolve();
  await waitFor(() => getResponse !== undefined, { what: 'the server stream GET' });
  const [get] = gets();
  assert.equal(get.url, '/mcp');
  assert.equal(get.bodyBytes.length, 0);
  assert.deepEqual(headerPairs(get).filter(([n]) => ['accept', 'authorization', 'mcp-session-id'].includes(n.toLowerCase())), [
    ['Accept', 'text/event-stream'],
    ['Authorization', 'Bearer tok'],
    ['Mcp-Session-Id', 's-1'],
  ]);
  // No protocol version, no Last-Event-ID, nothing but what the client adds.
  assert.deepEqual(headerNames(get), ['accept', 'accept-encoding', 'authorization', 'host', 'mcp-session-id', 'user-agent']);

  // What the server pushes reaches the client; the client's answer to a server
  // request goes back as a POST.
  getResponse.write('data: {"jsonrpc":"2.0","method":"notifications/message","params":{"pushed":1}}\n\n');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","method":"notifications/message","params":{"pushed":1}}');
  getResponse.write('event: message\nid: 9\ndata: {"jsonrpc":"2.0","id":"srv-1",\ndata: "method":"roots/list"}\n\n');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":"srv-1", "method":"roots/list"}');
  bridge.send('{"jsonrpc":"2.0","id":"srv-1","result":{"roots":[]}}');
  await waitFor(() => upstream.requests.some((r) => r.body === '{"jsonrpc":"2.0","id":"srv-1","result":{"roots":[]}}'), { what: 'the answer POST' });
  const answer = upstream.requests.find((r) => r.body.includes('"srv-1","result"'));
  assert.equal(answer.headers['mcp-session-id'], 's-1');
  assert.equal(gets().length, 1);
});

test('a keep-alive comment inside the initialize event does not end it', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    if (req.method === 'GET') {
      res.writeHead(405);
      res.end();
      return;
    }
    const message = JSON.parse(req.body);
    if (message.method === 'initialize') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      // Either half alone is not JSON: only the whole event names the version.
      res.end('data: {"jsonrpc":"2.0","id":0,\n: keep-alive\nping: 1\ndata: "result":{"protocolVersion":"2025-03-26"}}\n\n');
    } else {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(`{"jsonrpc":"2.0","id":${JSON.stringify(message.id)},"result":{}}`);
    }
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":0, "result":{"protocolVersion":"2025-03-26"}}');
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":1,"result":{}}');
  const ping = upstream.requests.find((r) => r.body.includes('"ping"'));
  assert.equal(ping.headers['mcp-protocol-version'], '2025-03-26');
});

test('a second initialize updates the session but opens no second stream', async (t) => {
  let initCount = 0;
  const upstream = await startRawServer(t, (req, res) => {
    if (req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.flushHeaders();
      return;
    }
    const message = JSON.parse(req.body);
    if (message.method === 'initialize') {
      initCount += 1;
      const version = initCount === 1 ? '2025-06-18' : '2024-11-05';
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': `s-${initCount}` });
      res.end(`{"jsonrpc":"2.0","id":${message.id},"result":{"protocolVersion":"${version}"}}`);
    } else {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(`{"jsonrpc":"2.0","id":${JSON.stringify(message.id)},"result":{}}`);
    }
  });
  const bridge = startBridge(t, upstream.url);
  const gets = () => upstream.requests.filter((r) => r.method === 'GET');
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"initialize"}');
  await bridge.stdoutLines.next();
  await waitFor(() => gets().length === 1, { what: 'the server stream GET' });
  assert.equal(gets()[0].headers['mcp-session-id'], 's-1');

  bridge.send('{"jsonrpc":"2.0","id":2,"method":"initialize"}');
  assert.match(await bridge.stdoutLines.next(), /"2024-11-05"/);
  bridge.send('{"jsonrpc":"2.0","id":3,"method":"ping"}');
  await bridge.stdoutLines.next();
  const ping = upstream.requests.find((r) => r.body.includes('"ping"'));
  assert.equal(ping.headers['mcp-session-id'], 's-2');
  assert.equal(ping.headers['mcp-protocol-version'], '2024-11-05');
  assert.equal(await happensWithin(() => gets().length > 1, quietPeriodMs), false, 'a second GET stream was opened');
});

test('a stream that ends is reopened after a pause, each time with the current token', async (t) => {
  let count = 0;
  const getTimes = [];
  const upstream = await startRawServer(t, (req, res) => {
    if (req.method === 'GET') {
      count += 1;
      getTimes.push(performance.now());
      // One unfinished event, then the end: it is delivered all the same.
      res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8' });
      res.end(`data: {"jsonrpc":"2.0","method":"notifications/message","params":{"get":${count}}}`);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'keep' });
    res.end('{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}}');
  });
  const bridge = startBridge(t, upstream.url);
  const gets = () => upstream.requests.filter((r) => r.method === 'GET');
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"initialize"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}}');
  await waitFor(() => gets().length >= 3, { timeoutMs: 60000, what: 'three GETs' });
  for (let i = 1; i <= 3; i += 1) {
    assert.equal(await bridge.stdoutLines.next(), `{"jsonrpc":"2.0","method":"notifications/message","params":{"get":${i}}}`);
  }
  // Serving waits a second before reopening a stream the server ended: a
  // server that ends every stream at once is not asked thousands of times.
  // The pauses are measured between the GETs' arrivals, the events
  // themselves, never against a timer of this process (timers may fire early).
  const before = gets().length;
  await waitFor(() => gets().length >= before + 2, { timeoutMs: 60000, what: 'two more GETs' });
  for (let i = 1; i < getTimes.length; i += 1) {
    assert.ok(getTimes[i] - getTimes[i - 1] >= 950, `only ${Math.round(getTimes[i] - getTimes[i - 1])} ms before GET ${i + 1}`);
  }
  const span = getTimes.at(-1) - getTimes[0];
  assert.ok(span >= 950 * (getTimes.length - 1), `${getTimes.length} GETs within ${Math.round(span)} ms`);

  replaceTokenRecord(bridge.home, 'demo', { access_token: 'tok-2', resource: upstream.url });
  await waitFor(() => gets().some((r) => r.headers.authorization === 'Bearer tok-2'), { timeoutMs: 60000, what: 'a GET with the new token' });
  for (const get of gets()) {
    assert.equal(get.headers['mcp-session-id'], 'keep');
    assert.match(get.headers.authorization, /^Bearer tok(-2)?$/);
  }
});

// Each scenario: how the server answers the initialize POST and the GET, and
// how many GETs the bridge makes for the whole process.
const streamScenarios = [
  { name: 'GET answered 405', getStatus: 405, gets: 1 },
  { name: 'GET answered 401', getStatus: 401, gets: 1 },
  { name: 'initialize answered with a JSON-RPC error', initBody: '{"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"no"}}', getStatus: 405, gets: 1 },
  { name: 'initialize answered 202 without a body', initStatus: 202, getStatus: 405, gets: 1 },
  { name: 'initialize answered 500', initStatus: 500, getStatus: 405, gets: 0 },
  { name: 'method "Initialize" is not initialize', method: 'Initialize', getStatus: 405, gets: 0 },
  { name: 'method "initialize " is not initialize', method: 'initialize ', getStatus: 405, gets: 0 },
  { name: 'no token without the user', dropToken: true, getStatus: 405, gets: 0 },
];

test('which initialize answers open the server stream', async (t) => {
  await Promise.all(streamScenarios.map(async (s) => {
    let bridge;
    const upstream = await startRawServer(t, (req, res) => {
      if (req.method === 'GET') {
        res.writeHead(s.getStatus);
        res.end();
        return;
      }
      const message = JSON.parse(req.body);
      if (message.id === 'ping') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"id":"ping"}');
        return;
      }
      if (s.dropToken) rmSync(join(dataDir(bridge.home), 'auth', 'demo.json'));
      res.writeHead(s.initStatus ?? 200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'sid' });
      res.end(s.initBody ?? '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}}');
    });
    bridge = startBridge(t, upstream.url);
    const gets = () => upstream.requests.filter((r) => r.method === 'GET').length;
    bridge.send(`{"jsonrpc":"2.0","id":1,"method":${JSON.stringify(s.method ?? 'initialize')}}`);
    await waitFor(() => upstream.requests.length > 0, { what: s.name });
    await upstream.requests[0].closed;
    if (s.gets > 0) await waitFor(() => gets() >= s.gets, { timeoutMs: 60000, what: `${s.name}: ${s.gets} GETs` });
    assert.equal(await happensWithin(() => gets() > s.gets, quietPeriodMs), false, `${s.name}: more than ${s.gets} GETs`);
    if (!s.dropToken) {
      // The POST path does not depend on the server stream.
      bridge.send('{"jsonrpc":"2.0","id":"ping","method":"ping"}');
      await waitFor(() => bridge.stdoutLines.ready.includes('{"id":"ping"}'), { what: `${s.name}: ping` });
    }
  }));
});
