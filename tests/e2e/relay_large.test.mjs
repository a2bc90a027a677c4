// Messages larger than the pieces the bridge reads and receives them in, both
// ways: a client line is POSTed byte for byte (again after a 401), and a large
// reply, as a JSON body or as an event, is written as the one line it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LiveBridge, makeHome, registerServers, writeTokenRecord } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { startBridge } from './lib/relay_setup.mjs';
import { assertSameBytes } from './lib/same_bytes.mjs';

const posts = (upstream) => upstream.requests.filter((r) => r.method === 'POST');

// JSON string contents of at least `size` bytes, with escapes and characters
// of every UTF-8 length.
const mixed = (size) => 'ab\\"c\\\\n\\u00e9 é ✓ 😀 '.repeat(Math.ceil(size / 30));

test('a long line is POSTed byte for byte, after a short one read with it', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    const { id } = JSON.parse(req.body);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(`{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":{}}`);
  });
  const bridge = startBridge(t, upstream.url);
  const short = '{"jsonrpc":"2.0","id":"short","method":"ping"}';
  const long = `\t{"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"text":"${mixed(300 * 1024)}"}} `;
  // One write: the long line starts inside the piece that ends the short one.
  bridge.child.stdin.write(`${short}\n${long}\r\n`);
  const replies = await bridge.stdoutLines.take(2);
  assert.deepEqual(replies.map((r) => JSON.parse(r).id).sort(), ['long', 'short']);
  const bodies = posts(upstream).map((r) => r.bodyBytes);
  assert.equal(bodies.length, 2);
  const longBody = bodies.find((b) => b.length > short.length);
  assertSameBytes(longBody, long, 'the long POST body');
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('after a 401 and a refresh the long line is POSTed again unchanged', async (t) => {
  const tokenEndpoint = await startRawServer(t, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"access_token":"tok-2","token_type":"Bearer","expires_in":3600}');
  });
  const reply = '{"jsonrpc":"2.0","id":1,"result":{}}';
  const upstream = await startRawServer(t, (req, res) => {
    const first = posts(upstream).length === 1;
    res.writeHead(first ? 401 : 200, { 'Content-Type': 'application/json', 'WWW-Authenticate': 'Bearer' });
    res.end(first ? '{}' : reply);
  });
  const home = makeHome(t);
  registerServers(home, { demo: upstream.url });
  writeTokenRecord(home, 'demo', {
    access_token: 'tok',
    refresh_token: 'refresh-1',
    token_endpoint: `http://127.0.0.1:${tokenEndpoint.port}/token`,
    client_id: 'client-1',
    resource: upstream.url,
  });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  const line = `{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"text":"${mixed(200 * 1024)}"}}`;
  bridge.send(line);
  assert.equal(await bridge.stdoutLines.next(), reply);
  const sent = posts(upstream);
  assert.deepEqual(sent.map((r) => r.headers.authorization), ['Bearer tok', 'Bearer tok-2']);
  assertSameBytes(sent[0].bodyBytes, line, 'the first POST body');
  assertSameBytes(sent[1].bodyBytes, line, 'the POST body after the refresh');
});

test('large replies are written as one line each, whatever pieces they came in', async (t) => {
  const text = mixed(400 * 1024);
  const message = (id) => `{"jsonrpc":"2.0","id":${id},"result":{"text":"${text}"}}`;
  // The same message as the server writes it: spread over lines by white space.
  const spread = (id) => `\r\n ${message(id).replace('"result":', '\r\n"result":\n')}\n\t`;
  const oneLine = (id) => message(id).replace('"result":', '  "result": ');
  const answers = {
    // Announced length: the body is taken in one allocation.
    1: (res) => {
      const body = Buffer.from(spread(1), 'utf8');
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      res.end(body);
    },
    // Chunked, in small pieces.
    2: (res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      const body = Buffer.from(spread(2), 'utf8');
      for (let at = 0; at < body.length; at += 7000) res.write(body.subarray(at, at + 7000));
      res.end();
    },
    // An event whose data is one long line, then one of two data lines.
    3: (res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const first = Buffer.from(`event: message\ndata: ${message('"note"')}\n\n`, 'utf8');
      for (let at = 0; at < first.length; at += 5000) res.write(first.subarray(at, at + 5000));
      res.end(`data: ${message(3).replace('"result":', '\ndata: "result":')}\n\n`);
    },
  };
  const upstream = await startRawServer(t, (req, res) => answers[JSON.parse(req.body).id](res));
  const bridge = startBridge(t, upstream.url);
  for (const id of [1, 2, 3]) {
    bridge.send(`{"jsonrpc":"2.0","id":${id},"method":"tools/call"}`);
    if (id === 3) {
      assertSameBytes(await bridge.stdoutLines.next(), message('"note"'), 'the event line');
      assertSameBytes(await bridge.stdoutLines.next(), message(3).replace('"result":', ' "result":'), 'the reply of 3');
    } else {
      assertSameBytes(await bridge.stdoutLines.next(), oneLine(id), `the reply of ${id}`);
    }
  }
  assert.equal(bridge.stderrLines.ready.length, 0);
});
