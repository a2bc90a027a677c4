// A raw node:http server on 127.0.0.1 for exact statuses, headers and bodies.
// Each request is recorded (method, url, headers as sent, body as text and as
// bytes, and `closed`: settled once the connection it came on has closed) and
// answered by the test's handler.
import http from 'node:http';

export async function startRawServer(t, handler) {
  const requests = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const chunks = [];
    const closed = new Promise((resolve) => req.socket.once('close', resolve));
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const record = {
        method: req.method,
        url: req.url,
        headers: req.headers,
        rawHeaders: req.rawHeaders,
        body: Buffer.concat(chunks).toString('utf8'),
        bodyBytes: Buffer.concat(chunks),
        closed,
      };
      requests.push(record);
      handler(record, res, req);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const stop = () => new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(() => resolve());
  });
  t?.after(stop);
  return { server, port, url: `http://127.0.0.1:${port}/mcp`, requests, stop };
}
