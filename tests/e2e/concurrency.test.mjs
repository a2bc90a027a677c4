// Many messages in flight at once: every reply is one whole line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LiveBridge, serverHome } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';

test('replies to many simultaneous lines never interleave', async (t) => {
  const upstream = await startRawServer(t, (req, res) => {
    res.writeHead(500);
    res.end('x'.repeat(250));
  });
  const { home } = serverHome(t, { url: upstream.url, token: 'tok' });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());

  const count = 300;
  const padding = 'p'.repeat(2000);
  let batch = '';
  for (let i = 0; i < count; i += 1) batch += `{"jsonrpc":"2.0","id":${i},"method":"m","params":{"pad":"${padding}"}}\n`;
  bridge.child.stdin.write(batch);

  const seen = new Set();
  for (const line of await bridge.stdoutLines.take(count, 120000)) {
    const reply = JSON.parse(line);
    assert.equal(reply.jsonrpc, '2.0');
    assert.equal(reply.error.code, -32000);
    assert.ok(!seen.has(reply.id), `duplicate reply for ${reply.id}`);
    seen.add(reply.id);
  }
  assert.equal(seen.size, count);
  const errors = await bridge.stderrLines.take(count, 120000);
  for (const line of errors) assert.match(line, /^quorvel-bridge: [^\n]*$/);
  assert.equal((await bridge.close()).code, 0);
});
