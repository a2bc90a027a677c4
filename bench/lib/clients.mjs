// The ways a message reaches a server in the benchmarks: through a stdio
// proxy process (the bridge, or mcp-remote), or POSTed directly by this
// process on a fresh connection each time (the limit) or on a kept-alive one.
import http from 'node:http';
import https from 'node:https';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const protocolVersion = '2025-06-18';

export const initialize = (id) => ({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion, capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
});
export const initialized = { jsonrpc: '2.0', method: 'notifications/initialized' };
export const callTool = (id, name, args) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });

// A HOME holding the bridge's registry entry `bench` -> url and a stored
// token in the legacy file (no D-Bus session: the file serves).
export function bridgeHome(url, token) {
  const home = mkdtempSync(join(tmpdir(), 'quorvel-bench-'));
  const data = join(home, 'Library', 'Application Support', 'Quorvel');
  mkdirSync(join(data, 'auth'), { recursive: true });
  writeFileSync(join(data, 'servers.json'), JSON.stringify({ servers: { bench: { url } } }));
  writeFileSync(join(data, 'auth', 'bench.json'), JSON.stringify({
    access_token: token, refresh_token: null, expires_at: null,
    token_endpoint: 'http://127.0.0.1:9/token', client_id: 'bench', resource: url,
  }), { mode: 0o600 });
  return home;
}

// A stdio proxy process: lines out, replies matched back by id.
export class StdioPeer {
  constructor(command, args, env, cleanup = () => {}) {
    this.startedAt = process.hrtime.bigint();
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
    this.pid = this.child.pid;
    this.cleanup = cleanup;
    this.waiting = new Map();
    this.seen = new Map(); // id -> replies received
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.child.stdin.on('error', () => {});
    createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        return;
      }
      this.seen.set(message.id, (this.seen.get(message.id) ?? 0) + 1);
      const waiter = this.waiting.get(message.id);
      if (waiter) {
        this.waiting.delete(message.id);
        waiter(message);
      }
    });
    this.child.on('exit', () => {
      for (const waiter of this.waiting.values()) waiter(null);
      this.waiting.clear();
    });
  }

  // Resolves with the reply to `message` (null when the process ended first).
  reply(id) {
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }

  send(message) {
    this.child.stdin.write(`${JSON.stringify(message)}\n`);
  }

  async request(message) {
    const answer = this.reply(message.id);
    this.send(message);
    const reply = await answer;
    if (reply === null) throw new Error(`${this.child.spawnfile} ended before answering ${message.id}`);
    return reply;
  }

  // Writes all of `messages` at once; resolves with their replies.
  async burst(messages) {
    const answers = messages.map((m) => this.reply(m.id));
    this.child.stdin.write(`${messages.map((m) => JSON.stringify(m)).join('\n')}\n`);
    return Promise.all(answers);
  }

  async stop() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 2000);
    await this.exited;
    clearTimeout(timer);
    this.cleanup();
  }
}

// The bridge; with `perfFile`, run under `perf stat`, which writes the
// process's CPU time and page faults there when it ends; with `wrap`, run by
// that command line (a profiler, say).
export function startBridge(bridgePath, url, token, options = {}) {
  return prepareBridge(bridgePath, url, token, options)();
}

// The bridge's HOME made now; the returned function starts the process. Timed
// start-ups prepare first, so that writing the home's files is not counted.
export function prepareBridge(bridgePath, url, token, { perfFile, wrap } = {}) {
  const home = bridgeHome(url, token);
  let [command, args] = perfFile
    ? ['perf', ['stat', '-x', ',', '-o', perfFile, '-e', 'task-clock,page-faults', '--', bridgePath, 'bench']]
    : [bridgePath, ['bench']];
  if (wrap) [command, args] = [wrap[0], [...wrap.slice(1), command, ...args]];
  return () => new StdioPeer(command, args, { PATH: process.env.PATH, HOME: home },
    () => rmSync(home, { recursive: true, force: true }));
}

export function startMcpRemote(root, url, token, caFile) {
  return prepareMcpRemote(root, url, token, caFile)();
}

export function prepareMcpRemote(root, url, token, caFile) {
  const home = mkdtempSync(join(tmpdir(), 'quorvel-bench-peer-'));
  const env = { PATH: process.env.PATH, HOME: home, ...(caFile ? { NODE_EXTRA_CA_CERTS: caFile } : {}) };
  const entry = join(root, 'bench/node_modules/mcp-remote/dist/proxy.js');
  return () => new StdioPeer(process.execPath, [entry, url, '--allow-http', '--transport', 'http-only', '--silent',
    '--header', `Authorization: Bearer ${token}`], env, () => rmSync(home, { recursive: true, force: true }));
}

// One POST with its whole answer read; resolves with { status, headers, body }.
export function post(url, message, { headers = {}, agent = false, token, ca } = {}) {
  const body = typeof message === 'string' ? message : JSON.stringify(message);
  const secure = url.startsWith('https:');
  return new Promise((resolve, reject) => {
    const request = (secure ? https : http).request(url, {
      method: 'POST',
      agent,
      ...(secure && ca ? { ca } : {}),
      headers: {
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
        'Content-Length': Buffer.byteLength(body),
        ...headers,
      },
    }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString('utf8') }));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body);
  });
}

// The one JSON-RPC message of a POST's answer, whether a JSON body or an event stream.
export function messageOf(body) {
  if (body.startsWith('{')) return JSON.parse(body);
  for (const line of body.split('\n')) {
    if (line.startsWith('data: ')) {
      const message = JSON.parse(line.slice(6));
      if ('result' in message || 'error' in message) return message;
    }
  }
  throw new Error(`no reply in ${body.slice(0, 200)}`);
}

// A direct client with a session of its own: `agent` false for a fresh
// connection per request, an http.Agent to keep one alive.
export async function startDirect(url, { token, agent = false, ca } = {}) {
  const init = await post(url, initialize(0), { agent, token, ca });
  const headers = { 'Mcp-Session-Id': init.headers['mcp-session-id'], 'MCP-Protocol-Version': protocolVersion };
  await post(url, initialized, { headers, agent, token, ca });
  return {
    async request(message) {
      const { body } = await post(url, message, { headers, agent, token, ca });
      return messageOf(body);
    },
    async burst(messages) {
      return Promise.all(messages.map((m) => this.request(m)));
    },
  };
}
