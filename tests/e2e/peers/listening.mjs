// What every test server shares: listening on 127.0.0.1 (port 0: a free one)
// and stopping for good, open connections included, so that a test never
// waits on a keep-alive connection its client left open.

// Starts `server` (a node:http or node:net server) listening and returns its
// `port` and `stop()`, which destroys every open connection and resolves once
// the server is closed. `backlog`: the accept queue (Node's default, 511,
// unless given; the benchmark's bursts need more).
export async function listenOnLoopback(server, port = 0, { backlog } = {}) {
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) =>
    server.listen({ port, host: '127.0.0.1', ...(backlog ? { backlog } : {}) }, resolve));
  const stop = () => new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(() => resolve());
  });
  return { port: server.address().port, stop };
}
