// Racing for one refresh, end to end: many messages at once in one bridge and
// in two bridges, with an expired record or after the server revoked the
// token they all carry. The authorization server (oidc-provider) rotates
// refresh tokens and revokes the whole grant when a spent one is replayed, so
// a second refresh of the same record would end the session: exactly one
// refresh may reach it, every message must succeed, no browser may open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { LineQueue } from './lib/bridge.mjs';
import { postForm } from './lib/oauth_client.mjs';
import { happensWithin } from './lib/wait.mjs';
import { changeRecord, echoBurst, echoCall, loggedIn, refreshes, servingBridge, unusable } from './lib/token_setup.mjs';

const kBurst = 12;

function assertOneRefresh(as, h) {
  const made = refreshes(as);
  assert.equal(made.length, 1, `refreshes: ${JSON.stringify(made.map((r) => r.status))}`);
  assert.equal(made[0].status, 200);
  assert.equal(h.runs().length, 1, 'no browser beyond the first login');
}

test('an expired record and a burst of messages in one bridge: one refresh', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const bridge = await servingBridge(t, h, mcp);
  changeRecord(h, unusable());
  const started = Date.now();
  await echoBurst(bridge, 'one', kBurst);
  t.diagnostic(`${kBurst} messages sharing one refresh took ${Date.now() - started} ms`);
  assertOneRefresh(as, h);
});

test('an expired record and bursts in two bridges at once: one refresh', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const a = await servingBridge(t, h, mcp);
  const b = await servingBridge(t, h, mcp);
  changeRecord(h, unusable());
  await Promise.all([echoBurst(a, 'a', kBurst), echoBurst(b, 'b', kBurst)]);
  assertOneRefresh(as, h);
});

test('a burst of 401s for one revoked token, in two bridges: one refresh', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const a = await servingBridge(t, h, mcp);
  const b = await servingBridge(t, h, mcp);
  const revoked = h.record().access_token;
  assert.ok(await as.revokeAccessToken(revoked));
  await Promise.all([echoBurst(a, 'a', kBurst), echoBurst(b, 'b', kBurst)]);
  assertOneRefresh(as, h);
  const refused = mcp.log.filter((e) => e.status === 401 && e.token);
  assert.ok(refused.length >= 1);
  assert.ok(refused.every((e) => e.token === revoked), 'only the revoked token was ever refused');
});

// What flock(1) -x <file> would do, where there is no flock command (macOS):
// flock(2) on the file (created as flock(1) creates it), "held" once it is
// taken, and the lock kept until standard input ends. Perl's flock is
// flock(2) on both systems.
const HOLD_LOCK = `use Fcntl qw(:flock O_RDONLY O_CREAT);
sysopen(my $lock, $ARGV[0], O_RDONLY | O_CREAT, 0666) or die "open: $!";
flock($lock, LOCK_EX) or die "flock: $!";
$| = 1;
print "held\n";
1 while <STDIN>;`;

// Another process refreshing: a holder takes the refresh lock while the test
// itself refreshes the record, as a second bridge would. The bridge's request
// waits for the lock, reads the record again and sends the new token without
// a refresh of its own. The time from the lock's release to the reply is what
// a request waits beyond the other process's refresh.
test('a request waits for the refresh of another process and takes its token', async (t) => {
  const { as, mcp, h } = await loggedIn(t);
  const bridge = await servingBridge(t, h, mcp);
  const lockFile = `${h.recordFile.slice(0, -'.json'.length)}.refresh-lock`;
  changeRecord(h, unusable());

  const holder = spawn('perl', ['-e', HOLD_LOCK, lockFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => holder.kill('SIGKILL'));
  const holderOut = new LineQueue(holder.stdout);
  assert.equal(await holderOut.next(), 'held');

  bridge.send(echoCall('waiting'));
  // The request is held up while the lock is taken.
  assert.equal(await happensWithin(() => bridge.stdoutLines.ready.length > 0, 500), false);
  const old = h.record();
  const answer = await postForm(`${as.issuer}/token`, { grant_type: 'refresh_token', refresh_token: old.refresh_token, client_id: old.client_id, resource: old.resource });
  assert.equal(answer.status, 200, answer.text);
  changeRecord(h, { access_token: answer.json.access_token, refresh_token: answer.json.refresh_token, expires_at: Math.floor(Date.now() / 1000) + 3000 });

  const released = Date.now();
  holder.stdin.end();
  const reply = JSON.parse(await bridge.stdoutLines.next(30000));
  t.diagnostic(`after the other process let the lock go, the request was answered in ${Date.now() - released} ms`);
  assert.equal(reply.result?.content?.[0]?.text, 'hello waiting', JSON.stringify(reply));
  assertOneRefresh(as, h);
  const lastPost = mcp.log.filter((e) => e.method === 'POST').at(-1);
  assert.deepEqual([lastPost.token, lastPost.status], [answer.json.access_token, 200]);
});
