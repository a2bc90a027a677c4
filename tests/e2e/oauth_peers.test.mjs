// The authorization-server peers on their own, driven by a small Node client
// that sends what the bridge sends: they must accept exactly that, issue
// tokens the protected MCP server takes, rotate and revoke as the token suites
// rely on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startAuthServer } from './peers/oauth_server.mjs';
import { startProtectedMcpServer } from './peers/protected_mcp_server.mjs';
import { loginWithPeers, postForm } from './lib/oauth_client.mjs';

async function peers(t, options = {}) {
  const as = await startAuthServer(options.auth);
  t.after(() => as.close());
  const mcp = await startProtectedMcpServer({ authServer: as, ...options.mcp });
  t.after(() => mcp.close());
  return { as, mcp };
}

async function mcpPing(mcp, token) {
  const response = await fetch(mcp.url, {
    method: 'POST',
    headers: {
      'content-type': 'application/json',
      accept: 'application/json, text/event-stream',
      ...(token ? { authorization: `Bearer ${token}` } : {}),
    },
    body: JSON.stringify({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } },
    }),
  });
  await response.text();
  return response;
}

test('the protected MCP server challenges with its resource metadata, which names the issuer', async (t) => {
  const { as, mcp } = await peers(t);
  const response = await mcpPing(mcp, undefined);
  assert.equal(response.status, 401);
  assert.match(response.headers.get('www-authenticate'), new RegExp(`^Bearer .*resource_metadata="${mcp.metadataUrl}"`));
  const meta = await (await fetch(mcp.metadataUrl)).json();
  assert.deepEqual(meta.authorization_servers, [as.issuer]);
  assert.equal(meta.resource, mcp.url);
  assert.deepEqual(meta.scopes_supported, ['mcp:tools']);
  const asMeta = await (await fetch(`${as.issuer}/.well-known/oauth-authorization-server`)).json();
  assert.equal(asMeta.registration_endpoint, `${as.issuer}/reg`);
  assert.equal(asMeta.revocation_endpoint, `${as.issuer}/token/revocation`);
  assert.ok(asMeta.code_challenge_methods_supported.includes('S256'));
});

test('a public client logs in with the resource\'s scope and the MCP server takes its token', async (t) => {
  const { as, mcp } = await peers(t);
  const { tokens } = await loginWithPeers(as.issuer, mcp.url, { scope: 'mcp:tools' });
  assert.equal(typeof tokens.access_token, 'string');
  assert.equal(typeof tokens.refresh_token, 'string');
  assert.equal(tokens.expires_in, 3600);
  assert.equal(tokens.scope, 'mcp:tools');
  assert.equal((await mcpPing(mcp, tokens.access_token)).status, 200);
  assert.equal((await mcpPing(mcp, 'not-a-token')).status, 401);
  assert.equal(as.count('registration'), 1);
  assert.equal(as.count('token'), 1);
});

// oidc-provider's own rule, not the peer's: a request that would end with no
// scope granted is refused.
test('an authorization request without any scope is refused with access_denied', async (t) => {
  const { as, mcp } = await peers(t);
  await assert.rejects(loginWithPeers(as.issuer, mcp.url), /no code: error=access_denied/);
});

test('a token issued for another resource is refused by the MCP server', async (t) => {
  const { as, mcp } = await peers(t);
  const other = await startProtectedMcpServer({ authServer: as });
  t.after(() => other.close());
  const { tokens } = await loginWithPeers(as.issuer, other.url, { scope: 'mcp:tools' });
  assert.equal((await mcpPing(other, tokens.access_token)).status, 200);
  assert.equal((await mcpPing(mcp, tokens.access_token)).status, 401);
});

test('refresh rotates the refresh token; replaying the spent one revokes the whole grant', async (t) => {
  const { as, mcp } = await peers(t, { auth: { accessTokenTtl: 30 } });
  const { tokens, clientId, tokenEndpoint } = await loginWithPeers(as.issuer, mcp.url, { scope: 'mcp:tools' });
  assert.equal(tokens.expires_in, 30);
  const refresh = (refreshToken) => postForm(tokenEndpoint, {
    grant_type: 'refresh_token', refresh_token: refreshToken, client_id: clientId, resource: mcp.url,
  });
  const first = await refresh(tokens.refresh_token);
  assert.equal(first.status, 200, first.text);
  assert.notEqual(first.json.refresh_token, tokens.refresh_token);
  assert.equal((await mcpPing(mcp, first.json.access_token)).status, 200);
  const replay = await refresh(tokens.refresh_token);
  assert.equal(replay.status, 400);
  assert.equal(replay.json.error, 'invalid_grant');
  assert.equal((await mcpPing(mcp, first.json.access_token)).status, 401, 'the grant was revoked');
  assert.equal((await refresh(first.json.refresh_token)).status, 400);
  assert.deepEqual(as.requests.filter((r) => r.endpoint === 'token').map((r) => r.form.grant_type),
    ['authorization_code', 'refresh_token', 'refresh_token', 'refresh_token']);
  assert.deepEqual(as.requests.filter((r) => r.endpoint === 'token').map((r) => r.status), [200, 200, 400, 400]);
});

test('without rotation (and with the refresh token left out of refresh answers) the old one keeps working', async (t) => {
  const { as, mcp } = await peers(t, { auth: { rotateRefreshTokens: false, omitRefreshTokenOnRefresh: true } });
  const { tokens, clientId, tokenEndpoint } = await loginWithPeers(as.issuer, mcp.url, { scope: 'mcp:tools' });
  for (let i = 0; i < 2; i += 1) {
    const answer = await postForm(tokenEndpoint, {
      grant_type: 'refresh_token', refresh_token: tokens.refresh_token, client_id: clientId, resource: mcp.url,
    });
    assert.equal(answer.status, 200, answer.text);
    assert.equal(answer.json.refresh_token, undefined);
    assert.equal((await mcpPing(mcp, answer.json.access_token)).status, 200);
  }
});

test('revocation at the endpoint and on demand makes the MCP server refuse the token', async (t) => {
  const { as, mcp } = await peers(t);
  const a = await loginWithPeers(as.issuer, mcp.url, { scope: 'mcp:tools' });
  const answer = await postForm(a.meta.revocation_endpoint, { token: a.tokens.refresh_token, client_id: a.clientId });
  assert.equal(answer.status, 200);
  assert.equal(as.count('revocation'), 1);
  assert.equal(as.requests.at(-1).form.token, a.tokens.refresh_token);
  assert.equal((await mcpPing(mcp, a.tokens.access_token)).status, 401, 'revoking the refresh token ends the grant');

  const b = await loginWithPeers(as.issuer, mcp.url, { scope: 'mcp:tools' });
  assert.equal((await mcpPing(mcp, b.tokens.access_token)).status, 200);
  assert.equal(await as.revokeAccessToken(b.tokens.access_token), true);
  assert.equal((await mcpPing(mcp, b.tokens.access_token)).status, 401);
});

test('issueRefreshTokens false and registration false are honoured', async (t) => {
  const { as, mcp } = await peers(t, { auth: { issueRefreshTokens: false } });
  const { tokens } = await loginWithPeers(as.issuer, mcp.url, { scope: 'mcp:tools' });
  assert.equal(tokens.refresh_token, undefined);
  const closed = await startAuthServer({ registration: false });
  t.after(() => closed.close());
  const meta = await (await fetch(`${closed.issuer}/.well-known/oauth-authorization-server`)).json();
  assert.equal(meta.registration_endpoint, undefined);
});
