// The clients a login uses besides a public one it registers: a registration
// the authorization server answers with a secret (shown as the answer says at
// the token and revocation endpoints, kept with the tokens, never printed),
// a client registered beforehand and named in servers.json, and a server that
// moved to another authorization server between two logins. The real
// executable against oidc-provider and the protected MCP server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { runBridge, writeServers } from './lib/bridge.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { startAuthServer } from './peers/oauth_server.mjs';
import { changeRecord, echoCall, serverId, servingBridge, unusable } from './lib/token_setup.mjs';

// How a request to the authorization server named its client: the id and
// secret of a Basic header (decoded as the form encoding says), else of the
// form fields.
function clientShown(request) {
  const header = request.headers.authorization;
  if (header !== undefined) {
    const [scheme, encoded] = header.split(' ');
    assert.equal(scheme, 'Basic');
    const plain = Buffer.from(encoded, 'base64').toString('utf8');
    const colon = plain.indexOf(':');
    const decode = (text) => decodeURIComponent(text.replaceAll('+', ' '));
    return { method: 'client_secret_basic', id: decode(plain.slice(0, colon)), secret: decode(plain.slice(colon + 1)), formId: request.form.client_id };
  }
  if (request.form.client_secret !== undefined) {
    return { method: 'client_secret_post', id: request.form.client_id, secret: request.form.client_secret };
  }
  return { method: 'none', id: request.form.client_id };
}

async function echoed(t, h, mcp) {
  const bridge = await servingBridge(t, h, mcp);
  bridge.send(echoCall(1));
  const reply = JSON.parse(await bridge.stdoutLines.next(60000));
  assert.equal(reply.result?.content?.[0]?.text, 'hello 1', JSON.stringify(reply));
  const exited = await bridge.close();
  assert.equal(exited.code, 0);
  return bridge;
}

test('a registration answered with a secret shows it as the answer says at every endpoint, and nothing prints it', async (t) => {
  for (const method of ['client_secret_basic', 'client_secret_post']) {
    const { as, mcp } = await startOAuthPeers(t, { auth: { registrationAuthMethod: method } });
    const h = loginHome(t, serverId, mcp.url);
    const printed = [];
    const login = await runBridge(['login', serverId], { home: h.home, env: h.env });
    printed.push(login.stdout, login.stderr);
    assert.equal(login.code, 0, `${method}: ${login.stderr}`);

    const answer = JSON.parse(as.requests.find((r) => r.endpoint === 'registration').response);
    assert.equal(answer.token_endpoint_auth_method, method);
    const { client_id: id, client_secret: secret } = answer;
    assert.ok(secret, method);
    const record = h.record();
    assert.equal(record.client_secret, secret, method);
    assert.equal(record.token_endpoint_auth_method, method);
    // Kept like the tokens: here, without a keychain, in the private file.
    assert.equal(statSync(h.recordFile).mode & 0o777, 0o600);
    // Right after client_id in the stored text.
    assert.deepEqual(Object.keys(record).slice(4, 7), ['client_id', 'client_secret', 'token_endpoint_auth_method']);

    // The refresh shows it too, and keeps it.
    changeRecord(h, unusable());
    await echoed(t, h, mcp);
    assert.equal(h.record().client_secret, secret, method);
    assert.equal(as.count('registration'), 1, `${method}: the refresh did not end in a login`);

    const status = await runBridge(['status', serverId], { home: h.home, env: h.env });
    printed.push(status.stdout, status.stderr);
    assert.equal(status.stdout, '{"authorized":true}\n');
    const logout = await runBridge(['logout', serverId], { home: h.home, env: h.env });
    printed.push(logout.stdout, logout.stderr);
    assert.equal(logout.code, 0, logout.stderr);

    const [exchange, refresh] = as.requests.filter((r) => r.endpoint === 'token');
    const revocations = as.requests.filter((r) => r.endpoint === 'revocation');
    assert.equal(revocations.length, 2, method);
    for (const request of [exchange, refresh, ...revocations]) {
      assert.equal(request.status, 200, `${method} ${request.endpoint}: ${request.response}`);
      const shown = clientShown(request);
      assert.deepEqual({ method: shown.method, id: shown.id, secret: shown.secret }, { method, id, secret }, request.body);
      // Basic names the client in the header alone.
      assert.equal(shown.formId, undefined, request.body);
    }
    assert.equal(refresh.form.grant_type, 'refresh_token');
    for (const text of printed) assert.ok(!text.includes(secret), `${method} printed its secret: ${text}`);
  }
});

test('a client named in servers.json is used where registration is off, with its own scope', async (t) => {
  const secret = 'pre secret:%+';
  const cases = [
    { what: 'confidential', oauth: { client_id: 'pre-1', client_secret: secret, scope: 'mcp:tools' }, method: 'client_secret_basic' },
    { what: 'public', oauth: { client_id: 'pre-1', scope: 'mcp:tools' }, method: 'none' },
  ];
  for (const { what, oauth, method } of cases) {
    const client = {
      client_id: 'pre-1',
      application_type: 'native',
      // Loopback redirects of a native client match on any port.
      redirect_uris: ['http://127.0.0.1/callback'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: method,
      ...(oauth.client_secret ? { client_secret: oauth.client_secret } : {}),
    };
    const { as, mcp } = await startOAuthPeers(t, {
      auth: { registration: false, clients: [client], extraScopes: ['mcp:tools', 'mcp:admin'] },
      // The server asks for another scope: the configured one wins.
      mcp: { challengeScope: 'mcp:admin', scopesSupported: ['mcp:tools', 'mcp:admin'] },
    });
    const h = loginHome(t, serverId, mcp.url);
    writeServers(h.home, { servers: { [serverId]: { url: mcp.url, name: 'ignored', oauth } } });
    const login = await runBridge(['login', serverId], { home: h.home, env: h.env });
    assert.equal(login.code, 0, `${what}: ${login.stderr}`);
    assert.equal(as.count('registration'), 0, what);
    const url = new URL(h.runs().at(-1).url);
    assert.equal(url.searchParams.get('client_id'), 'pre-1', what);
    assert.equal(url.searchParams.get('scope'), 'mcp:tools', what);
    const [exchange] = as.requests.filter((r) => r.endpoint === 'token');
    assert.equal(exchange.status, 200, `${what}: ${exchange.response}`);
    const shown = clientShown(exchange);
    assert.equal(shown.method, method, what);
    assert.equal(shown.id, 'pre-1', what);
    assert.equal(shown.secret, oauth.client_secret, what);
    assert.equal(h.record().client_id, 'pre-1', what);
    await echoed(t, h, mcp);
    assert.ok(!login.stderr.includes(secret), login.stderr);

    // Logged out (revoked as the client), a serving bridge logs in with the
    // same client on its own.
    const logout = await runBridge(['logout', serverId], { home: h.home, env: h.env });
    assert.equal(logout.code, 0, logout.stderr);
    for (const revocation of as.requests.filter((r) => r.endpoint === 'revocation')) {
      assert.equal(revocation.status, 200, `${what}: ${revocation.response}`);
      assert.equal(clientShown(revocation).method, method, what);
    }
    assert.equal(h.record(), undefined);
    await echoed(t, h, mcp);
    assert.equal(h.record().client_id, 'pre-1', what);
    assert.equal(as.count('registration'), 0, what);
    assert.equal(as.requests.filter((r) => r.endpoint === 'token').length, 2, what);
  }
});

test('an oauth entry that names no usable client is a configuration error naming the server', async (t) => {
  const cases = [
    [{ client_id: '' }, 'server `demo`: oauth.client_id is empty'],
    [{ client_secret: 's' }, 'server `demo`: missing field `oauth.client_id`'],
    [{ client_id: 'c', scope: 7 }, 'server `demo`: invalid type: integer `7`, expected a string for oauth.scope'],
  ];
  for (const [oauth, message] of cases) {
    const h = loginHome(t, serverId, 'http://127.0.0.1:9/mcp');
    writeServers(h.home, { servers: { [serverId]: { url: 'http://127.0.0.1:9/mcp', oauth } } });
    for (const command of [['login', serverId], ['status', serverId], [serverId]]) {
      const result = await runBridge(command, { home: h.home, env: h.env });
      assert.equal(result.code, 1, command.join(' '));
      assert.ok(result.stderr.includes(message), `${command.join(' ')}: ${result.stderr}`);
    }
    assert.deepEqual(h.runs(), []);
  }
});

test('a change of issuer between two logins registers the client again with the new issuer', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, serverId, mcp.url);
  const first = await runBridge(['login', serverId], { home: h.home, env: h.env });
  assert.equal(first.code, 0, first.stderr);
  const oldClient = h.record().client_id;

  const moved = await startAuthServer();
  t.after(() => moved.close());
  mcp.moveTo(moved);
  const second = await runBridge(['login', serverId], { home: h.home, env: h.env });
  assert.equal(second.code, 0, second.stderr);
  const record = h.record();
  assert.equal(moved.count('registration'), 1);
  const registered = JSON.parse(moved.requests.find((r) => r.endpoint === 'registration').response).client_id;
  assert.equal(record.client_id, registered);
  assert.notEqual(record.client_id, oldClient);
  assert.equal(record.token_endpoint, `${moved.issuer}/token`);
  // The old client id went nowhere near the new issuer.
  assert.ok(moved.requests.every((r) => !r.body.includes(oldClient)));
  assert.ok(h.runs().at(-1).url.startsWith(moved.issuer));
  await echoed(t, h, mcp);
  assert.equal(as.count('token'), 1);
});
