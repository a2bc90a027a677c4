// What the program reads, read exactly: only JSON white space around a JSON
// value (no NUL byte, no byte-order mark), in a stdin line as in servers.json;
// and every diagnostic one line of valid UTF-8, whatever it quotes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BRIDGE, bridgeEnv, dataDir, makeHome, registerServers, runBridge, writeServers } from './lib/bridge.mjs';
import { startBridge } from './lib/relay_setup.mjs';
import { startTcpServer } from './lib/tcp_server.mjs';
import { waitFor } from './lib/wait.mjs';

const PREFIX = 'quorvel-bridge: ';

// True when `bytes` decode as UTF-8 without any replacement.
function isValidUtf8(bytes) {
  return Buffer.from(bytes.toString('utf8'), 'utf8').equals(bytes);
}

test('stdin lines: only JSON white space may surround the message', async (t) => {
  const upstream = await startTcpServer(t, (req, socket) => socket.end('HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n'));
  const cases = [
    { line: '{"id":4}\0xyz', error: 'syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 9' },
    { line: '{"id":4}\0', error: 'syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 9' },
    { line: '{"id":"a\0b"}', error: /^syntax error while parsing value - .* at line 1 column \d+$/ },
    { line: '\ufeff{"id":5}', error: 'syntax error while parsing value - a byte-order mark is not JSON white space at line 1 column 1' },
    { line: '{"id":6}\u00a0', error: /^syntax error while parsing value - .* at line 1 column 9$/ },
    { line: '\u2003{"id":7}', error: /^syntax error while parsing value - .* at line 1 column 1$/ },
  ];
  const bridge = startBridge(t, upstream.url);
  const head = `${PREFIX}dropping malformed message: `;
  for (const c of cases) {
    bridge.send(c.line);
    const err = await bridge.stderrLines.next();
    assert.ok(err.startsWith(head), err);
    if (typeof c.error === 'string') assert.equal(err.slice(head.length), c.error, JSON.stringify(c.line));
    else assert.match(err.slice(head.length), c.error, JSON.stringify(c.line));
  }
  // JSON white space itself is fine: space, tab, CR (before the line feed too).
  bridge.send(' \t{"jsonrpc":"2.0","method":"n"}\r \r\n');
  await waitFor(() => upstream.requests.length === 1, { what: 'the well-formed line forwarded' });
  assert.equal(upstream.requests[0].body, ' \t{"jsonrpc":"2.0","method":"n"}\r ');
  assert.equal(bridge.stdoutLines.ready.length, 0);
  assert.equal(bridge.stderrLines.ready.length, 0);
});

test('servers.json: NUL and byte-order mark refused, quoted strings escaped, excerpts whole', async (t) => {
  const cases = [
    { bytes: Buffer.from('{"servers":{"demo":{"url":"http://127.0.0.1:9/mcp"}}}\0'), description: 'syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 54' },
    { bytes: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('{"servers":{}}')]), description: 'syntax error while parsing value - a byte-order mark is not JSON white space at line 1 column 1' },
    { bytes: Buffer.from('{"servers":"line\\nbreak\\u0001\\"q\\""}'), description: 'invalid type: string "line\\nbreak\\u0001\\"q\\"", expected a map at line 1 column 35' },
    // The reader's excerpt of what it last read stops inside "é".
    { bytes: Buffer.from('{"servers":{}, "x": é}'), description: /^syntax error while parsing value - invalid literal; last read: '"x": \ufffd' at line 1 column \d+$/ },
  ];
  for (const c of cases) {
    const home = makeHome(t);
    const path = writeServers(home, c.bytes);
    const result = await runBridge(['status', 'demo'], { home });
    assert.equal(result.code, 1);
    assert.equal(result.stdout, '');
    const raw = Buffer.from(result.stderr, 'utf8');
    assert.ok(isValidUtf8(raw));
    assert.ok(result.stderr.endsWith('\n') && result.stderr.indexOf('\n') === result.stderr.length - 1, `one line: ${JSON.stringify(result.stderr)}`);
    const message = result.stderr.slice(0, -1);
    const head = `${PREFIX}cannot parse ${path}: `;
    assert.ok(message.startsWith(head), message);
    if (typeof c.description === 'string') assert.equal(message.slice(head.length), c.description);
    else assert.match(message.slice(head.length), c.description);
  }
});

// APFS, macOS's file system, refuses a name that is not UTF-8 (EILSEQ).
const namesAreUtf8Only = process.platform === 'darwin' && 'the file system takes UTF-8 names only';
test('a data directory that is not UTF-8 is shown with replacement characters', { skip: namesAreUtf8Only }, (t) => {
  const home = makeHome(t);
  // HOME ends in the byte 0xFF, which no UTF-8 text holds.
  const odd = Buffer.concat([Buffer.from(home), Buffer.from('/h'), Buffer.from([0xff])]);
  mkdirSync(Buffer.concat([odd, Buffer.from('/Library/Application Support/Quorvel')]), { recursive: true });
  const result = spawnSync('/bin/sh', ['-c', `HOME="$(printf '%s/h\\377' "$1")" exec "$0" status demo`, BRIDGE, home], {
    env: bridgeEnv(home),
    timeout: 60000,
  });
  assert.equal(result.status, 1);
  assert.equal(result.stdout.length, 0);
  assert.ok(isValidUtf8(result.stderr), result.stderr.toString('latin1'));
  assert.equal(
    result.stderr.toString('utf8'),
    `${PREFIX}cannot read ${home}/h\ufffd/Library/Application Support/Quorvel/servers.json: No such file or directory\n`,
  );
});

test('a server id holding a line break is reported on one line', async (t) => {
  const home = makeHome(t);
  const path = registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  const result = await runBridge(['status', 'two\nlines'], { home });
  assert.equal(result.code, 1);
  assert.equal(result.stderr, `${PREFIX}unknown server id \`two\\nlines\` in ${path}\n`);
});

// Written here so that the token record helpers stay in one place for the
// suites that need a record: a record file with a NUL after it is no record.
test('a token record with a NUL byte after it counts as no record', async (t) => {
  const home = makeHome(t);
  registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  const dir = join(dataDir(home), 'auth');
  mkdirSync(dir, { recursive: true });
  const record = '{"access_token":"a","refresh_token":null,"expires_at":null,"token_endpoint":"t","client_id":"c","resource":"r"}';
  writeFileSync(join(dir, 'demo.json'), record, { mode: 0o600 });
  assert.equal((await runBridge(['status', 'demo'], { home })).stdout, '{"authorized":true}\n');
  for (const bytes of [Buffer.from(`${record}\0`), Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(record)])]) {
    writeFileSync(join(dir, 'demo.json'), bytes, { mode: 0o600 });
    assert.equal((await runBridge(['status', 'demo'], { home })).stdout, '{"authorized":false}\n');
  }
});
