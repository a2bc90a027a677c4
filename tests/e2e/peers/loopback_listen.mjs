// Preloaded (node --import) into a server program that binds every interface
// on the port named by its environment: each TCP listen is kept to 127.0.0.1,
// and the port actually bound is reported on stderr as "loopback-port <n>", so
// the program can be started with port 0 and found without guessing.
import net from 'node:net';

const listen = net.Server.prototype.listen;

net.Server.prototype.listen = function listenOnLoopback(...args) {
  const first = args[0];
  if (typeof first === 'number' || (typeof first === 'string' && /^\d+$/.test(first))) {
    // listen(port[, host][, backlog][, callback]): drop a host the program gave.
    const rest = args.slice(1);
    if (typeof rest[0] === 'string') rest.shift();
    args = [Number(first), '127.0.0.1', ...rest];
  } else if (first !== null && typeof first === 'object' && !(first instanceof net.Server) && 'port' in first) {
    args = [{ ...first, host: '127.0.0.1' }, ...args.slice(1)];
  }
  this.once('listening', () => {
    const address = this.address();
    if (address && typeof address === 'object') process.stderr.write(`loopback-port ${address.port}\n`);
  });
  return listen.apply(this, args);
};
