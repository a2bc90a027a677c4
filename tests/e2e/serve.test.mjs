// The serving loop: which lines become requests, how failures are answered,
// and how input ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LiveBridge, makeHome, registerServers, runBridge, writeTokenRecord } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';

// A server that fails every request with HTTP 500 "oops", and a bridge with a
// stored token for it.
async function failingSetup(t) {
  const upstream = await startRawServer(t, (req, res) => {
    res.writeHead(500, { 'content-type': 'text/plain' });
    res.end('oops');
  });
  const home = makeHome(t);
  registerServers(home, { demo: upstream.url });
  writeTokenRecord(home, 'demo', { access_token: 'tok', resource: upstream.url });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  return { upstream, bridge };
}

function expectedReply(idText, message) {
  return `{"error":{"code":-32000,"message":"quorvel-bridge: ${message}"},"id":${idText},"jsonrpc":"2.0"}`;
}

test('failed requests are answered with an error reply carrying their id', async (t) => {
  const { bridge } = await failingSetup(t);
  const cases = [
    { id: '7', back: '7' },
    { id: '"abc"', back: '"abc"' },
    { id: '"é ✓ \\"q\\""', back: '"é ✓ \\"q\\""' },
    { id: '-12', back: '-12' },
    { id: '18446744073709551615', back: '18446744073709551615' },
    { id: 'true', back: 'true' },
    { id: '1.5', back: '1.5' },
    { id: '[1, 2]', back: '[1,2]' },
    { id: '{"b": 1, "a": "x"}', back: '{"a":"x","b":1}' },
  ];
  for (const c of cases) {
    bridge.send(`{"jsonrpc":"2.0","id":${c.id},"method":"tools/list"}`);
    const err = await bridge.stderrLines.next();
    assert.match(err, /^quorvel-bridge: /);
    const message = err.slice('quorvel-bridge: '.length);
    assert.equal(await bridge.stdoutLines.next(), expectedReply(c.back, message));
  }
  // A reply of the client to a server request (id, no method) is forwarded too.
  bridge.send('{"jsonrpc":"2.0","id":99,"result":{}}');
  const err = await bridge.stderrLines.next();
  assert.equal(await bridge.stdoutLines.next(), expectedReply('99', err.slice('quorvel-bridge: '.length)));
});

test('failures without an id are reported on stderr only', async (t) => {
  const { bridge } = await failingSetup(t);
  const silent = [
    '{"jsonrpc":"2.0","method":"notifications/initialized"}',
    '{"jsonrpc":"2.0","id":null,"method":"x"}',
    '[{"jsonrpc":"2.0","id":1,"method":"x"}]',
    '42',
  ];
  for (const line of silent) {
    bridge.send(line);
    assert.match(await bridge.stderrLines.next(), /^quorvel-bridge: \S/);
  }
  // A request after them proves nothing was written for the silent ones.
  bridge.send('{"jsonrpc":"2.0","id":"last","method":"x"}');
  await bridge.stderrLines.next();
  assert.match(await bridge.stdoutLines.next(), /"id":"last"/);
  assert.equal(bridge.stdoutLines.ready.length, 0);
});

test('blank and malformed lines', async (t) => {
  const { bridge, upstream } = await failingSetup(t);
  bridge.send('');
  bridge.send('   \t  ');
  bridge.send('\u00a0\u2003\r');
  bridge.send('{');
  const malformed = await bridge.stderrLines.next();
  assert.match(malformed, /^quorvel-bridge: dropping malformed message: .* at line 1 column \d+$/);
  bridge.send('{"id":1} trailing');
  assert.match(await bridge.stderrLines.next(), /^quorvel-bridge: dropping malformed message: .* at line 1 column \d+$/);
  bridge.send('[' .repeat(128) + ']'.repeat(128));
  assert.match(await bridge.stderrLines.next(), /^quorvel-bridge: dropping malformed message: .* at line 1 column 128$/);
  bridge.send('{"jsonrpc":"2.0","id":5,"method":"x"}\r');
  await bridge.stderrLines.next();
  assert.match(await bridge.stdoutLines.next(), /"id":5/);
  assert.equal(bridge.stdoutLines.ready.length, 0, 'nothing written for blank or malformed lines');
  assert.ok(upstream.requests.every((r) => r.body === '{"jsonrpc":"2.0","id":5,"method":"x"}'));
  assert.equal((await bridge.close()).code, 0);
});

test('end of input ends serving at once with status 0', async (t) => {
  const home = makeHome(t);
  registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  const empty = await runBridge(['demo'], { home, input: '' });
  assert.deepEqual([empty.code, empty.stdout, empty.stderr], [0, '', '']);
  const blank = await runBridge(['demo'], { home, input: '\n\n  \n' });
  assert.deepEqual([blank.code, blank.stdout, blank.stderr], [0, '', '']);
});

test('invalid UTF-8 on stdin ends serving with status 1', async (t) => {
  const home = makeHome(t);
  registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  const input = Buffer.concat([Buffer.from('\n'), Buffer.from([0x7b, 0xc3, 0x28, 0x7d, 0x0a]), Buffer.from('{"id":1}\n')]);
  const result = await runBridge(['demo'], { home, input });
  assert.equal(result.code, 1);
  assert.equal(result.stdout, '');
  assert.equal(result.stderr, 'quorvel-bridge: stdin read failed: stream did not contain valid UTF-8\n');
});

test('a closed stdout does not kill the bridge', async (t) => {
  const { bridge } = await failingSetup(t);
  bridge.child.stdout.destroy();
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"x"}');
  await bridge.stderrLines.next();
  bridge.send('{"jsonrpc":"2.0","id":2,"method":"x"}');
  await bridge.stderrLines.next();
  const exit = await bridge.close();
  assert.deepEqual(exit, { code: 0, signal: null });
});
