#!/usr/bin/env node
// What a token refresh costs a serving bridge, and how long a request waits
// while another process holds the server's refresh lock. Against a real
// authorization server (oidc-provider) and the protected MCP server of the
// end-to-end peers, after one login through the scripted browser. Prints
// figures; passes or fails nothing.
//
//   node bench/token_refresh.mjs [--bridge build/release/quorvel-bridge] [--rounds 30]
//
// Needs the end-to-end peers installed (npm ci in tests/e2e) and util-linux's
// flock(1). Requests with and without a refresh alternate, so that any drift
// of the machine hits both alike.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const bridgePath = resolve(option('--bridge', join(root, 'build/release/quorvel-bridge')));
const rounds = Number(option('--rounds', '30'));
const holdMs = 200;

const { startAuthServer } = await import(join(root, 'tests/e2e/peers/oauth_server.mjs'));
const { startProtectedMcpServer } = await import(join(root, 'tests/e2e/peers/protected_mcp_server.mjs'));

function lineReader(stream) {
  const queue = [];
  const waiters = [];
  createInterface({ input: stream }).on('line', (line) => {
    const waiter = waiters.shift();
    if (waiter) waiter(line);
    else queue.push(line);
  });
  return () => (queue.length > 0 ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r)));
}

const as = await startAuthServer();
const mcp = await startProtectedMcpServer({ authServer: as });
const home = mkdtempSync(join(tmpdir(), 'quorvel-bench-'));
const dataDir = join(home, 'Library', 'Application Support', 'Quorvel');
const authDir = join(dataDir, 'auth');
const recordFile = join(authDir, 'bench.json');
const lockFile = join(authDir, 'bench.refresh-lock');
const env = { PATH: process.env.PATH, HOME: home, BROWSER: join(root, 'tests/e2e/peers/scripted_browser.mjs') };

function run(argv) {
  return new Promise((done) => {
    const child = spawn(bridgePath, argv, { env, stdio: ['ignore', 'ignore', 'inherit'] });
    child.on('close', done);
  });
}

function expireRecord() {
  const record = JSON.parse(readFileSync(recordFile, 'utf8'));
  record.expires_at = Math.floor(Date.now() / 1000) + 60;
  writeFileSync(`${recordFile}.next`, JSON.stringify(record));
  renameSync(`${recordFile}.next`, recordFile);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  writeFileSync(join(home, '.keep'), '');
  await import('node:fs').then((fs) => fs.mkdirSync(dataDir, { recursive: true }));
  writeFileSync(join(dataDir, 'servers.json'), JSON.stringify({ servers: { bench: { url: mcp.url } } }));
  if ((await run(['login', 'bench'])) !== 0) throw new Error('login failed');

  const bridge = spawn(bridgePath, ['bench'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const next = lineReader(bridge.stdout);
  let id = 0;
  const call = async () => {
    id += 1;
    const started = process.hrtime.bigint();
    bridge.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'echo', arguments: { text: 'x' } } })}\n`);
    const reply = JSON.parse(await next());
    if (!reply.result) throw new Error(JSON.stringify(reply));
    return { started, ms: Number(process.hrtime.bigint() - started) / 1e6 };
  };
  bridge.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 'i', method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } })}\n`);
  await next();
  bridge.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
  for (let i = 0; i < 5; i += 1) await call();

  const plain = [];
  const refreshing = [];
  const waiting = [];
  as.clearRequests();
  for (let i = 0; i < rounds; i += 1) {
    plain.push((await call()).ms);
    expireRecord();
    refreshing.push((await call()).ms);
    // Another process holds the refresh lock for holdMs while the record is
    // usable: the request waits for the lock only if it needs a refresh, so
    // expire it and let the holder's "refresh" be the bridge's own.
    expireRecord();
    const holder = spawn('flock', ['-x', lockFile, 'sh', '-c', 'echo held; cat >/dev/null'], { stdio: ['pipe', 'pipe', 'inherit'] });
    await lineReader(holder.stdout)();
    const pending = call();
    await new Promise((r) => setTimeout(r, holdMs));
    const released = process.hrtime.bigint();
    holder.stdin.end();
    await pending;
    waiting.push(Number(process.hrtime.bigint() - released) / 1e6);
  }
  const tokenRequests = as.count('token');
  bridge.kill('SIGKILL');

  console.log(`rounds: ${rounds}`);
  console.log(`request with a usable token:        median ${median(plain).toFixed(1)} ms`);
  console.log(`request that refreshes first:       median ${median(refreshing).toFixed(1)} ms (refresh ≈ ${(median(refreshing) - median(plain)).toFixed(1)} ms)`);
  console.log(`token endpoint requests per refresh: ${(tokenRequests / (2 * rounds)).toFixed(2)}`);
  console.log(`after another process released the lock, answered in median ${median(waiting).toFixed(1)} ms (that includes its own refresh)`);
} finally {
  await mcp.close();
  await as.close();
  rmSync(home, { recursive: true, force: true });
}
