// The upstream POST byte for byte, and what each kind of answer becomes on the
// bridge's output: session state, reply bodies, error statuses, redirects,
// compression and transport failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { gzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { LiveBridge, serverHome } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { errorReply, headerNames, headerPairs, startBridge } from './lib/relay_setup.mjs';
import { responseHead, startTcpServer } from './lib/tcp_server.mjs';
import { waitFor } from './lib/wait.mjs';

const sessionHeaderNames = ['content-type', 'accept', 'authorization', 'mcp-session-id', 'mcp-protocol-version'];

// The headers the bridge itself sets, in the order sent, names as written.
function bridgeHeaders(pairs) {
  return pairs.filter(([name]) => sessionHeaderNames.includes(name.toLowerCase()));
}

const posts = (upstream) => upstream.requests.filter((r) => r.method === 'POST');

test('the POST carries the line unchanged, with its own headers in order', async (t) => {
  const reply = '{"jsonrpc":"2.0","id":1,"result":{}}';
  const upstream = await startRawServer(t, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(reply);
  });
  // The registered URL is the target as it stands, query included.
  const url = `${upstream.url}?tenant=a%20b&x=1`;
  const bridge = startBridge(t, url);
  const line = '  {"jsonrpc":"2.0", "id":1,"method":"tools/call","params":{"text":"é ✓ 😀","esc":"\\u00e9\\n","n":1.0e+2}}\t ';
  bridge.send(line);
  assert.equal(await bridge.stdoutLines.next(), reply);

  const [post] = upstream.requests;
  assert.equal(post.method, 'POST');
  assert.equal(post.url, '/mcp?tenant=a%20b&x=1');
  assert.deepEqual(post.bodyBytes, Buffer.from(line, 'utf8'));
  const pairs = headerPairs(post);
  assert.deepEqual(bridgeHeaders(pairs), [
    ['Content-Type', 'application/json'],
    ['Accept', 'application/json, text/event-stream'],
    ['Authorization', 'Bearer tok'],
  ]);
  // Besides its own, only what the HTTP client adds.
  assert.deepEqual(
    headerNames(post),
    ['accept', 'accept-encoding', 'authorization', 'content-length', 'content-type', 'host', 'user-agent'],
  );
  assert.equal(post.headers.host, `127.0.0.1:${upstream.port}`);
  assert.equal(post.headers['content-length'], String(Buffer.byteLength(line)));
  assert.ok(post.headers['accept-encoding'].split(',').map((s) => s.trim()).includes('gzip'), post.headers['accept-encoding']);
});

test('session id and protocol version are sent once an initialize reply set them', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    if (req.method !== 'POST') {
      res.writeHead(405);
      res.end();
      return;
    }
    const message = JSON.parse(req.body);
    if (message.method === 'initialize') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'sess-1' });
      res.end(`{"jsonrpc":"2.0","id":${message.id},"result":{"protocolVersion":"2025-06-18","capabilities":{}}}`);
    } else if (message.id !== undefined && message.method !== undefined) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(`{"jsonrpc":"2.0","id":${JSON.stringify(message.id)},"result":{}}`);
    } else {
      res.writeHead(202);
      res.end();
    }
  });
  const bridge = startBridge(t, upstream.url);
  bridge.send('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}');
  assert.match(await bridge.stdoutLines.next(), /"protocolVersion":"2025-06-18"/);
  assert.deepEqual(bridgeHeaders(headerPairs(posts(upstream)[0])), [
    ['Content-Type', 'application/json'],
    ['Accept', 'application/json, text/event-stream'],
    ['Authorization', 'Bearer tok'],
  ]);

  // A notification, a request and the client's answer to a server request.
  bridge.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  bridge.send('{"jsonrpc":"2.0","id":"r1","method":"tools/list"}');
  bridge.send('{"jsonrpc":"2.0","id":41,"result":{"roots":[]}}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":"r1","result":{}}');
  await waitFor(() => posts(upstream).length === 4, { what: 'four POSTs' });
  for (const post of posts(upstream).slice(1)) {
    assert.deepEqual(bridgeHeaders(headerPairs(post)), [
      ['Content-Type', 'application/json'],
      ['Accept', 'application/json, text/event-stream'],
      ['Authorization', 'Bearer tok'],
      ['Mcp-Session-Id', 'sess-1'],
      ['MCP-Protocol-Version', '2025-06-18'],
    ], post.body);
  }
});

test('which response headers replace the stored session id', async (t) => {
  // Answers in turn: each POST's Mcp-Session-Id shows what the previous answer
  // left stored. Heads are written raw, for values node:http would refuse.
  const steps = [
    { head: { 'Mcp-Session-Id': '   first  ' }, status: 202, next: 'first' }, // trimmed
    { head: { 'mcp-session-id': 'bad\x01id' }, status: 202, next: 'first' }, // control character: absent
    { head: { 'Mcp-Session-Id': 'caf\xe9' }, status: 202, next: 'first' }, // not ASCII: absent
    { head: { 'Mcp-Session-Id': 'from-404' }, status: 404, next: 'first' }, // error statuses never store
    { head: { 'MCP-SESSION-ID': 'tab\there' }, status: 200, next: 'tab\there' }, // any letter case; tab allowed
    { head: {}, status: 202, next: 'tab\there' }, // no header: kept
    { head: { 'Mcp-Session-Id': 'x', 'mcp-session-id': 'y' }, status: 202, next: 'x' }, // the first one counts
    { head: {}, status: 202, next: 'x' },
  ];
  const upstream = await startTcpServer(t, (req, socket) => {
    const step = steps[upstream.requests.length - 1] ?? { head: {}, status: 202 };
    const body = step.status === 202 ? '' : step.status === 404 ? 'gone' : '{"jsonrpc":"2.0","id":1,"result":{}}';
    const type = step.status === 200 ? { 'Content-Type': 'application/json' } : {};
    // The connection is left for the bridge to close: that it did tells the
    // test the answer has been taken in.
    socket.write(Buffer.concat([
      responseHead(step.status, { ...step.head, ...type, 'Content-Length': Buffer.byteLength(body) }),
      Buffer.from(body),
    ]));
  });
  const bridge = startBridge(t, upstream.url);
  const expectedSent = [undefined, ...steps.map((s) => s.next)];
  for (let i = 0; i < steps.length; i += 1) {
    bridge.send(`{"jsonrpc":"2.0","id":${i},"method":"m${i}"}`);
    await waitFor(() => upstream.requests.length === i + 1, { what: `POST ${i}` });
    const post = upstream.requests[i];
    assert.equal(post.header('mcp-session-id'), expectedSent[i], `POST ${i}`);
    await post.closed;
    if (steps[i].status === 404) {
      assert.equal(await bridge.stdoutLines.next(), errorReply(String(i), 'upstream HTTP 404: gone'));
    } else if (steps[i].status === 200) {
      assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":1,"result":{}}');
    }
  }
  bridge.send(`{"jsonrpc":"2.0","id":99,"method":"last"}`);
  await waitFor(() => upstream.requests.length === steps.length + 1, { what: 'last POST' });
  assert.equal(upstream.requests.at(-1).header('mcp-session-id'), expectedSent.at(-1));
});

test('reply bodies: what is written and what is not', async (t) => {
  const utf8 = (text) => Buffer.from(text, 'utf8');
  const cases = [
    { name: 'JSON framed by white space is trimmed', type: 'application/json', body: utf8('  {"jsonrpc":"2.0","id":0,"result":{}}\r\n\n'), lines: ['{"jsonrpc":"2.0","id":0,"result":{}}'] },
    { name: 'JSON with a charset parameter', type: 'application/json; charset=utf-8', body: utf8('{"id":1}'), lines: ['{"id":1}'] },
    { name: 'JSON text is not re-encoded', type: 'application/json', body: utf8('{"id":2,"result":{"t":"\\u00e9 é","n":1.0e+2,"k":[ 1 ]}}'), lines: ['{"id":2,"result":{"t":"\\u00e9 é","n":1.0e+2,"k":[ 1 ]}}'] },
    { name: 'a body that is not JSON answers the request with an error', type: 'application/json', body: utf8('not json at all'), error: /^upstream reply is not JSON: .* at line 1 column \d+$/ },
    { name: 'line breaks inside the JSON are written as spaces', type: 'application/json', body: utf8('{"id":4,\r\n"result":\n{"a":"x\\ny"}}'), lines: ['{"id":4,  "result": {"a":"x\\ny"}}'] },
    { name: 'gzip-compressed JSON', type: 'application/json', encoding: 'gzip', body: gzipSync(utf8(' {"id":5,"gz":"é"} ')), lines: ['{"id":5,"gz":"é"}'] },
    { name: 'x-gzip-compressed JSON', type: 'application/json', encoding: 'x-gzip', body: gzipSync(utf8('{"id":6}')), lines: ['{"id":6}'] },
    { name: 'media type in capitals', type: 'Application/JSON', body: utf8('{"id":7}'), lines: [] },
    { name: 'plain text', type: 'text/plain', body: utf8('{"id":8}'), lines: [] },
    { name: 'no Content-Type', body: utf8('{"id":9}'), lines: [] },
    { name: 'only white space', type: 'application/json', body: utf8(' \r\n\t '), lines: [] },
    { name: 'invalid UTF-8 answers the request with an error', type: 'application/json', body: Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x7d]), error: /^upstream reply is not valid UTF-8$/ },
    { name: '202 without a body', status: 202, lines: [] },
    { name: '204', status: 204, lines: [] },
    // Last: its line shows that nothing was written for the silent cases.
    { name: 'sentinel', type: 'application/json', body: utf8('{"id":"sentinel"}'), lines: ['{"id":"sentinel"}'] },
  ];
  const upstream = await startRawServer(t, (req, res) => {
    const c = cases[JSON.parse(req.body).id];
    const headers = {};
    if (c.type) headers['Content-Type'] = c.type;
    if (c.encoding) headers['Content-Encoding'] = c.encoding;
    res.writeHead(c.status ?? 200, headers);
    res.end(c.body);
  });
  const bridge = startBridge(t, upstream.url);
  for (const [id, c] of cases.entries()) {
    bridge.send(`{"jsonrpc":"2.0","id":${id},"method":"case"}`);
    if (c.error) {
      const err = await bridge.stderrLines.next();
      assert.match(err.slice('quorvel-bridge: '.length), c.error, c.name);
      assert.equal(await bridge.stdoutLines.next(), errorReply(String(id), err.slice('quorvel-bridge: '.length)), c.name);
    } else if (c.lines.length > 0) {
      assert.deepEqual(await bridge.stdoutLines.take(c.lines.length), c.lines, c.name);
    } else {
      await waitFor(() => upstream.requests.length === id + 1, { what: c.name });
      await upstream.requests[id].closed;
    }
  }
  assert.equal(bridge.stdoutLines.ready.length, 0);
  assert.equal(bridge.stderrLines.ready.length, 0, 'no other case is a failure');
});

test('error statuses become an error reply quoting the start of the body', async (t) => {
  const cases = [
    { status: 500, body: 'oops', message: 'upstream HTTP 500: oops' },
    { status: 503, body: '', message: 'upstream HTTP 503: ' },
    { status: 404, body: 'gone', message: 'upstream HTTP 404: gone' },
    { status: 400, body: 'x'.repeat(1000), message: `upstream HTTP 400: ${'x'.repeat(300)}` },
    { status: 502, body: 'é'.repeat(400), message: `upstream HTTP 502: ${'é'.repeat(300)}` },
    { status: 500, body: `a${'€'.repeat(400)}`, message: `upstream HTTP 500: a${'€'.repeat(299)}` },
    { status: 500, body: '😀'.repeat(301), message: `upstream HTTP 500: ${'😀'.repeat(300)}` },
    { status: 500, body: `${'y'.repeat(299)}😀z`, message: `upstream HTTP 500: ${'y'.repeat(299)}😀` },
    { status: 500, body: Buffer.from([0x61, 0xff, 0x62]), message: 'upstream HTTP 500: a\ufffdb' },
    { status: 500, body: '  spaced  ', message: 'upstream HTTP 500:   spaced  ' },
    { status: 500, body: gzipSync(Buffer.from('zipped oops')), encoding: 'gzip', message: 'upstream HTTP 500: zipped oops' },
    { status: 418, type: 'application/json', body: '{"jsonrpc":"2.0","id":11,"result":{}}', message: 'upstream HTTP 418: {"jsonrpc":"2.0","id":11,"result":{}}' },
  ];
  const upstream = await startRawServer(t, (req, res) => {
    const c = cases[JSON.parse(req.body).id];
    const headers = { 'Content-Type': c.type ?? 'text/plain' };
    if (c.encoding) headers['Content-Encoding'] = c.encoding;
    res.writeHead(c.status, headers);
    res.end(c.body);
  });
  const bridge = startBridge(t, upstream.url);
  for (const [id, c] of cases.entries()) {
    bridge.send(`{"jsonrpc":"2.0","id":${id},"method":"tools/call"}`);
    assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${c.message}`, `case ${id}`);
    assert.equal(await bridge.stdoutLines.next(), errorReply(String(id), c.message), `case ${id}`);
  }
  // The exact line for the plainest case, character for character.
  assert.equal(
    errorReply('0', 'upstream HTTP 500: oops'),
    '{"error":{"code":-32000,"message":"quorvel-bridge: upstream HTTP 500: oops"},"id":0,"jsonrpc":"2.0"}',
  );
});

test('a 401 is not relayed: the record is marked expired and the request answered with an error', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    res.writeHead(401, { 'Content-Type': 'application/json', 'WWW-Authenticate': 'Bearer' });
    res.end('{"jsonrpc":"2.0","id":1,"result":"must not be relayed"}');
  });
  const record = {
    access_token: 'tok',
    refresh_token: null,
    expires_at: null,
    token_endpoint: 'http://127.0.0.1:9/token',
    client_id: 'test-client',
    resource: upstream.url,
  };
  const home = serverHome(t, { url: upstream.url, token: record });
  const bridge = new LiveBridge(['demo'], { home: home.home });
  t.after(() => bridge.kill());
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
  // The 401 leads to a browser login, whose discovery finds no OAuth metadata
  // here; none of the 401 bodies reaches stdout.
  const message = `no OAuth authorization server metadata found for ${new URL(upstream.url).origin}`;
  assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${message}`);
  assert.equal(await bridge.stdoutLines.next(), errorReply('1', message));
  // The stale token went out once; discovery's probe carries none.
  assert.deepEqual(
    posts(upstream).map((r) => r.headers.authorization),
    ['Bearer tok', ...posts(upstream).slice(1).map(() => undefined)],
  );
  assert.deepEqual(JSON.parse(readFileSync(home.recordFile, 'utf8')), { ...record, expires_at: 0 });
  assert.equal(bridge.stderrLines.ready.length, 0);
  assert.equal(bridge.stdoutLines.ready.length, 0);
});

// After a 401 the stored record is marked expired and refreshed at its token
// endpoint, and the POST is sent once more with the new token.
async function refreshingSetup(t, answers) {
  const tokenEndpoint = await startRawServer(t, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"access_token":"tok-2","token_type":"Bearer","expires_in":3600}');
  });
  const upstream = await startRawServer(t, (req, res) => {
    const answer = answers[posts(upstream).length - 1] ?? answers.at(-1);
    res.writeHead(answer.status, { 'Content-Type': 'application/json', 'WWW-Authenticate': 'Bearer' });
    res.end(answer.body);
  });
  const { home } = serverHome(t, {
    url: upstream.url,
    token: {
      access_token: 'tok',
      refresh_token: 'refresh-1',
      token_endpoint: `http://127.0.0.1:${tokenEndpoint.port}/token`,
      client_id: 'client-1',
    },
  });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  return { bridge, upstream, tokenEndpoint };
}

test('a 401, a refresh, and the POST once more', async (t) => {
  const reply = '{"jsonrpc":"2.0","id":1,"result":{}}';
  const { bridge, upstream, tokenEndpoint } = await refreshingSetup(t, [
    { status: 401, body: '{"jsonrpc":"2.0","id":1,"result":"must not be relayed"}' },
    { status: 200, body: reply },
  ]);
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
  assert.equal(await bridge.stdoutLines.next(), reply);
  assert.deepEqual(posts(upstream).map((r) => r.headers.authorization), ['Bearer tok', 'Bearer tok-2']);
  assert.equal(posts(upstream)[0].body, posts(upstream)[1].body);
  assert.equal(tokenEndpoint.requests.length, 1);
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('a second 401 is answered "unauthorized (HTTP 401)"; there is no third POST', async (t) => {
  const { bridge, upstream } = await refreshingSetup(t, [{ status: 401, body: '{"jsonrpc":"2.0","id":7,"result":{}}' }]);
  bridge.send('{"jsonrpc":"2.0","id":7,"method":"tools/list"}');
  assert.equal(await bridge.stderrLines.next(), 'quorvel-bridge: unauthorized (HTTP 401)');
  assert.equal(await bridge.stdoutLines.next(), errorReply('7', 'unauthorized (HTTP 401)'));
  assert.deepEqual(posts(upstream).map((r) => r.headers.authorization), ['Bearer tok', 'Bearer tok-2']);
});

test('redirects of the POST', async (t) => {
  const json = (res, text) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(text);
  };
  const cases = [
    // A POST is not sent again after 307 or 308, and the redirect is no reply:
    // the request is answered with an error quoting its body.
    { name: '307 answers with an error', status: 307, location: '/elsewhere', error: 'upstream HTTP 307: ' },
    { name: '308 answers with an error', status: 308, location: '/elsewhere', error: 'upstream HTTP 308: ' },
    { name: '308 with a JSON body is not relayed', status: 308, location: '/elsewhere', body: '{"from":308}', error: 'upstream HTTP 308: {"from":308}' },
    // An empty Location is the request URL itself.
    { name: '302 with an empty Location', status: 302, location: '', followed: 1, lines: ['{"final":"/mcp"}'] },
    { name: '301 becomes a GET', status: 301, location: '/final?n=301', followed: 1, lines: ['{"final":"/final?n=301"}'] },
    { name: '302 becomes a GET', status: 302, location: 'final?n=302', followed: 1, lines: ['{"final":"/final?n=302"}'] },
    { name: '303 to an absolute URL becomes a GET', status: 303, location: 'ABSOLUTE/final?n=303', followed: 1, lines: ['{"final":"/final?n=303"}'] },
    { name: 'four redirects in a row are followed', status: 302, location: '/hop?left=3', followed: 4, lines: ['{"final":"/hop?left=0"}'] },
  ];
  const upstream = await startRawServer(t, (req, res) => {
    const path = req.url;
    if (path === '/mcp' && req.method === 'GET') {
      json(res, '{"final":"/mcp"}');
    } else if (path === '/mcp') {
      const c = cases[JSON.parse(req.body).id];
      if (!c) {
        // Five redirects: the fifth is not followed.
        res.writeHead(302, { Location: '/hop?left=4&chain=5' });
        res.end();
        return;
      }
      const headers = { Location: c.location.replace('ABSOLUTE', `http://127.0.0.1:${upstream.port}`) };
      if (c.body) headers['Content-Type'] = 'application/json';
      res.writeHead(c.status, headers);
      res.end(c.body ?? '');
    } else if (path.startsWith('/hop')) {
      const left = Number(new URL(path, 'http://x').searchParams.get('left'));
      if (left > 0) {
        res.writeHead(302, { Location: path.replace(`left=${left}`, `left=${left - 1}`) });
        res.end();
      } else {
        json(res, `{"final":"${path}"}`);
      }
    } else if (path.startsWith('/final')) {
      json(res, `{"final":"${path}"}`);
    } else {
      json(res, '{"unexpected":true}');
    }
  });
  const bridge = startBridge(t, upstream.url);
  for (const [id, c] of cases.entries()) {
    const before = upstream.requests.length;
    bridge.send(`{"jsonrpc":"2.0","id":${id},"method":"go"}`);
    if (c.error) {
      assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${c.error}`, c.name);
      assert.equal(await bridge.stdoutLines.next(), errorReply(String(id), c.error), c.name);
    } else if (c.lines.length > 0) {
      assert.deepEqual(await bridge.stdoutLines.take(c.lines.length), c.lines, c.name);
    } else {
      await waitFor(() => upstream.requests.length > before, { what: c.name });
      await upstream.requests[before].closed;
    }
    const made = upstream.requests.slice(before);
    assert.equal(made.length, 1 + (c.followed ?? 0), c.name);
    for (const followed of made.slice(1)) {
      assert.equal(followed.method, 'GET', c.name);
      assert.equal(followed.bodyBytes.length, 0, c.name);
      assert.equal(followed.headers['content-length'] ?? '0', '0', c.name);
      assert.equal(followed.headers.authorization, undefined, `${c.name}: Authorization dropped`);
    }
    assert.equal(upstream.requests.filter((r) => r.url === '/elsewhere').length, 0, c.name);
  }
  assert.equal(bridge.stderrLines.ready.length, 0, 'no other redirect so far was a failure');

  // A fifth redirect in a row is a transport failure.
  const before = upstream.requests.length;
  bridge.send('{"jsonrpc":"2.0","id":"chain","method":"go"}');
  const failure = `request failed: http://127.0.0.1:${upstream.port}/hop?left=1&chain=5: too many redirects: stopped after 4 redirects in a row`;
  assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${failure}`);
  assert.equal(await bridge.stdoutLines.next(), errorReply('"chain"', failure));
  assert.deepEqual(upstream.requests.slice(before).map((r) => r.url), [
    '/mcp', '/hop?left=4&chain=5', '/hop?left=3&chain=5', '/hop?left=2&chain=5', '/hop?left=1&chain=5',
  ]);
});

test('a refused connection is a request failure', async (t) => {
  // A port that was just free: bound, then closed again.
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));

  const bridge = startBridge(t, `http://127.0.0.1:${port}/mcp`);
  bridge.send('{"jsonrpc":"2.0","id":3,"method":"tools/list"}');
  bridge.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  const errors = await bridge.stderrLines.take(2);
  // After the kind, libcurl's own words (they name the time it took).
  for (const err of errors) assert.ok(err.startsWith(`quorvel-bridge: request failed: http://127.0.0.1:${port}/mcp: connect: `), err);
  const reply = JSON.parse(await bridge.stdoutLines.next());
  assert.equal(reply.id, 3);
  assert.equal(reply.error.code, -32000);
  assert.ok(errors.includes(reply.error.message), reply.error.message);
});

test('a failed TLS handshake is a request failure told in words', async (t) => {
  // A plain HTTP server where the URL says https: its answer to the TLS hello
  // is no TLS record at all.
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.once('data', () => socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const url = `https://127.0.0.1:${server.address().port}/mcp`;

  const bridge = startBridge(t, url);
  bridge.send('{"jsonrpc":"2.0","id":4,"method":"tools/list"}');
  const [err] = await bridge.stderrLines.take(1);
  assert.ok(err.startsWith(`quorvel-bridge: request failed: ${url}: tls: `), err);
  // OpenSSL's words for it, not its error numbers alone.
  assert.match(err, /wrong version number/, err);
  assert.doesNotMatch(err, /reason\(|lib\(/, err);
  assert.equal(await bridge.stdoutLines.next(), errorReply('4', err.slice('quorvel-bridge: '.length)));
});
