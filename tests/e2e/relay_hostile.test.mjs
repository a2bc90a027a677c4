// What a client line or a hostile server can make of the 2026-07-28 relay,
// against the real executable and a raw server: request-metadata headers
// from hostile text, tools/list pages without end and absurd header marks,
// error bodies that name two ids, and claimed lines the quick scan cannot
// vouch for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startRawServer } from './lib/raw_server.mjs';
import { errorReply, headerPairs, startBridge } from './lib/relay_setup.mjs';
import { waitFor } from './lib/wait.mjs';

const MODERN = '2026-07-28';
const meta = { 'io.modelcontextprotocol/protocolVersion': MODERN };
const claimed = (id, method, params = {}) => JSON.stringify({ jsonrpc: '2.0', id, method, params: { ...params, _meta: meta } });

// The value of header `name` (any case) of a recorded request, as sent.
const sentHeader = (record, name) => headerPairs(record).find(([n]) => n.toLowerCase() === name)?.[1];

function answerJson(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(typeof body === 'string' ? body : JSON.stringify(body));
}

test('the claim and the method go out encoded like any value, and an oversized one not at all', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    const message = JSON.parse(req.body);
    answerJson(res, 200, { jsonrpc: '2.0', id: message.id, result: {} });
  });
  const bridge = startBridge(t, upstream.url);
  const cases = [
    { method: 'tools/list', sent: 'tools/list' },
    { method: 'a\u000bb\u000cc\u007f', sent: `=?base64?${Buffer.from('a\u000bb\u000cc\u007f').toString('base64')}?=` },
    { method: 'café', sent: `=?base64?${Buffer.from('café').toString('base64')}?=` },
  ];
  for (const [i, c] of cases.entries()) {
    bridge.send(claimed(i, c.method));
    assert.deepEqual(JSON.parse(await bridge.stdoutLines.next()), { jsonrpc: '2.0', id: i, result: {} }, c.method);
    const record = upstream.requests.at(-1);
    assert.equal(JSON.parse(record.body).id, i);
    assert.equal(sentHeader(record, 'mcp-method'), c.sent);
    assert.equal(sentHeader(record, 'mcp-protocol-version'), MODERN);
  }

  // A method of a mebibyte is refused by the bridge, saying why.
  const before = upstream.requests.length;
  bridge.send(claimed(9, 'm'.repeat(1024 * 1024)));
  const reply = JSON.parse(await bridge.stdoutLines.next());
  assert.equal(reply.id, 9);
  assert.match(reply.error.message, /: the value of header "Mcp-Method" is 1048576 bytes, more than the 262144 a header may have$/);
  assert.equal(upstream.requests.length, before, 'nothing was sent');
});

test('a claimed line the quick scan cannot vouch for still goes out as a 2026 request', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    const message = JSON.parse(req.body);
    answerJson(res, 200, { jsonrpc: '2.0', id: message.id, result: {} });
  });
  const bridge = startBridge(t, upstream.url);
  // 1e-400 underflows: the line is read through the events.
  const line = claimed(1, 'tools/call', { name: 'echo', arguments: { tiny: 1 } }).replace('"tiny":1', '"tiny":1e-400');
  bridge.send(line);
  assert.deepEqual(JSON.parse(await bridge.stdoutLines.next()), { jsonrpc: '2.0', id: 1, result: {} });
  const [record] = upstream.requests;
  assert.equal(sentHeader(record, 'mcp-protocol-version'), MODERN);
  assert.equal(sentHeader(record, 'mcp-method'), 'tools/call');
  assert.equal(sentHeader(record, 'mcp-name'), 'echo');
});

test('a 4xx error body that names its id twice is not relayed as the answer', async (t) => {
  const bodies = [
    '{"jsonrpc":"2.0","id":99,"error":{"code":-32600,"message":"first"},"id":1}',
    '{"jsonrpc":"2.0","\\u0069d":99,"id":1,"error":{"code":-32600,"message":"escaped"}}',
  ];
  let next = 0;
  const upstream = await startRawServer(t, (req, res) => answerJson(res, 400, bodies[next++]));
  const bridge = startBridge(t, upstream.url);
  for (const body of bodies) {
    bridge.send(claimed(1, 'tools/list'));
    const line = await bridge.stdoutLines.next();
    assert.equal(line, errorReply('1', `upstream HTTP 400: ${body}`));
  }
  // Named once, the server's own error is the answer.
  const once = '{"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"once"}}';
  bodies.push(once);
  bridge.send(claimed(1, 'tools/list'));
  assert.equal(await bridge.stdoutLines.next(), once);
});

test('pages of marked tools without end fill a bounded table, and absurd marks are refused', async (t) => {
  const kPages = 15;
  const kPerPage = 1000;
  const marked = (name, header) => ({
    name,
    inputSchema: { type: 'object', properties: { region: { type: 'string', 'x-mcp-header': header } } },
  });
  const hugeMark = 'H'.repeat(100 * 1024);
  const upstream = await startRawServer(t, (req, res) => {
    const message = JSON.parse(req.body);
    const page = Number(message.params?.cursor ?? 0);
    const tools = Array.from({ length: kPerPage }, (_, i) => marked(`t${page}-${i}`, 'Region'));
    if (page === 0) tools.push(marked('absurd', hugeMark));
    const result = { tools };
    if (page + 1 < kPages) result.nextCursor = String(page + 1);
    answerJson(res, 200, { jsonrpc: '2.0', id: message.id, result });
  });
  const bridge = startBridge(t, upstream.url);
  const relayed = [];
  for (let page = 0; page < kPages; page += 1) {
    bridge.send(claimed(page, 'tools/list', page === 0 ? {} : { cursor: String(page) }));
    const reply = JSON.parse(await bridge.stdoutLines.next(60000));
    assert.equal(reply.id, page);
    relayed.push(...reply.result.tools.map((tool) => tool.name));
  }
  // The table keeps at most 10,000 marked tools: the rest are dropped from
  // their listings, as a tool whose headers cannot be derived is.
  assert.equal(relayed.length, 10000);
  assert.ok(!relayed.includes('absurd'));
  assert.equal(relayed.at(-1), 't9-999');
  const told = 'tools/list: dropping 1000 tools with x-mcp-header marks beyond what the bridge keeps';
  await waitFor(() => bridge.stderrLines.ready.filter((l) => l.endsWith(told)).length === kPages - 10, { what: 'the dropped pages told' });
  const stderr = bridge.stderrLines.ready.join('\n');
  assert.ok(stderr.includes('tools/list: dropping tool "absurd": property "region": x-mcp-header of 102400 bytes is longer than the 128 a header name may have'), stderr.slice(0, 2000));
  assert.ok(!stderr.includes(hugeMark));
  assert.ok(stderr.includes('tools/list: dropping 1000 tools with x-mcp-header marks beyond what the bridge keeps'), stderr.slice(0, 2000));

  // A tool the table holds is still called with its header.
  bridge.send(claimed(100, 'tools/call', { name: 't3-7', arguments: { region: 'eu' } }));
  await bridge.stdoutLines.next(60000);
  const call = upstream.requests.at(-1);
  assert.equal(sentHeader(call, 'mcp-param-region'), 'eu');
});
