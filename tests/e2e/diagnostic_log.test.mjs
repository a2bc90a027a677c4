// The opt-in diagnostic log (QUORVEL_BRIDGE_LOG): a line per exchange with
// the message's method and id, the address without its query, the status and
// the time taken, and a line when a refresh starts and why; never a token, a
// query or a body. Unset, standard error is exactly what it always was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { LiveBridge, lines, makeHome, runBridge, serverHome } from './lib/bridge.mjs';
import { exchangeOnce } from './lib/one_exchange.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { waitFor } from './lib/wait.mjs';

const SECRETS = ['old-SECRET', 'refresh-SECRET', 'new-SECRET', 'refresh2-SECRET', 'query-SECRET', 'body-SECRET', 'client-SECRET'];
const CALL = '{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"body-SECRET"}}}\n';
const REPLY = '{"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"body-SECRET"}]}}';

// A server with a token endpoint (/token) and an MCP endpoint (/mcp) that
// takes only `accepted` as its bearer token. `expired`: the stored token has
// run out; otherwise the server refuses it with a 401.
async function setUp(t, { expired }) {
  const raw = await startRawServer(t, (req, res) => {
    if (req.url === '/token') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ access_token: 'new-SECRET', token_type: 'Bearer', expires_in: 3600, refresh_token: 'refresh2-SECRET' }));
      return;
    }
    if (req.headers.authorization !== 'Bearer new-SECRET') {
      res.writeHead(401, { 'Content-Type': 'application/json' }).end('{}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(`${REPLY}\n`);
  });
  const base = `http://127.0.0.1:${raw.port}`;
  const url = `${base}/mcp?key=query-SECRET`;
  const h = serverHome(t, {
    url,
    token: {
      access_token: 'old-SECRET', refresh_token: 'refresh-SECRET', client_id: 'client-SECRET',
      expires_at: expired ? Math.floor(Date.now() / 1000) - 10 : Math.floor(Date.now() / 1000) + 3600,
      token_endpoint: `${base}/token`,
    },
  });
  return { raw, base, h };
}

const logLine = (event) => new RegExp(`^quorvel-bridge log: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ${event}$`);
const ms = '\\d+ ms';

test('unset or empty, the log writes nothing: standard error is what it always was', async (t) => {
  for (const env of [{}, { QUORVEL_BRIDGE_LOG: '' }]) {
    const { h } = await setUp(t, { expired: true });
    const result = await exchangeOnce(['demo'], { home: h.home, env, line: CALL });
    assert.equal(result.stdout, `${REPLY}\n`, result.stderr);
    assert.equal(result.stderr, '');
  }
});

test('on standard error: a line per exchange and why a refresh started, and no secret', async (t) => {
  const cases = [
    { expired: true, why: 'the access token expires within a minute', mcpStatuses: [200] },
    { expired: false, why: 'the server refused the access token', mcpStatuses: [401, 200] },
  ];
  for (const c of cases) {
    const { base, h } = await setUp(t, { expired: c.expired });
    const expected = [
      ...(c.expired ? [] : [logLine(`POST ${base}/mcp\\?… \\[tools/call id 7\\]: 401 application/json, head in ${ms}, 0 bytes in ${ms}`)]),
      logLine(`refresh for \`demo\` started: ${c.why}`),
      logLine(`POST ${base}/token: 200 application/json, head in ${ms}, \\d+ bytes in ${ms}`),
      logLine(`POST ${base}/mcp\\?… \\[tools/call id 7\\]: 200 application/json, head in ${ms}, ${REPLY.length + 1} bytes in ${ms}`),
    ];
    const result = await exchangeOnce(['demo'], {
      home: h.home, env: { QUORVEL_BRIDGE_LOG: 'stderr' }, line: CALL, stderrLines: expected.length,
    });
    assert.equal(result.stdout, `${REPLY}\n`, result.stderr);
    const got = lines(result.stderr);
    assert.equal(got.length, expected.length, result.stderr);
    expected.forEach((pattern, i) => assert.match(got[i], pattern));
    for (const secret of SECRETS) assert.ok(!result.stderr.includes(secret), `${secret} in ${result.stderr}`);
  }
});

test('a notification and a failed exchange are logged too', async (t) => {
  const h = serverHome(t, { url: 'http://127.0.0.1:9/mcp', token: 'old-SECRET' });
  const bridge = new LiveBridge(['demo'], { home: h.home, env: { QUORVEL_BRIDGE_LOG: 'stderr' } });
  t.after(() => bridge.kill());
  bridge.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  bridge.send('{"jsonrpc":"2.0","id":"a","method":"ping"}');
  assert.equal(JSON.parse(await bridge.stdoutLines.next()).id, 'a');
  // Two log lines and the two failures' own lines.
  const stderr = await bridge.stderrLines.take(4);
  await bridge.close();
  const logged = stderr.filter((l) => l.startsWith('quorvel-bridge log: '));
  assert.equal(logged.length, 2, stderr.join('\n'));
  const failed = `: failed in ${ms}: connect: .+`;
  assert.match(logged.find((l) => l.includes('[ping')), logLine(`POST http://127.0.0.1:9/mcp \\[ping id "a"\\]${failed}`));
  assert.match(logged.find((l) => l.includes('[notif')), logLine(`POST http://127.0.0.1:9/mcp \\[notifications/initialized\\]${failed}`));
});

test('to a file: lines appended, the file private, standard error untouched', async (t) => {
  const home = makeHome(t);
  const file = join(home, 'bridge.log');
  const logged = () => (existsSync(file) ? lines(readFileSync(file, 'utf8')).length : 0);
  for (let run = 1; run <= 2; run += 1) {
    const { h } = await setUp(t, { expired: true });
    const bridge = new LiveBridge(['demo'], { home: h.home, env: { QUORVEL_BRIDGE_LOG: file } });
    t.after(() => bridge.kill());
    bridge.send(CALL);
    assert.equal(await bridge.stdoutLines.next(), REPLY);
    // The refresh, the token request and the relayed call.
    await waitFor(() => logged() === 3 * run, { what: `${3 * run} lines in the log file` });
    await bridge.close();
    assert.deepEqual(bridge.stderrLines.ready, []);
  }
  assert.equal(logged(), 6);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  for (const secret of SECRETS) assert.ok(!readFileSync(file, 'utf8').includes(secret));
});

test('a log that cannot be opened stops the bridge with the reason', async (t) => {
  const h = serverHome(t, { token: 'old-SECRET' });
  const cases = [
    ['bridge.log', 'QUORVEL_BRIDGE_LOG: "bridge.log" is not an absolute path'],
    [h.home, `QUORVEL_BRIDGE_LOG: cannot open ${h.home}: Is a directory`],
    [join(h.home, 'missing', 'bridge.log'), `QUORVEL_BRIDGE_LOG: cannot open ${join(h.home, 'missing', 'bridge.log')}: No such file or directory`],
  ];
  for (const [value, message] of cases) {
    const result = await runBridge(['demo'], { home: h.home, env: { QUORVEL_BRIDGE_LOG: value }, input: CALL });
    assert.equal(result.code, 1);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, `quorvel-bridge: ${message}\n`);
  }
});

test('a redirect target that fails is shown without its query', async (t) => {
  const raw = await startRawServer(t, (req, res) => {
    res.writeHead(302, { Location: 'http://user:pw-SECRET@127.0.0.1:9/next?secret=query-SECRET' }).end();
  });
  const h = serverHome(t, { url: raw.url, token: 'old-SECRET' });
  const bridge = new LiveBridge(['demo'], { home: h.home, env: { QUORVEL_BRIDGE_LOG: 'stderr' } });
  t.after(() => bridge.kill());
  bridge.send(CALL);
  assert.equal(JSON.parse(await bridge.stdoutLines.next()).id, 7);
  // The log line and the failure's own line (which, as always, names the
  // address it failed at whole).
  const stderr = await bridge.stderrLines.take(2);
  await bridge.close();
  const logged = stderr.filter((l) => l.startsWith('quorvel-bridge log: '));
  assert.equal(logged.length, 1, stderr.join('\n'));
  assert.match(logged[0], logLine(`POST ${raw.url} \\[tools/call id 7\\]: failed in ${ms}: at http://127\\.0\\.0\\.1:9/next\\?…: connect: .+`));
  assert.ok(!logged[0].includes('SECRET'), logged[0]);
});
