// A bare TCP server that speaks just enough HTTP/1.1 to record each request
// and let the test write the response byte for byte: header values node:http
// refuses to send (control characters, bytes above 0x7F) and bodies written in
// chosen pieces. One request per connection, as the program never reuses one.
import net from 'node:net';
import { setTimeout as delay } from 'node:timers/promises';
import { listenOnLoopback } from '../peers/listening.mjs';

function headerValue(headers, name) {
  const found = headers.find(([n]) => n.toLowerCase() === name);
  return found ? found[1] : undefined;
}

// `handler(record, socket)` answers; `record` holds method, target, headers
// ([name, value] pairs in the order sent), header(name), body, and `closed`,
// a promise settled when the client has closed its end of the connection.
export async function startTcpServer(t, handler) {
  const requests = [];
  const server = net.createServer((socket) => {
    socket.setNoDelay(true);
    socket.on('error', () => {});
    const closed = new Promise((resolve) => {
      socket.on('end', resolve);
      socket.on('close', resolve);
    });
    let buffer = Buffer.alloc(0);
    let handled = false;
    let continued = false;
    socket.on('data', (chunk) => {
      if (handled) return;
      buffer = Buffer.concat([buffer, chunk]);
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      const [requestLine, ...lines] = buffer.subarray(0, end).toString('latin1').split('\r\n');
      const headers = lines.map((line) => {
        const colon = line.indexOf(':');
        return [line.slice(0, colon), line.slice(colon + 1).trim()];
      });
      const length = Number(headerValue(headers, 'content-length') ?? 0);
      if (buffer.length < end + 4 + length) {
        if (!continued && /100-continue/i.test(headerValue(headers, 'expect') ?? '')) {
          continued = true;
          socket.write('HTTP/1.1 100 Continue\r\n\r\n');
        }
        return;
      }
      handled = true;
      const [method, target] = requestLine.split(' ');
      const record = {
        method,
        target,
        headers,
        header: (name) => headerValue(headers, name.toLowerCase()),
        body: buffer.subarray(end + 4, end + 4 + length).toString('utf8'),
        closed,
      };
      requests.push(record);
      handler(record, socket);
    });
  });
  const { port, stop } = await listenOnLoopback(server);
  t?.after(stop);
  return { server, port, url: `http://127.0.0.1:${port}/mcp`, requests, stop };
}

// The head of a response whose body runs until the connection closes.
export function responseHead(status, headers = {}) {
  let head = `HTTP/1.1 ${status} X\r\n`;
  for (const [name, value] of Object.entries(headers)) head += `${name}: ${value}\r\n`;
  return Buffer.from(`${head}Connection: close\r\n\r\n`, 'latin1');
}

// Writes `pieces` one by one with a pause between them, so that each arrives
// in a read of its own; then ends the connection unless `keepOpen`.
export async function writePieces(socket, pieces, { pauseMs = 30, keepOpen = false } = {}) {
  for (const [index, piece] of pieces.entries()) {
    if (index > 0) await delay(pauseMs);
    if (socket.destroyed) return;
    socket.write(piece);
  }
  if (!keepOpen) socket.end();
}
