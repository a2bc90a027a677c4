// Shared helpers for the end-to-end suites: a fresh HOME per run, the server
// registry and token records written the way the program reads them, and the
// real executable driven over its standard streams.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const BRIDGE = process.env.QUORVEL_BRIDGE;
if (!BRIDGE) throw new Error('QUORVEL_BRIDGE must name the built quorvel-bridge executable');

// A fresh HOME directory, removed when the test ends (pass the test context).
export function makeHome(t) {
  const home = mkdtempSync(join(tmpdir(), 'quorvel-e2e-'));
  t?.after(() => rmSync(home, { recursive: true, force: true }));
  return home;
}

export function dataDir(home) {
  return join(home, 'Library', 'Application Support', 'Quorvel');
}

// Writes servers.json: an object is written as JSON, a string or Buffer as is.
export function writeServers(home, content) {
  const dir = dataDir(home);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, 'servers.json');
  writeFileSync(path, typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content));
  return path;
}

// A registry with one server per entry of `urls` ({ id: url }).
export function registerServers(home, urls) {
  const servers = {};
  for (const [id, url] of Object.entries(urls)) servers[id] = { url };
  return writeServers(home, { servers });
}

// Stores a token record in the legacy file, the way the credential store
// keeps it when no keychain is reachable. A client secret (with its method)
// and an issuer are kept where the bridge writes them.
export function writeTokenRecord(home, id, record) {
  const dir = join(dataDir(home), 'auth');
  mkdirSync(dir, { recursive: true });
  const secret = record.client_secret === undefined ? {}
    : { client_secret: record.client_secret, token_endpoint_auth_method: record.token_endpoint_auth_method };
  const text = JSON.stringify({
    access_token: record.access_token,
    refresh_token: record.refresh_token ?? null,
    expires_at: record.expires_at ?? null,
    token_endpoint: record.token_endpoint ?? 'http://127.0.0.1:9/token',
    client_id: record.client_id ?? 'test-client',
    ...secret,
    resource: record.resource ?? '',
    ...(record.issuer === undefined ? {} : { issuer: record.issuer }),
  });
  writeFileSync(join(dir, `${id}.json`), text, { mode: 0o600 });
}

// Environment for a bridge run: HOME set, no keychain (so the file store
// serves), no proxy variables unless the test adds them. Linux's keychain is
// out without a D-Bus session; macOS's needs none, and QUORVEL_NO_KEYCHAIN
// keeps the suites away from the login keychain of the machine they run on.
const noKeychain = process.platform === 'darwin' ? { QUORVEL_NO_KEYCHAIN: '1' } : {};
export function bridgeEnv(home, extra = {}) {
  const env = { PATH: process.env.PATH, HOME: home, ...noKeychain, ...extra };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[name] !== undefined && env[name] === undefined) env[name] = process.env[name];
  }
  return env;
}

// Runs the bridge to completion with `input` on stdin (closed afterwards).
export function runBridge(args, { home, input = '', env = {}, timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BRIDGE, args, { env: bridgeEnv(home, env), stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`bridge ${args.join(' ')} did not finish within ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8'), stdoutBytes: Buffer.concat(out) });
    });
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  });
}

// Splits text into its lines (a trailing newline ends the last line).
export function lines(text) {
  const parts = text.split('\n');
  if (parts.at(-1) === '') parts.pop();
  return parts;
}

// A running bridge whose stdin stays open: send lines, await output lines.
export class LiveBridge {
  constructor(args, { home, env = {} } = {}) {
    this.child = spawn(BRIDGE, args, { env: bridgeEnv(home, env), stdio: ['pipe', 'pipe', 'pipe'] });
    this.stdoutLines = new LineQueue(this.child.stdout);
    this.stderrLines = new LineQueue(this.child.stderr);
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => this.child.on('close', (code, signal) => resolve({ code, signal })));
  }

  send(line) {
    this.child.stdin.write(line.endsWith('\n') ? line : `${line}\n`);
  }

  // Closes stdin and waits for the exit status.
  async close() {
    this.child.stdin.end();
    return this.exited;
  }

  kill() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

// Lines of a readable stream, awaited one at a time with a deadline.
export class LineQueue {
  constructor(stream) {
    this.ready = [];
    this.waiters = [];
    this.ended = false;
    // Pieces of the unfinished line are kept apart and joined once its line
    // feed arrives, so a line of many megabytes costs no repeated copying.
    this.pieces = [];
    stream.on('data', (chunk) => {
      let start = 0;
      let index;
      while ((index = chunk.indexOf(10, start)) >= 0) {
        this.pieces.push(chunk.subarray(start, index));
        this.push(Buffer.concat(this.pieces).toString('utf8'));
        this.pieces = [];
        start = index + 1;
      }
      if (start < chunk.length) this.pieces.push(chunk.subarray(start));
    });
    stream.on('end', () => {
      this.ended = true;
      for (const w of this.waiters.splice(0)) w.reject(new Error('stream ended'));
    });
  }

  push(line) {
    const waiter = this.waiters.shift();
    if (waiter) waiter.resolve(line);
    else this.ready.push(line);
  }

  next(timeoutMs = 30000) {
    if (this.ready.length > 0) return Promise.resolve(this.ready.shift());
    if (this.ended) return Promise.reject(new Error('stream ended'));
    return new Promise((resolve, reject) => {
      const waiter = {
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no line within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  async take(count, timeoutMs = 30000) {
    const result = [];
    for (let i = 0; i < count; i += 1) result.push(await this.next(timeoutMs));
    return result;
  }
}

// A fresh HOME for one test, with everything a bridge run there needs: a
// registry naming server `id` at `url` (plus any `servers` given as { id: url }),
// the `auth` directory, and, when `token` is given, a stored token record for
// `id` (an access token, or the record's fields; its resource defaults to
// `url`). `recordFile` is where the file store keeps that record, and `env()`
// the clean environment of a bridge run there (see bridgeEnv).
export function serverHome(t, { id = 'demo', url = 'http://127.0.0.1:9/mcp', token, servers = {} } = {}) {
  const home = makeHome(t);
  registerServers(home, { [id]: url, ...servers });
  const authDir = join(dataDir(home), 'auth');
  mkdirSync(authDir, { recursive: true });
  if (token !== undefined) {
    writeTokenRecord(home, id, typeof token === 'string' ? { access_token: token, resource: url } : { resource: url, ...token });
  }
  return { home, id, url, recordFile: join(authDir, `${id}.json`), env: (extra = {}) => bridgeEnv(home, extra) };
}

// serverHome for `serverId` at an address where nothing listens, without a record.
export function homeWithServer(t, serverId) {
  return serverHome(t, { id: serverId });
}
