// A hostile authorization server against the real executable: endpoints that
// are not web pages or would carry secrets in clear text to another machine,
// token replies whose text must never be echoed, and tokens the bridge could
// not use. One raw server plays the MCP server and the authorization server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { LiveBridge, runBridge } from './lib/bridge.mjs';
import { loginHome } from './lib/login_setup.mjs';
import { startRawServer } from './lib/raw_server.mjs';

const RULE = ': only https, or http to this machine, may be used';

// `metadata(origin)` gives the endpoints (defaults: this server's own);
// `tokenReply` is the token endpoint's JSON answer.
async function hostileServer(t, { metadata = () => ({}), tokenReply = {} } = {}) {
  let origin;
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  const raw = await startRawServer(t, (req, res) => {
    const url = new URL(req.url, origin);
    if (req.method === 'POST' && url.pathname === '/mcp') {
      res.writeHead(401, { 'WWW-Authenticate': 'Bearer' });
      res.end();
    } else if (url.pathname === '/.well-known/oauth-protected-resource/mcp') {
      json(res, 200, { authorization_servers: [origin], scopes_supported: ['mcp:tools'] });
    } else if (url.pathname === '/.well-known/oauth-authorization-server') {
      json(res, 200, {
        issuer: origin,
        authorization_endpoint: `${origin}/authorize`,
        token_endpoint: `${origin}/token`,
        registration_endpoint: `${origin}/register`,
        ...metadata(origin),
      });
    } else if (url.pathname === '/register') {
      json(res, 201, { client_id: 'client-1' });
    } else if (url.pathname === '/authorize') {
      const back = new URL(url.searchParams.get('redirect_uri'));
      back.searchParams.set('code', 'CODE-SECRET');
      back.searchParams.set('state', url.searchParams.get('state'));
      res.writeHead(302, { Location: back.href });
      res.end();
    } else if (url.pathname === '/token') {
      json(res, 200, tokenReply);
    } else {
      json(res, 404, {});
    }
  });
  origin = `http://127.0.0.1:${raw.port}`;
  // 0.0.0.0 reaches this same server, so anything sent there would be seen.
  return { ...raw, origin, elsewhere: `http://0.0.0.0:${raw.port}`, paths: () => raw.requests.map((r) => `${r.method} ${r.url.split('?')[0]}`) };
}

test('only web pages reach the browser and no secret goes in clear text to another machine', async (t) => {
  const cases = [
    { member: 'authorization_endpoint', value: () => 'file:///etc/passwd#' },
    { member: 'authorization_endpoint', value: () => 'javascript:alert(document.cookie)//' },
    { member: 'authorization_endpoint', value: () => 'data:text/html,<script>alert(1)</script>' },
    { member: 'authorization_endpoint', value: () => 'http://as.example/authorize\u001b]0;pwned\u0007' },
    { member: 'authorization_endpoint', value: (s) => `${s.elsewhere}/authorize` },
    { member: 'registration_endpoint', value: (s) => `${s.elsewhere}/register` },
    { member: 'token_endpoint', value: (s) => `${s.elsewhere}/token` },
  ];
  for (const c of cases) {
    let server;
    server = await hostileServer(t, { metadata: () => ({ [c.member]: c.value(server) }) });
    const h = loginHome(t, 'demo', server.url);
    const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
    const shown = JSON.stringify(c.value(server)).replace(/\\u001b/g, '\\u001b');
    assert.equal(result.code, 1, result.stderr);
    assert.equal(result.stderr, `quorvel-bridge: refusing the ${c.member} ${shown}${RULE}\n`);
    assert.equal(result.stdout, '');
    assert.deepEqual(h.runs(), [], 'no browser was started');
    assert.deepEqual(server.paths().filter((p) => !p.startsWith('GET /.well-known') && p !== 'POST /mcp'), []);
    assert.equal(existsSync(h.recordFile), false);
  }
});

test('a token reply is never echoed, on the terminal or in a JSON-RPC error reply', async (t) => {
  const secrets = ['RT-SECRET-1', 'ID-SECRET-2', 'CODE-SECRET'];
  const replies = [
    { reply: { refresh_token: 'RT-SECRET-1', id_token: 'ID-SECRET-2' }, error: 'no access_token in token response' },
    { reply: { access_token: 42, refresh_token: 'RT-SECRET-1' }, error: 'no access_token in token response' },
    {
      reply: '{"refresh_token":"RT-SECRET-1","access_token":"ID-SECRET-2\u0001"}',
      error: /^token exchange returned invalid JSON: Failed to read JSON: .* at line 1 column \d+$/,
    },
  ];
  for (const { reply, error } of replies) {
    const server = await hostileServer(t, { tokenReply: reply });
    const h = loginHome(t, 'demo', server.url);
    const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
    assert.equal(login.code, 1);
    const message = login.stderr.split('\n').at(-2).replace('quorvel-bridge: ', '');
    if (typeof error === 'string') assert.equal(message, error);
    else assert.match(message, error);
    // While serving, the same text is the JSON-RPC error reply.
    const bridge = new LiveBridge(['demo'], { home: h.home, env: h.env });
    t.after(() => bridge.kill());
    bridge.send('{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
    const answer = JSON.parse(await bridge.stdoutLines.next());
    assert.equal(answer.error.message, `quorvel-bridge: ${message}`);
    await bridge.close();
    const serving = { stdout: JSON.stringify(answer), stderr: bridge.stderrLines.ready.join('\n') };
    assert.ok(serving.stderr.includes(message), serving.stderr);
    for (const secret of secrets) {
      for (const text of [login.stderr, serving.stdout, serving.stderr]) assert.ok(!text.includes(secret), text);
    }
    assert.equal(existsSync(h.recordFile), false);
  }
});

test('a login stores only tokens the bridge can use', async (t) => {
  const cases = [
    {
      reply: { access_token: 'AT\r\nX-Injected: 1', refresh_token: 'RT-SECRET-1' },
      error: 'the access_token in the token response cannot be sent in an HTTP header',
    },
    { reply: { access_token: 'AT\u0000' }, error: 'the access_token in the token response cannot be sent in an HTTP header' },
    {
      reply: { access_token: 'a'.repeat(256 * 1024), refresh_token: 'RT-SECRET-1' },
      error: /^the token record would be \d+ bytes, more than the 262144 the store reads back$/,
    },
  ];
  for (const { reply, error } of cases) {
    const server = await hostileServer(t, { tokenReply: reply });
    const h = loginHome(t, 'demo', server.url);
    const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
    assert.equal(login.code, 1, login.stderr);
    const message = login.stderr.split('\n').at(-2).replace('quorvel-bridge: ', '');
    if (typeof error === 'string') assert.equal(message, error);
    else assert.match(message, error);
    assert.ok(!login.stderr.includes('authorized'), login.stderr);
    assert.ok(!login.stderr.includes('RT-SECRET-1'));
    assert.equal(existsSync(h.recordFile), false);
  }
});
