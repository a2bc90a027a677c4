// The servers every benchmark talks to, each in a child process of its own so
// that no client shares its event loop: the end-to-end suites' SDK server
// (bearer token checked; event-stream or JSON replies), the SDK project's
// "everything" server, and a TLS front for the https figures.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// The first line of `child`'s `stream` that matches `pattern`.
function firstMatch(child, stream, pattern, what, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${timeoutMs} ms`)), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code ?? signal}) before it listened; is scripts/setup done?`));
    });
    const lines = createInterface({ input: stream });
    lines.on('line', (line) => {
      const match = pattern.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
  });
}

function stopper(child) {
  return () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  };
}

// The accept queue of every server here: deep enough that a burst of a
// thousand connections is never dropped (a dropped one waits a 1 s
// retransmission), as far as the system's somaxconn allows.
export const backlog = 4096;

// The SDK server; resolves with { url, pid, stop }.
export async function startSdkServer(root, { token, json }) {
  const child = spawn(process.execPath, [join(root, 'tests/e2e/peers/sdk_server.mjs'), '--token', token,
    '--backlog', String(backlog), ...(json ? ['--json'] : [])], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [, url] = await firstMatch(child, child.stdout, /^listening (\S+)$/, 'SDK server');
  return { url, pid: child.pid, stop: stopper(child) };
}

// The "everything" server in its Streamable HTTP mode, kept on 127.0.0.1.
export async function startEverythingServer(root) {
  const e2e = join(root, 'tests/e2e');
  const child = spawn(process.execPath, [
    '--import', new URL(`file://${join(e2e, 'peers/loopback_listen.mjs')}`).href,
    join(e2e, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js'), 'streamableHttp',
  ], { env: { PATH: process.env.PATH, PORT: '0' }, stdio: ['ignore', 'ignore', 'pipe'] });
  const [, port] = await firstMatch(child, child.stderr, /^loopback-port (\d+)$/, 'everything server');
  child.stderr.resume();
  return { url: `http://127.0.0.1:${port}/mcp`, pid: child.pid, stop: stopper(child) };
}

// TLS in front of an http server (bench/peers/tls_front.mjs): resolves with
// the https URL, named "localhost" as the certificate is, and `handshakes`,
// the count of full and resumed handshakes so far.
export async function startTlsFront(root, targetUrl, { certFile, keyFile }) {
  const target = new URL(targetUrl);
  const child = spawn(process.execPath, [join(root, 'bench/peers/tls_front.mjs'), target.port, certFile, keyFile], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const handshakes = { full: 0, resumed: 0 };
  createInterface({ input: child.stdout }).on('line', (line) => {
    const match = /^handshake (full|resumed)$/.exec(line);
    if (match) handshakes[match[1]] += 1;
  });
  const [, port] = await firstMatch(child, child.stdout, /^listening (\d+)$/, 'TLS front');
  return { url: `https://localhost:${port}${target.pathname}`, pid: child.pid, stop: stopper(child), handshakes };
}
