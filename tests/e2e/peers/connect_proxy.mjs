// An HTTP proxy of our own on 127.0.0.1 that records what passes through it:
// CONNECT tunnels (the way https goes through a proxy) and plain requests in
// absolute form (the way http does). Each record holds the method, the
// target as the client named it and the request's headers; a tunnel's bytes
// are carried both ways unread.
import http from 'node:http';
import net from 'node:net';
import { listenOnLoopback } from './listening.mjs';

// `refuse`: answer every CONNECT with this status instead of opening the tunnel.
export async function startConnectProxy(t, { refuse } = {}) {
  const records = [];
  const server = http.createServer((req, res) => {
    records.push({ method: req.method, target: req.url, headers: req.headers });
    let target;
    try {
      target = new URL(req.url);
    } catch {
      res.writeHead(400).end('absolute-form request expected');
      return;
    }
    const headers = { ...req.headers };
    delete headers['proxy-connection'];
    const upstream = http.request({
      host: target.hostname, port: target.port, method: req.method, path: `${target.pathname}${target.search}`, headers,
    }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  server.on('connect', (req, socket, head) => {
    records.push({ method: 'CONNECT', target: req.url, headers: req.headers });
    if (refuse) {
      socket.end(`HTTP/1.1 ${refuse} Refused\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    const [host, port] = req.url.split(':');
    const upstream = net.connect(Number(port), host, () => {
      socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
      if (head.length > 0) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
  });
  const { port, stop } = await listenOnLoopback(server);
  t?.after(stop);
  return { port, url: `http://127.0.0.1:${port}`, records, stop };
}
