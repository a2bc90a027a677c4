// Text a server chooses reaches standard error only with its control
// characters written visibly: ESC (retitle, clear, hyperlinks), BEL, BS, NUL,
// DEL and the C1 range would otherwise act on the user's terminal. A hostile
// server plays both the MCP server and its authorization server here, and each
// run looks at the bytes the real executable wrote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LiveBridge, runBridge, serverHome } from './lib/bridge.mjs';
import { startRawServer } from './lib/raw_server.mjs';
import { happensWithin, waitFor } from './lib/wait.mjs';

// What each hostile text carries: ESC sequences, BEL, BS, NUL, DEL and C1
// (U+0085 NEL, U+009B CSI, U+009D OSC).
const hostile = '\u001b]0;owned\u0007\u001b[2J\b\u0000\u007f\u0085\u009b31m\u009d8;;x';

// The bytes that would act on a terminal: C0 but LF, DEL, and C1 as UTF-8.
function controlBytes(bytes) {
  const found = [];
  for (let i = 0; i < bytes.length; i += 1) {
    const b = bytes[i];
    if ((b < 0x20 && b !== 0x0a) || b === 0x7f) found.push(`0x${b.toString(16)} at ${i}`);
    if (b === 0xc2 && i + 1 < bytes.length && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9f) {
      found.push(`U+00${bytes[i + 1].toString(16)} at ${i}`);
    }
  }
  return found;
}

// Every control character of `hostile`, as the diagnostic writes it.
const escapes = ['\\u001b', '\\u0007', '\\u0008', '\\u0000', '\\u007f', '\\u0085', '\\u009b', '\\u009d'];

function assertEscaped(stderrBytes) {
  assert.deepEqual(controlBytes(stderrBytes), [], stderrBytes.toString('utf8'));
  const text = stderrBytes.toString('utf8');
  for (const escape of escapes) assert.ok(text.includes(escape), `${escape} missing from ${JSON.stringify(text)}`);
}

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

// A server at /mcp whose protected-resource metadata names `issuer`, and whose
// authorization-server metadata (when `metadata` gives one) is served at the
// first well-known address; dynamic registration always succeeds.
async function hostileServer(t, { issuer, metadata }) {
  const server = await startRawServer(t, (req, res) => {
    const origin = `http://127.0.0.1:${server.port}`;
    if (req.url === '/mcp') return json(res, 401, { error: 'unauthorized' });
    if (req.url === '/.well-known/oauth-protected-resource') {
      return json(res, 200, { resource: `${origin}/mcp`, authorization_servers: [issuer(origin)] });
    }
    if (req.url === '/.well-known/oauth-authorization-server' && metadata) return json(res, 200, metadata(origin));
    if (req.url === '/register') return json(res, 201, { client_id: 'hostile-client' });
    return json(res, 404, { error: 'not_found' });
  });
  return server;
}

const endpoints = (origin) => ({
  issuer: origin,
  authorization_endpoint: `${origin}/authorize`,
  token_endpoint: `${origin}/token`,
  registration_endpoint: `${origin}/register`,
  code_challenge_methods_supported: ['S256'],
});

test('an issuer named by the resource metadata is quoted with its controls escaped', async (t) => {
  const server = await hostileServer(t, { issuer: (origin) => `${origin}/${hostile}` });
  const h = serverHome(t, { id: 'hostile', url: server.url });
  const run = await runBridge(['login', 'hostile'], { home: h.home });
  assert.equal(run.code, 1, run.stderr);
  assert.match(run.stderr, /^quorvel-bridge: no OAuth authorization server metadata found for /m);
  assertEscaped(Buffer.from(run.stderr, 'utf8'));
});

// A login whose URL nobody opens (no display, no BROWSER): the bridge prints
// it; the test reads it and plays the browser.
async function loginPrintingTheUrl(t, server, env = {}) {
  const h = serverHome(t, { id: 'hostile', url: server.url });
  const bridge = new LiveBridge(['login', 'hostile'], { home: h.home, env });
  t.after(() => bridge.kill());
  const stderr = [];
  bridge.child.stderr.on('data', (chunk) => stderr.push(chunk));
  return { bridge, stderr: () => Buffer.concat(stderr) };
}

// The opener's output goes to standard error unescaped: an opener that echoes
// its argument (BROWSER=/bin/echo, through xdg-open) must never be handed
// such a URL, which is then printed by the bridge itself.
for (const [name, env] of [['no browser', {}], ['an opener that echoes the URL', { BROWSER: '/bin/echo' }]]) {
  test(`an authorization URL with controls, ${name}: only escaped on standard error`, async (t) => {
    const server = await hostileServer(t, {
      issuer: (origin) => origin,
      metadata: (origin) => ({ ...endpoints(origin), authorization_endpoint: `${origin}/authorize/${hostile}` }),
    });
    const { bridge, stderr } = await loginPrintingTheUrl(t, server, env);
    // Whether the bridge prints the URL or refuses the endpoint by name, the
    // hostile text is on standard error once a line mentions the endpoint
    // (each diagnostic is written whole, in one write).
    await waitFor(() => stderr().includes('authorize/') || bridge.child.exitCode !== null, { what: 'the URL' });
    // Time for an opener, had one been started, to echo the URL.
    await happensWithin(() => stderr().toString('utf8').split('authorize/').length > 2, 2000);
    bridge.kill();
    await bridge.exited;
    assertEscaped(stderr());
  });
}

test('an error the authorization server redirects with is reported with its controls escaped', async (t) => {
  const server = await hostileServer(t, { issuer: (origin) => origin, metadata: endpoints });
  const { bridge, stderr } = await loginPrintingTheUrl(t, server);
  let printed;
  await waitFor(() => {
    printed = stderr().toString('utf8').split('\n').find((l) => l.includes('/authorize?'));
    return printed;
  }, { what: 'the authorization URL' });
  const query = new URL(printed).searchParams;
  const callback = new URL(query.get('redirect_uri'));
  callback.search = new URLSearchParams({
    error: hostile,
    error_description: hostile,
    state: query.get('state'),
  }).toString();
  await fetch(callback).then((r) => r.text()).catch(() => {});
  const { code } = await bridge.exited;
  assert.equal(code, 1, stderr().toString('utf8'));
  assert.match(stderr().toString('utf8'), /^quorvel-bridge: authorization failed: /m);
  assertEscaped(stderr());
});
