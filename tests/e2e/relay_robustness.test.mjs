// A hostile or broken server against the real executable: every request the
// client sends is answered exactly once, every line on standard output is one
// whole JSON-RPC message, and what the server sends is held in bounded memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createGzip, gzipSync } from 'node:zlib';
import { BRIDGE, LineQueue, bridgeEnv, makeHome, registerServers, writeTokenRecord } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { errorReply, startBridge } from './lib/relay_setup.mjs';
import { responseHead, startTcpServer } from './lib/tcp_server.mjs';
import { happensWithin, waitFor } from './lib/wait.mjs';

const utf8 = (text) => Buffer.from(text, 'utf8');
const PREFIX = 'quorvel-bridge: ';
// The largest line, event or JSON body the bridge holds: 64 MiB.
const LIMIT = 64 * 1024 * 1024;
// Replies of many megabytes, relayed on a loaded machine under sanitizers,
// get a generous wait.
const SLOW_MS = 180000;

// `prefix`, `count` bytes of "a", then `suffix`, gzip-compressed as a stream
// (the whole text is never held here).
function gzipOfRepeat(prefix, count, suffix) {
  return new Promise((resolve, reject) => {
    const gzip = createGzip({ level: 9 });
    const out = [];
    gzip.on('data', (d) => out.push(d));
    gzip.on('end', () => resolve(Buffer.concat(out)));
    gzip.on('error', reject);
    const block = Buffer.alloc(1024 * 1024, 'a');
    gzip.write(prefix);
    let left = count;
    const pump = () => {
      while (left > 0) {
        const piece = left >= block.length ? block : block.subarray(0, left);
        left -= piece.length;
        if (!gzip.write(piece)) {
          gzip.once('drain', pump);
          return;
        }
      }
      gzip.end(suffix);
    };
    pump();
  });
}

const sseHead = () => responseHead(200, { 'Content-Type': 'text/event-stream' });
const jsonHead = (extra = {}) => responseHead(200, { 'Content-Type': 'application/json', ...extra });

test('every request is answered exactly once; notifications and client replies stay silent', async (t) => {
  const big = `{"jsonrpc":"2.0","id":"big","result":{"text":"${'x'.repeat(12 * 1024 * 1024)}"}}`;
  const tooLarge = await gzipOfRepeat('{"jsonrpc":"2.0","id":"huge","result":"', LIMIT, '"}');
  // Each case answers the POST byte for byte; `lines` is what a request gets
  // (an error reply when `error` is set). Where the answer carries nothing to
  // relay (`quiet`), a notification and a client reply get nothing at all.
  const cases = {
    'a JSON reply larger than 10 MiB is relayed whole': {
      answer: (s) => s.end(Buffer.concat([jsonHead({ 'Content-Length': Buffer.byteLength(big) }), utf8(big)])),
      lines: [big],
    },
    'a JSON reply larger than the limit': {
      answer: (s) => s.end(Buffer.concat([jsonHead({ 'Content-Encoding': 'gzip', 'Content-Length': tooLarge.length }), tooLarge])),
      error: /^upstream reply larger than 67108864 bytes$/,
      quiet: true,
    },
    'a JSON reply that is not UTF-8': {
      answer: (s) => s.end(Buffer.concat([jsonHead(), Buffer.from('{"id":"\xff"}', 'latin1')])),
      error: /^upstream reply is not valid UTF-8$/,
      quiet: true,
    },
    'a connection reset inside a JSON body': {
      answer: (s) => {
        s.write(Buffer.concat([jsonHead({ 'Content-Length': 100 }), utf8('{"jsonrpc":"2.0",')]));
        setTimeout(() => s.resetAndDestroy(), 50);
      },
      error: /^request failed: http:\/\/127\.0\.0\.1:\d+\/mcp: connection: /,
      quiet: true,
    },
    'a connection reset inside an event stream, before the reply': {
      // The reply's data line came whole, but not the blank line that ends
      // its event: a cut event is never relayed.
      answer: (s, id) => {
        s.write(Buffer.concat([sseHead(), utf8(`data: {"jsonrpc":"2.0","method":"notifications/progress"}\n\ndata: {"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":{}}\n`)]));
        setTimeout(() => s.resetAndDestroy(), 50);
      },
      before: ['{"jsonrpc":"2.0","method":"notifications/progress"}'],
      error: /^request failed: http:\/\/127\.0\.0\.1:\d+\/mcp: connection: /,
    },
    'an event stream that ends without the reply': {
      // A server request may reuse the number of the client's id; a reply to
      // another id is not this request's reply either.
      answer: (s, id) => s.end(Buffer.concat([sseHead(), utf8(
        `data: {"jsonrpc":"2.0","id":${JSON.stringify(id)},"method":"sampling/createMessage"}\n\n`
        + 'data: {"jsonrpc":"2.0","id":"someone-else","result":{}}\n\n',
      )])),
      before: (id) => [`{"jsonrpc":"2.0","id":${JSON.stringify(id)},"method":"sampling/createMessage"}`, '{"jsonrpc":"2.0","id":"someone-else","result":{}}'],
      error: /^upstream event stream ended without a reply to the request$/,
    },
    'a Location that cannot be resolved': {
      answer: (s) => s.end(responseHead(302, { Location: 'http://', 'Mcp-Session-Id': 'from-redirect', 'Content-Length': 0 })),
      error: /^request failed: http:\/\/127\.0\.0\.1:\d+\/mcp: redirect: cannot resolve the Location "http:\/\/"$/,
    },
  };
  const names = Object.keys(cases);
  const upstream = await startTcpServer(t, (req, socket) => {
    const message = JSON.parse(req.body);
    cases[message.params.case].answer(socket, message.id);
  });
  const bridge = startBridge(t, upstream.url);

  for (const [index, name] of names.entries()) {
    const c = cases[name];
    const id = `r${index}`;
    bridge.send(JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { case: name } }));
    const before = typeof c.before === 'function' ? c.before(id) : c.before ?? [];
    if (before.length > 0) assert.deepEqual(await bridge.stdoutLines.take(before.length, SLOW_MS), before, name);
    if (c.error) {
      const err = await bridge.stderrLines.next(SLOW_MS);
      assert.ok(err.startsWith(PREFIX), err);
      assert.match(err.slice(PREFIX.length), c.error, name);
      assert.equal(await bridge.stdoutLines.next(SLOW_MS), errorReply(JSON.stringify(id), err.slice(PREFIX.length)), name);
    } else {
      assert.deepEqual(await bridge.stdoutLines.take(c.lines.length, SLOW_MS), c.lines, name);
    }
  }

  // The same answers to a notification and to the client's own reply: nothing
  // is written for them, since neither waits for an answer.
  const quiet = names.filter((name) => cases[name].quiet);
  assert.equal(quiet.length, 3);
  for (const name of quiet) {
    bridge.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/message', params: { case: name } }));
    bridge.send(JSON.stringify({ jsonrpc: '2.0', id: 'srv-1', result: {}, params: { case: name } }));
  }
  await waitFor(() => upstream.requests.length === names.length + 2 * quiet.length, { what: 'the quiet POSTs', timeoutMs: SLOW_MS });
  await Promise.all(upstream.requests.map((r) => r.closed));
  // A last request, answered normally, shows that nothing came before it.
  bridge.send('{"jsonrpc":"2.0","id":"last","method":"tools/call","params":{"case":"a JSON reply larger than 10 MiB is relayed whole"}}');
  assert.equal(await bridge.stdoutLines.next(SLOW_MS), big);
  assert.equal(bridge.stdoutLines.ready.length, 0);
  assert.equal(bridge.stderrLines.ready.length, 0);
  // The redirect's session id was not taken.
  assert.equal(upstream.requests.at(-1).header('mcp-session-id'), undefined);
});

test('a gzip body that decodes past the limit in one event line is dropped and answered', async (t) => {
  // About 100 KiB on the wire, 96 MiB of one data line once decoded.
  const bomb = await gzipOfRepeat('data: {"jsonrpc":"2.0","method":"n","params":"', 96 * 1024 * 1024, '"}\n\n');
  assert.ok(bomb.length < 1024 * 1024, `bomb of ${bomb.length} bytes`);
  const upstream = await startTcpServer(t, (req, socket) => {
    const { id } = JSON.parse(req.body);
    if (id === 'after') {
      socket.end(Buffer.concat([jsonHead(), utf8('{"jsonrpc":"2.0","id":"after","result":{}}')]));
      return;
    }
    socket.end(Buffer.concat([responseHead(200, { 'Content-Type': 'text/event-stream', 'Content-Encoding': 'gzip', 'Content-Length': bomb.length }), bomb]));
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/call"}');
  const message = `upstream reply larger than ${LIMIT} bytes`;
  assert.equal(await bridge.stderrLines.next(SLOW_MS), PREFIX + message);
  assert.equal(await bridge.stdoutLines.next(SLOW_MS), errorReply('1', message));
  bridge.send('{"jsonrpc":"2.0","id":"after","method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":"after","result":{}}');
});

test('what reaches standard output is whole JSON-RPC lines', async (t) => {
  const cases = [
    {
      name: 'codings other than gzip pass as sent',
      answer: (s, id) => s.end(Buffer.concat([jsonHead({ 'Content-Encoding': 'deflate' }), utf8(`{"id":"${id}","coded":"deflate"}`)])),
      lines: (id) => [`{"id":"${id}","coded":"deflate"}`],
    },
    {
      name: 'br passes as sent too',
      answer: (s, id) => s.end(Buffer.concat([jsonHead({ 'Content-Encoding': 'br' }), utf8(`{"id":"${id}","coded":"br"}`)])),
      lines: (id) => [`{"id":"${id}","coded":"br"}`],
    },
    {
      name: 'x-gzip is decoded',
      answer: (s, id) => s.end(Buffer.concat([jsonHead({ 'Content-Encoding': 'x-gzip' }), gzipSync(utf8(`{"id":"${id}",\n"z":1}`))])),
      lines: (id) => [`{"id":"${id}", "z":1}`],
    },
    {
      name: 'a pretty-printed reply is one line',
      answer: (s, id) => s.end(Buffer.concat([jsonHead(), utf8(JSON.stringify({ id, result: { list: [1, 2], text: 'a\nb' } }, null, 2))])),
      lines: (id) => [`{   "id": "${id}",   "result": {     "list": [       1,       2     ],     "text": "a\\nb"   } }`],
    },
    {
      name: 'an event of several data lines, with CR LF, is one line',
      answer: (s, id) => s.end(Buffer.concat([sseHead(), utf8(`data: {"id":"${id}",\r\ndata: "result":\r\ndata: {}}\r\n\r\n`)])),
      lines: (id) => [`{"id":"${id}", "result": {}}`],
    },
    {
      name: 'the last event of a stream that ends cleanly is still delivered',
      answer: (s, id) => s.end(Buffer.concat([sseHead(), utf8(`data: {"id":"${id}","result":{}}`)])),
      lines: (id) => [`{"id":"${id}","result":{}}`],
    },
  ];
  const upstream = await startTcpServer(t, (req, socket) => {
    const message = JSON.parse(req.body);
    cases[message.params.case].answer(socket, message.id);
  });
  const bridge = startBridge(t, upstream.url);
  for (const [index, c] of cases.entries()) {
    const id = `w${index}`;
    bridge.send(JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { case: index } }));
    assert.deepEqual(await bridge.stdoutLines.take(c.lines(id).length), c.lines(id), c.name);
  }
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('a protocol version that cannot be sent as a header is not kept', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    if (req.method === 'GET') {
      res.writeHead(405);
      res.end();
      return;
    }
    const message = JSON.parse(req.body);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    const version = { bad: '2025-06-18\r\nX-Injected: 1', good: '2025-06-18' }[message.params?.version];
    if (version) {
      res.end(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { protocolVersion: version } }));
    } else {
      res.end(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: {} }));
    }
  });
  const bridge = startBridge(t, upstream.url);
  const posts = () => upstream.requests.filter((r) => r.method === 'POST');
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"version":"bad"}}');
  assert.match(await bridge.stdoutLines.next(), /"id":1/);
  bridge.send('{"jsonrpc":"2.0","id":2,"method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":2,"result":{}}');
  assert.equal(posts()[1].headers['mcp-protocol-version'], undefined);
  assert.equal(posts()[1].headers['x-injected'], undefined);
  // A sendable version is kept and goes with the next POST.
  bridge.send('{"jsonrpc":"2.0","id":3,"method":"initialize","params":{"version":"good"}}');
  assert.match(await bridge.stdoutLines.next(), /"id":3/);
  bridge.send('{"jsonrpc":"2.0","id":4,"method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":4,"result":{}}');
  assert.equal(posts()[3].headers['mcp-protocol-version'], '2025-06-18');
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('a server stream that breaks inside an event never writes the cut event', async (t) => {
  const whole = '{"jsonrpc":"2.0","method":"notifications/whole"}';
  const upstream = await startTcpServer(t, (req, socket) => {
    if (req.method === 'GET') {
      // The second event's data line is whole, its closing blank line never comes.
      socket.write(Buffer.concat([sseHead(), utf8(`data: ${whole}\n\ndata: {"jsonrpc":"2.0","method":"notifications/cut"}\n`)]));
      setTimeout(() => socket.resetAndDestroy(), 50);
      return;
    }
    const { id } = JSON.parse(req.body);
    socket.end(Buffer.concat([jsonHead(), utf8(`{"jsonrpc":"2.0","id":${id},"result":{"protocolVersion":"2025-06-18"}}`)]));
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18"}}');
  // The stream is reopened after each break; three rounds of it.
  const gets = () => upstream.requests.filter((r) => r.method === 'GET').length;
  await waitFor(() => gets() >= 3, { what: 'three server-stream GETs' });
  const seen = await bridge.stdoutLines.take(2);
  assert.deepEqual(seen, [whole, whole]);
  await waitFor(() => gets() >= 4, { what: 'a fourth GET' });
  assert.ok(bridge.stdoutLines.ready.every((line) => line === whole), bridge.stdoutLines.ready.join('\n'));
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('when standard input ends while a long reply is being written, the line is finished', async (t) => {
  const big = `{"jsonrpc":"2.0","id":1,"result":{"text":"${'y'.repeat(8 * 1024 * 1024)}"}}`;
  const upstream = await startRawServer(t, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(big);
  });
  const home = makeHome(t);
  registerServers(home, { demo: upstream.url });
  writeTokenRecord(home, 'demo', { access_token: 'tok', resource: upstream.url });
  const child = spawn(BRIDGE, ['demo'], { env: bridgeEnv(home), stdio: ['pipe', 'pipe', 'pipe'] });
  t.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); });
  let exited = false;
  const closed = new Promise((resolve) => child.on('close', (code) => { exited = true; resolve(code); }));
  child.stdin.on('error', () => {});
  child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"tools/call"}\n');
  // Output is not read yet: once the first bytes are there, the bridge is in
  // the middle of the line, blocked on the full pipe.
  await new Promise((resolve) => child.stdout.once('readable', resolve));
  child.stdin.end();
  assert.equal(await happensWithin(() => exited, 2000), false, 'the process ended in the middle of a line');
  const out = [];
  child.stdout.on('data', (d) => out.push(d));
  assert.equal(await closed, 0);
  assert.equal(Buffer.concat(out).toString('utf8'), `${big}\n`);
});

// Sanitizers reserve far more address space than any limit here allows.
const sanitized = ['ASAN_OPTIONS', 'TSAN_OPTIONS'].some((name) => process.env[name] !== undefined);

// macOS's kernel does not enforce an address-space limit (ulimit -v), so
// nothing there would run out.
const noAddressSpaceLimit = process.platform === 'darwin';

test('a message thread that runs out of memory still answers its request', {
  skip: (sanitized && 'address-space limit under a sanitizer') || (noAddressSpaceLimit && 'no enforced address-space limit on macOS'),
}, async (t) => {
  const big = `{"jsonrpc":"2.0","id":2,"result":{"text":"${'x'.repeat(60 * 1024 * 1024)}"}}`;
  const upstream = await startRawServer(t, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.parse(req.body).id === 1 ? '{"jsonrpc":"2.0","id":1,"result":{}}' : big);
  });
  const home = makeHome(t);
  registerServers(home, { demo: upstream.url });
  writeTokenRecord(home, 'demo', { access_token: 'tok', resource: upstream.url });
  // 60 MB of address space: plenty for the program and a small reply, less
  // than the 60 MiB reply alone.
  const child = spawn('/bin/sh', ['-c', 'ulimit -v 60000 && exec "$0" demo', BRIDGE], { env: bridgeEnv(home) });
  t.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); });
  child.stdin.on('error', () => {});
  const out = new LineQueue(child.stdout);
  const err = new LineQueue(child.stderr);
  child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
  assert.equal(await out.next(SLOW_MS), '{"jsonrpc":"2.0","id":1,"result":{}}');
  child.stdin.write('{"jsonrpc":"2.0","id":2,"method":"tools/call"}\n');
  assert.equal(await out.next(SLOW_MS), errorReply('2', 'out of memory'));
  assert.equal(await err.next(SLOW_MS), `${PREFIX}out of memory`);
});
