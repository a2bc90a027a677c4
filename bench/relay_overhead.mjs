#!/usr/bin/env node
// Round-trip time of one tools/call through the bridge against the same call
// POSTed directly from node, to the same SDK Streamable HTTP server in the same
// run. Prints figures; passes or fails nothing.
//
//   node bench/relay_overhead.mjs [--bridge build/release/quorvel-bridge] [--requests 200] [--warmup 20]
//
// Needs the end-to-end peers installed (npm ci in tests/e2e). The server runs
// in a child process of its own, so neither client shares its event loop.
// Direct requests are sent on a fresh connection each, as the bridge does, and
// also on one kept-alive connection for reference. The requests of the three
// ways alternate, so that any drift of the machine hits them alike.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const bridgePath = resolve(option('--bridge', join(root, 'build/release/quorvel-bridge')));
const requests = Number(option('--requests', '200'));
const warmup = Number(option('--warmup', '20'));
const token = 'bench-token';
const protocolVersion = '2025-06-18';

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

async function startServer(jsonResponse) {
  const child = spawn(process.execPath, [join(root, 'tests/e2e/peers/sdk_server.mjs'), '--token', token, ...(jsonResponse ? ['--json'] : [])], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = (await lineReader(child.stdout)()).replace(/^listening /, '');
  return { url, stop: () => child.kill('SIGTERM') };
}

// One POST, its whole answer read; resolves with the body.
function post(url, body, headers, agent) {
  return new Promise((resolvePost, reject) => {
    const request = http.request(url, {
      method: 'POST',
      agent,
      headers: {
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        Authorization: `Bearer ${token}`,
        'Content-Length': Buffer.byteLength(body),
        ...headers,
      },
    }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolvePost({ headers: response.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

const initialize = (id) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion, capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
});
const initialized = '{"jsonrpc":"2.0","method":"notifications/initialized"}';
const call = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'add', arguments: { a: id, b: 1 } } });

// A direct client with a session of its own; `agent` false for a connection per request.
async function directClient(url, agent) {
  const init = await post(url, initialize(0), {}, agent);
  const headers = { 'Mcp-Session-Id': init.headers['mcp-session-id'], 'MCP-Protocol-Version': protocolVersion };
  await post(url, initialized, headers, agent);
  return async (id) => {
    const { body } = await post(url, call(id), headers, agent);
    if (!body.includes(`"text":"${id + 1}"`)) throw new Error(`direct: unexpected answer ${body}`);
  };
}

async function bridgeClient(url) {
  const home = mkdtempSync(join(tmpdir(), 'quorvel-bench-'));
  const data = join(home, 'Library', 'Application Support', 'Quorvel');
  mkdirSync(join(data, 'auth'), { recursive: true });
  writeFileSync(join(data, 'servers.json'), JSON.stringify({ servers: { bench: { url } } }));
  writeFileSync(join(data, 'auth', 'bench.json'), JSON.stringify({
    access_token: token, refresh_token: null, expires_at: null,
    token_endpoint: 'http://127.0.0.1:9/token', client_id: 'bench', resource: url,
  }), { mode: 0o600 });
  const child = spawn(bridgePath, ['bench'], { env: { PATH: process.env.PATH, HOME: home }, stdio: ['pipe', 'pipe', 'inherit'] });
  const next = lineReader(child.stdout);
  child.stdin.write(`${initialize(0)}\n`);
  await next();
  child.stdin.write(`${initialized}\n`);
  const send = async (id) => {
    child.stdin.write(`${call(id)}\n`);
    const line = await next();
    if (!line.includes(`"id":${id},`) && !line.includes(`"id":${id}}`)) throw new Error(`bridge: unexpected line ${line}`);
    if (!line.includes(`"text":"${id + 1}"`)) throw new Error(`bridge: unexpected answer ${line}`);
  };
  send.stop = () => {
    child.stdin.end();
    rmSync(home, { recursive: true, force: true });
  };
  return send;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((s, v) => s + v, 0) / times.length;
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { mean, median: at(0.5), p95: at(0.95) };
}

async function measure(jsonResponse) {
  const server = await startServer(jsonResponse);
  try {
    const ways = {
      'bridge': await bridgeClient(server.url),
      'direct, new connection': await directClient(server.url, false),
      'direct, kept alive': await directClient(server.url, new http.Agent({ keepAlive: true, maxSockets: 1 })),
    };
    const times = Object.fromEntries(Object.keys(ways).map((name) => [name, []]));
    let id = 1;
    for (let i = 0; i < warmup + requests; i += 1) {
      for (const [name, send] of Object.entries(ways)) {
        const start = process.hrtime.bigint();
        await send(id);
        const ms = Number(process.hrtime.bigint() - start) / 1e6;
        if (i >= warmup) times[name].push(ms);
        id += 1;
      }
    }
    ways.bridge.stop();
    const mode = jsonResponse ? 'JSON replies' : 'event-stream replies';
    console.log(`\n${mode}: ${requests} sequential tools/call each (after ${warmup} warm-up)`);
    const base = summary(times['direct, new connection']);
    for (const [name, list] of Object.entries(times)) {
      const s = summary(list);
      console.log(`  ${name.padEnd(24)} mean ${s.mean.toFixed(3)} ms  median ${s.median.toFixed(3)} ms  p95 ${s.p95.toFixed(3)} ms`);
    }
    const bridge = summary(times.bridge);
    console.log(`  bridge / direct (new connection): ${(bridge.mean / base.mean).toFixed(2)}x, +${(bridge.mean - base.mean).toFixed(3)} ms per request`);
  } finally {
    server.stop();
  }
}

console.log(`bridge: ${bridgePath}`);
await measure(false);
await measure(true);
