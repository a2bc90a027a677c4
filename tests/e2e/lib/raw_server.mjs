// A raw node:http server on 127.0.0.1 for exact statuses, headers and bodies.
// Each request is recorded (method, url, headers as sent, body as text and as
// bytes, and `closed`: settled once the connection it came on has closed) and
// answered by the test's handler.
import http from 'node:http';
import { listenOnLoopback } from '../peers/listening.mjs';

export async function startRawServer(t, handler) {
  const requests = [];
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
  const { port, stop } = await listenOnLoopback(server);
  t?.after(stop);
  return { server, port, url: `http://127.0.0.1:${port}/mcp`, requests, stop };
}
