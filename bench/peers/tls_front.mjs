// TLS in front of a local http server, as a child process of the benchmark:
//   node tls_front.mjs <target port> <cert file> <key file>
// prints "listening <port>", pipes each decrypted connection to the target,
// and prints "handshake resumed" or "handshake full" for each connection.
// Listens with an accept queue of 4096, so that bursts are not dropped.
import net from 'node:net';
import tls from 'node:tls';
import { readFileSync } from 'node:fs';

const [targetPort, certFile, keyFile] = process.argv.slice(2);
const server = tls.createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (socket) => {
  process.stdout.write(`handshake ${socket.isSessionReused() ? 'resumed' : 'full'}\n`);
  const upstream = net.connect(Number(targetPort), '127.0.0.1');
  socket.setNoDelay(true);
  upstream.setNoDelay(true);
  socket.pipe(upstream).pipe(socket);
  const drop = () => {
    socket.destroy();
    upstream.destroy();
  };
  for (const end of [socket, upstream]) {
    end.on('error', drop);
    end.on('close', drop);
  }
});
server.listen({ port: 0, host: '127.0.0.1', backlog: 4096 }, () => process.stdout.write(`listening ${server.address().port}\n`));
process.on('SIGTERM', () => process.exit(0));
