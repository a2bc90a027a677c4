// Client-ID metadata documents: where the authorization server's metadata says
// client_id_metadata_document_supported: true and a document URL is set for
// the server, the login names the bridge by that URL, registers nothing and
// presents no secret; the stored record refreshes with it. Without the
// server's support or without a URL, logins register a client as usual.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LiveBridge, dataDir, makeHome, runBridge, writeServers } from './lib/bridge.mjs';
import { SCRIPTED_BROWSER } from './lib/oauth_client.mjs';
import { changeRecord } from './lib/token_setup.mjs';
import { startCimdPeers } from './peers/cimd_auth_server.mjs';

const kNoRegistration = 'server does not support dynamic client registration; name a client registered there as '
  + '`"oauth": {"client_id": ...}` in the server\'s entry in servers.json';

async function cimdPeers(t, options) {
  const peers = await startCimdPeers(options);
  t.after(() => peers.close());
  return peers;
}

// A HOME whose servers.json names the peers' MCP server as "demo" with the
// `oauth` object given, and the scripted browser as the user's browser.
function home(t, peers, oauth) {
  const h = makeHome(t);
  writeServers(h, { servers: { demo: { url: peers.mcpUrl, ...(oauth ? { oauth } : {}) } } });
  return {
    home: h,
    env: { BROWSER: SCRIPTED_BROWSER, SCRIPTED_BROWSER_LOG: join(h, 'browser.log') },
    recordFile: join(dataDir(h), 'auth', 'demo.json'),
  };
}

test('a login names the bridge by its metadata document: no registration, no secret, and the record refreshes', async (t) => {
  const peers = await cimdPeers(t);
  const h = home(t, peers, { client_metadata_url: peers.documentUrl });
  const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(login.code, 0, `${login.stderr}\n${peers.failures.join('\n')}`);
  assert.deepEqual(peers.failures, []);

  // The authorization server fetched the document for the authorization
  // request and for the code exchange; nothing was registered.
  assert.ok(peers.requests.filter((r) => r.path === '/client-metadata.json').length >= 2);
  const exchange = peers.requests.find((r) => r.path === '/token');
  assert.equal(exchange.form.grant_type, 'authorization_code');
  assert.equal(exchange.form.client_id, peers.documentUrl);
  assert.equal(exchange.form.client_secret, undefined);
  assert.equal(exchange.headers.authorization, undefined);
  assert.match(exchange.form.redirect_uri, /^http:\/\/127\.0\.0\.1:\d+\/callback$/);
  assert.deepEqual(
    [...new Set(peers.requests.map((r) => r.path))].sort(),
    ['/.well-known/oauth-authorization-server', '/.well-known/oauth-protected-resource/mcp', '/authorize', '/client-metadata.json', '/mcp', '/token'],
  );

  const record = JSON.parse(readFileSync(h.recordFile, 'utf8'));
  assert.equal(record.client_id, peers.documentUrl);
  assert.equal(record.client_secret, undefined);

  // A record about to expire is refreshed with the document's URL as client_id.
  changeRecord({ home: h.home, recordFile: h.recordFile }, { expires_at: Math.floor(Date.now() / 1000) + 30 });
  const bridge = new LiveBridge(['demo'], { home: h.home, env: h.env });
  t.after(() => bridge.kill());
  bridge.send('{"jsonrpc":"2.0","id":1,"method":"ping"}');
  assert.equal(await bridge.stdoutLines.next(), '{"jsonrpc":"2.0","id":1,"result":{}}');
  const refresh = peers.requests.filter((r) => r.path === '/token').at(-1);
  assert.equal(refresh.form.grant_type, 'refresh_token');
  assert.equal(refresh.form.client_id, peers.documentUrl);
  assert.equal(refresh.form.client_secret, undefined);
  assert.equal(refresh.headers.authorization, undefined);
  assert.deepEqual(peers.failures, []);
});

test('without the server\'s support or without a document URL, the login goes on as before', async (t) => {
  const cases = [
    { name: 'the metadata does not announce documents', options: { documentsSupported: false }, oauth: (p) => ({ client_metadata_url: p.documentUrl }) },
    { name: 'no URL is set (the build names none)', options: {}, oauth: () => undefined },
    { name: 'the entry turns the document off', options: {}, oauth: () => ({ client_metadata_url: '' }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const peers = await cimdPeers(st, c.options);
      const h = home(st, peers, c.oauth(peers));
      const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
      assert.equal(login.code, 1, login.stderr);
      assert.equal(login.stderr, `quorvel-bridge: ${kNoRegistration}\n`);
      assert.ok(!peers.requests.some((r) => ['/authorize', '/token', '/client-metadata.json'].includes(r.path)));
    });
  }
});

test('a pre-registered client still comes first', async (t) => {
  const peers = await cimdPeers(t);
  const h = home(t, peers, { client_id: 'registered-before', client_metadata_url: peers.documentUrl });
  const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  // The peer knows only documents: it refuses the plain client id.
  assert.equal(login.code, 1, login.stderr);
  assert.equal(peers.failures.length, 1);
  assert.match(peers.failures[0], /^client_id registered-before: /);
  assert.ok(!peers.requests.some((r) => ['/client-metadata.json', '/token'].includes(r.path)));
});

test('a document URL that cannot be a client_id is refused before anything is sent', async (t) => {
  const peers = await cimdPeers(t);
  const h = home(t, peers, { client_metadata_url: `${peers.origin}/` });
  const login = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  assert.equal(login.code, 1);
  assert.equal(login.stderr, `quorvel-bridge: the client_metadata_url "${peers.origin}/" must be an https URL with a path\n`);
  assert.ok(!peers.requests.some((r) => ['/authorize', '/token'].includes(r.path)));
});
