// The serving loop: which lines become requests, how failures are answered,
// and how input ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LiveBridge, runBridge, serverHome, writeServers } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { errorReply } from './lib/relay_setup.mjs';

// A server that fails every request with HTTP 500 "oops", and a bridge with a
// stored token for it.
async function failingSetup(t) {
  const upstream = await startRawServer(t, (req, res) => {
    res.writeHead(500, { 'content-type': 'text/plain' });
    res.end('oops');
  });
  const { home } = serverHome(t, { url: upstream.url, token: 'tok' });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  return { upstream, bridge };
}

const failure = 'upstream HTTP 500: oops';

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
    assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${failure}`);
    assert.equal(await bridge.stdoutLines.next(), errorReply(c.back, failure));
  }
  // A reply of the client to a server request (id, no method) is forwarded too.
  bridge.send('{"jsonrpc":"2.0","id":99,"result":{}}');
  assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${failure}`);
  assert.equal(await bridge.stdoutLines.next(), errorReply('99', failure));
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
    assert.equal(await bridge.stderrLines.next(), `quorvel-bridge: ${failure}`);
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
  const dropping = 'quorvel-bridge: dropping malformed message: ';
  assert.equal(await bridge.stderrLines.next(), `${dropping}syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column 1`);
  bridge.send('{"id":1} trailing');
  assert.equal(await bridge.stderrLines.next(), `${dropping}syntax error while parsing value - invalid literal; last read: '1} tra'; expected end of input at line 1 column 12`);
  bridge.send('[' .repeat(128) + ']'.repeat(128));
  assert.equal(await bridge.stderrLines.next(), `${dropping}recursion limit exceeded at line 1 column 128`);
  bridge.send('{"jsonrpc":"2.0","id":5,"method":"x"}\r');
  await bridge.stderrLines.next();
  assert.match(await bridge.stdoutLines.next(), /"id":5/);
  assert.equal(bridge.stdoutLines.ready.length, 0, 'nothing written for blank or malformed lines');
  assert.ok(upstream.requests.every((r) => r.body === '{"jsonrpc":"2.0","id":5,"method":"x"}'));
  assert.equal((await bridge.close()).code, 0);
});

test('of two entries for one server id, the later one is served', async (t) => {
  const earlier = await startRawServer(t, (req, res) => {
    res.writeHead(500);
    res.end('earlier');
  });
  const later = await startRawServer(t, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"jsonrpc":"2.0","id":1,"result":"later"}');
  });
  const { home } = serverHome(t, { url: later.url, token: 'tok' });
  writeServers(home, `{"servers":{"demo":{"url":"${earlier.url}"},"demo":{"url":"${later.url}"}}}`);
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":1,"result":"later"}');
  assert.equal(earlier.requests.length, 0);
  assert.equal(later.requests.length, 1);
});

test('end of input ends serving at once with status 0', async (t) => {
  const { home } = serverHome(t);
  const empty = await runBridge(['demo'], { home, input: '' });
  assert.deepEqual([empty.code, empty.stdout, empty.stderr], [0, '', '']);
  const blank = await runBridge(['demo'], { home, input: '\n\n  \n' });
  assert.deepEqual([blank.code, blank.stdout, blank.stderr], [0, '', '']);
});

test('invalid UTF-8 on stdin ends serving with status 1', async (t) => {
  const { home } = serverHome(t);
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
