// Common pieces of the relay suites: a bridge serving one upstream URL with a
// stored token, the error reply it writes, and the headers a server received.
import { renameSync } from 'node:fs';
import { join } from 'node:path';
import { LiveBridge, dataDir, serverHome, writeTokenRecord } from './bridge.mjs';

// A bridge serving `url` as server "demo" with the stored access token (or
// token record) `token`.
export function startBridge(t, url, { token = 'tok' } = {}) {
  const { home } = serverHome(t, { url, token });
  const bridge = new LiveBridge(['demo'], { home });
  t.after(() => bridge.kill());
  bridge.home = home;
  return bridge;
}

// Replaces the stored token record in one step (written aside, then renamed),
// so that a bridge reading it meanwhile sees the old record or the new one.
export function replaceTokenRecord(home, id, record) {
  writeTokenRecord(home, `${id}.next`, record);
  const auth = join(dataDir(home), 'auth');
  renameSync(join(auth, `${id}.next.json`), join(auth, `${id}.json`));
}

// The error reply for a request whose id is written as `idText`.
export function errorReply(idText, message) {
  return `{"error":{"code":-32000,"message":${JSON.stringify(`quorvel-bridge: ${message}`)}},"id":${idText},"jsonrpc":"2.0"}`;
}

// [name, value] pairs of a request recorded by startRawServer, in the order sent.
export function headerPairs(record) {
  const pairs = [];
  for (let i = 0; i < record.rawHeaders.length; i += 2) pairs.push([record.rawHeaders[i], record.rawHeaders[i + 1]]);
  return pairs;
}

// The lower-case header names of a recorded request, sorted.
export function headerNames(record) {
  return headerPairs(record).map(([name]) => name.toLowerCase()).sort();
}
