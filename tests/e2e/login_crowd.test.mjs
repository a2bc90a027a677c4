// Ten bridges for one server, started together as an AI client starts them,
// with nothing usable stored: one of them logs in through the browser, the
// other nine wait for its record (refreshing it when it is too short-lived to
// be used as it is) and every one of them gets its replies. A second browser
// login would ask the user twice, and with rotating refresh tokens a second
// refresh of one record revokes the whole grant, so both are counted where
// they happen: the opener's runs and the authorization requests at the
// provider.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { LiveBridge } from './lib/bridge.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { changeRecord, echoCall, loggedIn, refreshes, serverId } from './lib/token_setup.mjs';
import { waitFor } from './lib/wait.mjs';

const kBridges = 10;

const initialize = (id) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'crowd', version: '1' } },
});

const cases = [
  { name: 'no record, long-lived tokens issued', accessTokenTtl: 3600 },
  // Shorter than the margin before expiry within which a stored token is no
  // longer used: every waiter finds a record it must refresh first.
  { name: 'no record, 20 s tokens issued', accessTokenTtl: 20 },
  // An expired record whose grant the server revoked: the refused refresh
  // token is remembered, so one refresh attempt and then one login.
  { name: 'an expired record with a revoked grant, long-lived tokens issued', accessTokenTtl: 3600, revoked: true },
];

for (const c of cases) {
  test(`ten bridges started together, ${c.name}: one browser login, every bridge answered`, async (t) => {
    let peers;
    let earlierRuns = 0;
    if (c.revoked) {
      peers = await loggedIn(t, { accessTokenTtl: c.accessTokenTtl });
      await waitFor(() => peers.h.runs().length === 1, { what: 'the first login in the browser log' });
      earlierRuns = 1;
      const { refresh_token: spent } = peers.h.record();
      assert.ok(await peers.as.revokeGrantOf(spent));
      changeRecord(peers.h, { expires_at: Math.floor(Date.now() / 1000) - 10 });
    } else {
      const { as, mcp } = await startOAuthPeers(t, { auth: { accessTokenTtl: c.accessTokenTtl } });
      peers = { as, mcp, h: loginHome(t, serverId, mcp.url) };
    }
    const { as, mcp, h } = peers;
    const revokedRefreshToken = c.revoked ? h.record().refresh_token : undefined;

    const bridges = [];
    for (let i = 0; i < kBridges; i += 1) {
      const bridge = new LiveBridge([serverId], { home: h.home, env: h.env });
      t.after(() => bridge.kill());
      bridges.push(bridge);
    }
    bridges.forEach((bridge, i) => bridge.send(initialize(`init-${i}`)));
    const initialized = await Promise.all(bridges.map((b) => b.stdoutLines.next(120000)));
    initialized.forEach((line, i) => {
      const reply = JSON.parse(line);
      assert.equal(reply.id, `init-${i}`, line);
      assert.equal(reply.result?.serverInfo?.name, 'protected-peer', line);
    });

    const notified = () => mcp.log.filter((e) => e.status === 202).length;
    const before = notified();
    for (const bridge of bridges) bridge.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
    await waitFor(() => notified() >= before + kBridges, { timeoutMs: 60000, what: 'ten initialized notifications' });
    bridges.forEach((bridge, i) => bridge.send(echoCall(`call-${i}`)));
    const called = await Promise.all(bridges.map((b) => b.stdoutLines.next(120000)));
    called.forEach((line, i) => {
      const reply = JSON.parse(line);
      assert.equal(reply.id, `call-${i}`, line);
      assert.equal(reply.result?.content?.[0]?.text, `hello call-${i}`, line);
    });

    await waitFor(() => !existsSync(h.lockFile), { what: 'the login lock released' });
    // The opener logs a run once it has landed on the callback, which may be
    // after the bridges were answered.
    await waitFor(() => h.runs().length > earlierRuns, { what: 'the browser log' });
    assert.equal(h.runs().length - earlierRuns, 1, `opener runs: ${JSON.stringify(h.runs().map((r) => r.url))}`);
    assert.equal(as.authorizations.length, 1, `authorization requests: ${JSON.stringify(as.authorizations)}`);
    assert.equal(as.count('registration'), 1);
    const codeExchanges = as.requests.filter((r) => r.endpoint === 'token' && r.form?.grant_type === 'authorization_code');
    assert.equal(codeExchanges.length, 1);
    // Every refresh that was made succeeded: none replayed a spent refresh
    // token (which would have revoked the grant).
    const made = refreshes(as);
    const refused = made.filter((r) => r.status !== 200);
    assert.ok(refused.every((r) => r.form.refresh_token === revokedRefreshToken),
      `refreshes: ${JSON.stringify(made.map((r) => [r.status, r.form.refresh_token]))}`);
    if (c.revoked) assert.equal(refused.length, 1, 'the refused refresh token was tried once');
    // (A 20 s token may have run out by now on a slow machine.)
    if (c.accessTokenTtl > 60) assert.ok(await as.findAccessToken(h.record().access_token), 'the stored token is live');

    for (const bridge of bridges) assert.equal((await bridge.close()).code, 0);
  });
}
