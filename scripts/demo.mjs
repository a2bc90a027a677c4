#!/usr/bin/env node
// The demo: a real OAuth authorization server and a protected MCP server on
// 127.0.0.1, `quorvel-bridge login` against them, then an MCP session through
// the bridge the way an AI client drives it, `status` and `logout`.
//
//   node scripts/demo.mjs <path to quorvel-bridge>
//
// The login opens your browser when there is a display (sign in as "alice",
// password "secret", then Allow); without one (a server, a container, CI) a
// scripted browser signs in over HTTP instead. Everything lives in a
// throw-away HOME, and the bridge runs without a D-Bus session, so the demo's
// tokens stay in that HOME instead of your keyring. Every process the demo
// starts is ended on every way out.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startAuthServer } from '../tests/e2e/peers/oauth_server.mjs';
import { startProtectedMcpServer } from '../tests/e2e/peers/protected_mcp_server.mjs';

const bridge = process.argv[2];
if (!bridge) {
  console.error('usage: node scripts/demo.mjs <path to quorvel-bridge>');
  process.exit(2);
}

const scriptedBrowser = fileURLToPath(new URL('../tests/e2e/peers/scripted_browser.mjs', import.meta.url));
const hasDisplay = process.platform === 'darwin' || Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
const children = new Set();

function start(args, options) {
  const child = spawn(bridge, args, options);
  children.add(child);
  child.on('close', () => children.delete(child));
  return child;
}

// Runs one command of the bridge and shows what it printed.
function run(args, env) {
  console.log(`$ quorvel-bridge ${args.join(' ')}`);
  const child = start(args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => process.stdout.write(d));
  child.stderr.on('data', (d) => process.stdout.write(d));
  return new Promise((resolve) => child.on('close', (code) => resolve(code)));
}

async function session(env) {
  console.log('\n$ quorvel-bridge example   # as an AI client starts it; lines in (>) and out (<):');
  const child = start(['example'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const replies = createInterface({ input: child.stdout });
  const waiting = new Map();
  replies.on('line', (line) => {
    console.log(`< ${line}`);
    waiting.get(JSON.parse(line).id)?.();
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
  await send({ id: 3, method: 'tools/call', params: { name: 'echo', arguments: { text: 'hello through the bridge' } } });
  child.stdin.end();
  await new Promise((resolve) => child.on('close', resolve));
}

const home = mkdtempSync(join(tmpdir(), 'quorvel-demo-'));
let authServer;
let mcp;
let failed = false;
const stop = () => {
  for (const child of children) child.kill('SIGTERM');
};
process.on('SIGINT', () => { stop(); process.exitCode = 130; });
process.on('SIGTERM', () => { stop(); process.exitCode = 143; });
try {
  authServer = await startAuthServer();
  mcp = await startProtectedMcpServer({ authServer });
  const env = { PATH: process.env.PATH, HOME: home };
  if (hasDisplay) {
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XDG_RUNTIME_DIR', 'BROWSER', 'XDG_CURRENT_DESKTOP']) {
      if (process.env[name] !== undefined) env[name] = process.env[name];
    }
  } else {
    env.BROWSER = scriptedBrowser;
  }
  const dataDir = join(home, 'Library', 'Application Support', 'Quorvel');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'servers.json'), JSON.stringify({ servers: { example: { url: mcp.url, name: 'Example' } } }, null, 2));

  console.log(`Authorization server (oidc-provider) at ${authServer.issuer}`);
  console.log(`Protected MCP server (Streamable HTTP) at ${mcp.url}; registry and tokens in ${home}`);
  console.log(hasDisplay
    ? 'Browser: yours (sign in as "alice", password "secret", then Allow)\n'
    : 'Browser: no display here, so a scripted browser signs in over HTTP\n');

  await run(['status', 'example'], env);
  if (await run(['login', 'example'], env) !== 0) throw new Error('login failed');
  await run(['status', 'example'], env);
  await session(env);
  console.log('');
  await run(['logout', 'example'], env);
  const revocations = authServer.requests.filter((r) => r.endpoint === 'revocation');
  console.log(`(the authorization server revoked ${revocations.length} tokens: ${revocations
    .map((r) => (r.form?.token === revocations[0]?.form?.token ? 'the access token' : 'the refresh token')).join(', then ')})`);
  await run(['status', 'example'], env);
} catch (error) {
  failed = true;
  console.error(`demo: ${error?.message ?? error}`);
} finally {
  stop();
  await mcp?.close();
  await authServer?.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : (process.exitCode ?? 0));
