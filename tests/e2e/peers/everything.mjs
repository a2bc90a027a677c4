// The SDK project's "everything" example server in its Streamable HTTP mode,
// run as a child process. It takes the transport as its first argument and the
// port from PORT; the loopback preload keeps it on 127.0.0.1 and tells us the
// port it got.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const entry = fileURLToPath(new URL('../node_modules/@modelcontextprotocol/server-everything/dist/index.js', import.meta.url));
const preload = new URL('./loopback_listen.mjs', import.meta.url).href;

// Starts the server; resolves with its /mcp URL once it listens. Stopped when
// the test ends.
export function startEverythingServer(t, { timeoutMs = 60000 } = {}) {
  const child = spawn(process.execPath, ['--import', preload, entry, 'streamableHttp'], {
    env: { PATH: process.env.PATH, PORT: '0' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  return new Promise((resolve, reject) => {
    let stderr = '';
    const timer = setTimeout(() => reject(new Error(`everything server did not listen within ${timeoutMs} ms: ${stderr}`)), timeoutMs);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const match = /^loopback-port (\d+)$/m.exec(stderr);
      if (match) {
        clearTimeout(timer);
        resolve({ url: `http://127.0.0.1:${match[1]}/mcp`, child });
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`everything server exited (${code ?? signal}): ${stderr}`));
    });
  });
}
