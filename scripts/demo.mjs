#!/usr/bin/env node
// The demo: a real MCP server on 127.0.0.1 and quorvel-bridge relaying to it,
// driven the way an AI client drives it, one JSON-RPC line at a time.
//
//   node scripts/demo.mjs <path to quorvel-bridge>
//
// Everything lives in a throw-away HOME. The bridge runs without a D-Bus
// session, so the demo token stays in that HOME instead of your keyring.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startSdkServer } from '../tests/e2e/peers/sdk_server.mjs';

const bridge = process.argv[2];
if (!bridge) {
  console.error('usage: node scripts/demo.mjs <path to quorvel-bridge>');
  process.exit(2);
}

const token = 'demo-token';
const server = await startSdkServer({ token });
const home = mkdtempSync(join(tmpdir(), 'quorvel-demo-'));
const env = { PATH: process.env.PATH, HOME: home };
const dataDir = join(home, 'Library', 'Application Support', 'Quorvel');
mkdirSync(join(dataDir, 'auth'), { recursive: true });
writeFileSync(join(dataDir, 'servers.json'), JSON.stringify({ servers: { example: { url: server.url, name: 'Example' } } }, null, 2));
// The record a login would have stored.
writeFileSync(
  join(dataDir, 'auth', 'example.json'),
  JSON.stringify({ access_token: token, refresh_token: null, expires_at: null, token_endpoint: `${new URL(server.url).origin}/token`, client_id: 'demo', resource: server.url }),
  { mode: 0o600 },
);

function run(args) {
  const result = spawnSync(bridge, args, { env, encoding: 'utf8' });
  console.log(`$ quorvel-bridge ${args.join(' ')}`);
  if (result.stdout) process.stdout.write(result.stdout);
  if (result.stderr) process.stdout.write(result.stderr);
}

try {
  console.log(`MCP server (Streamable HTTP) at ${server.url}; registry and token in ${home}\n`);
  run(['status', 'example']);

  console.log('\n$ quorvel-bridge example   # as an AI client starts it; lines in (>) and out (<):');
  const child = spawn(bridge, ['example'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const replies = createInterface({ input: child.stdout });
  const waiting = new Map();
  replies.on('line', (line) => {
    console.log(`< ${line}`);
    const id = JSON.parse(line).id;
    waiting.get(id)?.();
  });
  const send = (message) => {
    const line = JSON.stringify({ jsonrpc: '2.0', ...message });
    console.log(`> ${line}`);
    child.stdin.write(`${line}\n`);
    if (message.id === undefined) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reply to request ${message.id}`)), 15000);
      waiting.set(message.id, () => { clearTimeout(timer); resolve(); });
    });
  };
  await send({ id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'demo', version: '1.0.0' } } });
  await send({ method: 'notifications/initialized' });
  await send({ id: 2, method: 'tools/list' });
  await send({ id: 3, method: 'tools/call', params: { name: 'add', arguments: { a: 2, b: 3 } } });
  child.stdin.end();
  await new Promise((resolve) => child.on('close', resolve));

  console.log('');
  run(['logout', 'example']);
  run(['status', 'example']);
} finally {
  await server.close();
  rmSync(home, { recursive: true, force: true });
}
