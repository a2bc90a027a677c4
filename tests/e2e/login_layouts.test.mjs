// Logging in whatever way a server lays out its metadata, and the mix-up
// defences: the real executable against oidc-provider in every layout the
// test peers offer, and against answers that name another issuer or resource.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runBridge } from './lib/bridge.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';

async function mcpAccepts(mcp, token) {
  const response = await fetch(mcp.url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', authorization: `Bearer ${token}` },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } }),
  });
  await response.text();
  return response.status === 200;
}

async function login(t, options) {
  const { as, mcp } = await startOAuthPeers(t, options);
  const h = loginHome(t, 'demo', mcp.url);
  const result = await runBridge(['login', 'demo'], { home: h.home, env: h.env });
  return { as, mcp, h, result };
}

const LAYOUTS = [];
for (const issuerPath of ['', '/tenant']) {
  for (const prm of ['challenge', 'path', 'root', 'none']) LAYOUTS.push({ issuerPath, prm, asMetadata: 'openid-appended' });
  for (const asMetadata of ['openid-inserted', 'oauth-inserted', 'oauth-appended']) LAYOUTS.push({ issuerPath, prm: 'challenge', asMetadata });
}

test('every metadata and issuer layout logs in, with the redirect\'s iss checked', async (t) => {
  for (const { issuerPath, prm, asMetadata } of LAYOUTS) {
    const what = `issuer path "${issuerPath}", prm ${prm}, metadata ${asMetadata}`;
    // Without resource metadata only the challenge can name a scope.
    const challengeScope = prm === 'none' ? 'mcp:tools' : undefined;
    const { as, mcp, h, result } = await login(t, { auth: { issuerPath, asMetadata }, mcp: { prm, challengeScope } });
    assert.equal(result.code, 0, `${what}: ${result.stderr}`);
    const record = h.record();
    assert.ok(await mcpAccepts(mcp, record.access_token), what);
    const runs = h.runs();
    // oidc-provider announces and sends iss (RFC 9207): the check ran and passed.
    assert.equal(new URL(runs.at(-1).url).searchParams.get('resource'), mcp.url, what);
    assert.equal(as.count('token'), 1, what);
    // The issuer is kept only where the token endpoint's origin would not find it.
    assert.equal(record.issuer, issuerPath ? as.issuer : undefined, what);
  }
});

test('the challenge\'s scope comes before the metadata\'s scopes_supported', async (t) => {
  const { h, result } = await login(t, { auth: { extraScopes: ['mcp:tools', 'mcp:admin'] }, mcp: { challengeScope: 'mcp:admin', scopesSupported: ['mcp:tools', 'mcp:admin'] } });
  assert.equal(result.code, 0, result.stderr);
  assert.equal(new URL(h.runs().at(-1).url).searchParams.get('scope'), 'mcp:admin');
});

test('a redirect from another issuer is never redeemed', async (t) => {
  const { as, h, result } = await login(t, { auth: { redirectIss: 'https://evil.test' } });
  assert.equal(result.code, 1);
  assert.match(result.stderr, /authorization response from another issuer: https:\/\/evil\.test\n/);
  assert.equal(as.count('token'), 0);
  assert.equal(h.record(), undefined);
});

test('metadata naming another issuer than the one looked up ends the login before registering', async (t) => {
  for (const issuerPath of ['', '/tenant']) {
    const { as, result } = await login(t, { auth: { issuerPath, asMetadata: 'oauth-inserted', metadataIssuer: 'https://evil.test' } });
    assert.equal(result.code, 1);
    assert.ok(result.stderr.includes(`names issuer https://evil.test\n`), result.stderr);
    assert.equal(as.count('registration'), 0);
  }
});

test('a published resource is the audience asked for; one that does not cover the server is refused', async (t) => {
  const { as, mcp, h, result } = await login(t, { mcp: { resource: 'origin' } });
  const origin = new URL(mcp.url).origin;
  assert.equal(result.code, 0, result.stderr);
  const record = h.record();
  assert.equal(record.resource, origin);
  assert.ok(await mcpAccepts(mcp, record.access_token));
  const [exchange] = as.requests.filter((r) => r.endpoint === 'token');
  assert.equal(exchange.form.resource, origin);

  const other = await login(t, { mcp: { resource: 'http://127.0.0.1:9/mcp' } });
  assert.equal(other.result.code, 1);
  assert.ok(other.result.stderr.includes(`protected resource http://127.0.0.1:9/mcp does not match ${other.mcp.url}\n`), other.result.stderr);
  assert.equal(other.as.count('registration'), 0);
});
