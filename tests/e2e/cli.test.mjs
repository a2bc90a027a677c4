// The command grammar, the server registry's messages and `status` on the
// real executable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { makeHome, registerServers, runBridge, writeServers, dataDir } from './lib/bridge.mjs';

const USAGE = 'quorvel-bridge: usage: quorvel-bridge [login|logout|status] <server-id>\n';

test('usage errors print the usage line and exit 1', async (t) => {
  const home = makeHome(t);
  registerServers(home, { demo: 'http://127.0.0.1:9/mcp', status: 'http://127.0.0.1:9/mcp' });
  const cases = [[], ['Status', 'demo'], ['LOGIN', 'demo'], ['serve', 'demo'], ['status', 'demo', 'extra'], ['a', 'b', 'c']];
  for (const args of cases) {
    const result = await runBridge(args, { home });
    assert.equal(result.code, 1, `exit for ${JSON.stringify(args)}`);
    assert.equal(result.stderr, USAGE, `stderr for ${JSON.stringify(args)}`);
    assert.equal(result.stdout, '', `stdout for ${JSON.stringify(args)}`);
  }
});

test('a single command word is a server id to serve', async (t) => {
  const home = makeHome(t);
  const path = registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  for (const word of ['login', 'logout', 'status']) {
    const result = await runBridge([word], { home, input: '{"jsonrpc":"2.0","id":1,"method":"ping"}\n' });
    assert.equal(result.code, 1);
    assert.equal(result.stderr, `quorvel-bridge: unknown server id \`${word}\` in ${path}\n`);
    assert.equal(result.stdout, '');
  }
});

test('an unknown id fails every operation before any other work', async (t) => {
  const home = makeHome(t);
  const path = registerServers(home, { demo: 'http://127.0.0.1:9/mcp', '': 'http://127.0.0.1:9/empty' });
  for (const args of [['Demo'], ['status', 'demo '], ['login', 'nope'], ['logout', 'nope']]) {
    const result = await runBridge(args, { home });
    assert.equal(result.code, 1);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, `quorvel-bridge: unknown server id \`${args.at(-1)}\` in ${path}\n`);
  }
});

test('status answers one compact line for a known id, the empty id included', async (t) => {
  const home = makeHome(t);
  registerServers(home, { demo: 'http://127.0.0.1:9/mcp', '': 'http://127.0.0.1:9/empty' });
  for (const id of ['demo', '']) {
    const result = await runBridge(['status', id], { home });
    assert.equal(result.code, 0);
    assert.equal(result.stdout, '{"authorized":false}\n');
    assert.equal(result.stderr, '');
  }
});

test('the registry is looked for relative to the working directory without HOME', async (t) => {
  const result = await runBridge(['status', 'demo'], { home: '' });
  assert.equal(result.code, 1);
  assert.equal(result.stderr, 'quorvel-bridge: cannot read Library/Application Support/Quorvel/servers.json: No such file or directory\n');
});

test('registry failures name the file and the problem', async (t) => {
  const home = makeHome(t);
  const path = join(dataDir(home), 'servers.json');
  const cases = [
    { content: null, message: `cannot read ${path}: No such file or directory` },
    { content: Buffer.from([0x7b, 0xff, 0x7d]), message: `cannot read ${path}: stream did not contain valid UTF-8` },
    { content: '{"other":1}', message: `cannot parse ${path}: missing field \`servers\` at line 1 column 11` },
    { content: '{"servers":{}, "servers":{}}', message: `cannot parse ${path}: duplicate field \`servers\` at line 1 column 24` },
    { content: '{"servers":{"demo":{"name":"x"}}}', message: `cannot parse ${path}: missing field \`url\` at line 1 column 31` },
    { content: '{"servers":{"demo":{"url":"a","url":"b"}}}', message: `cannot parse ${path}: duplicate field \`url\` at line 1 column 35` },
    { content: '"text"', message: `cannot parse ${path}: invalid type: string "text", expected struct ServersConfig at line 1 column 6` },
    { content: '{"servers":7}', message: `cannot parse ${path}: invalid type: integer \`7\`, expected a map at line 1 column 12` },
    { content: '{"servers":{"demo":true}}', message: `cannot parse ${path}: invalid type: boolean \`true\`, expected struct ServerEntry at line 1 column 23` },
    { content: '[]', message: `cannot parse ${path}: invalid length 0, expected struct ServersConfig with 1 element at line 1 column 2` },
    { content: '{"servers":{"demo":[]}}', message: `cannot parse ${path}: invalid length 0, expected struct ServerEntry with 1 element at line 1 column 21` },
    { content: '{"servers":{}}\n{}', message: `cannot parse ${path}: syntax error while parsing value - unexpected '{'; expected end of input at line 2 column 1` },
    { content: '{"servers":{"demo":{"url":5}}}', message: `cannot parse ${path}: invalid type: integer \`5\`, expected a string at line 1 column 27` },
    { content: `{"x":${'['.repeat(200)}${']'.repeat(200)}}`, message: `cannot parse ${path}: recursion limit exceeded at line 1 column 132` },
  ];
  for (const c of cases) {
    if (c.content !== null) writeServers(home, c.content);
    const result = await runBridge(['status', 'demo'], { home });
    assert.equal(result.code, 1, `exit for ${c.content}`);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, `quorvel-bridge: ${c.message}\n`);
  }
});

test('accepted registry forms resolve, and a later duplicate id wins', async (t) => {
  const home = makeHome(t);
  const cases = [
    '{"servers":{"demo":{"url":"http://a"}}}',
    '[{"demo":["http://a"]}]',
    '{"servers":{"demo":{"url":"http://old"},"demo":{"url":"http://a","name":"Demo","extra":[1,{"x":null}]}},"version":3}',
    '  \n{"servers":{"demo":{"url":""}}}\n\t ',
    `{"servers":{"demo":{"url":"http://a"}},"deep":${'['.repeat(126)}${']'.repeat(126)}}`,
  ];
  for (const content of cases) {
    writeServers(home, content);
    const result = await runBridge(['status', 'demo'], { home });
    assert.equal(result.code, 0, `${content}: ${result.stderr}`);
    assert.equal(result.stdout, '{"authorized":false}\n');
  }
  writeServers(home, '{"servers":{}}');
  const empty = await runBridge(['status', 'demo'], { home });
  assert.equal(empty.code, 1);
  assert.equal(empty.stderr, `quorvel-bridge: unknown server id \`demo\` in ${join(dataDir(home), 'servers.json')}\n`);
});

test('HOME ending in a slash gives no doubled separator', async (t) => {
  const home = makeHome(t);
  const result = await runBridge(['status', 'demo'], { home: `${home}/` });
  assert.equal(result.stderr, `quorvel-bridge: cannot read ${home}/Library/Application Support/Quorvel/servers.json: No such file or directory\n`);
});

test('a server id that is a path is refused by login and logout before any exchange', async (t) => {
  const { createServer } = await import('node:net');
  const { writeFileSync, readFileSync, mkdtempSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  let connections = 0;
  const server = createServer((socket) => { connections += 1; socket.destroy(); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const url = `http://127.0.0.1:${server.address().port}/mcp`;
  const home = makeHome(t);
  // A victim outside the auth directory shaped like a stale login lock.
  const outside = mkdtempSync(join(tmpdir(), 'quorvel-victim-'));
  const victim = join(outside, 'victim');
  writeFileSync(`${victim}.lock`, 'not a pid');
  const ids = [victim, '../../../../victim', '..'];
  registerServers(home, Object.fromEntries(ids.map((id) => [id, url])));
  for (const id of ids) {
    for (const command of ['login', 'logout']) {
      const result = await runBridge([command, id], { home });
      assert.equal(result.code, 1, `${command} ${id}`);
      assert.equal(result.stdout, '');
      assert.equal(result.stderr, `quorvel-bridge: server id \`${id}\` cannot be used as a file name\n`);
    }
  }
  assert.equal(connections, 0);
  assert.equal(readFileSync(`${victim}.lock`, 'utf8'), 'not a pid');
});

test('--help, -h and --version answer on standard output and exit 0, wherever they stand', async (t) => {
  const home = makeHome(t);
  registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  const { readFileSync } = await import('node:fs');
  const version = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8')
    .match(/project\(quorvel_bridge VERSION (\S+)/)[1];
  const help = await runBridge(['--help'], { home });
  assert.equal(help.code, 0);
  assert.equal(help.stderr, '');
  assert.ok(help.stdout.startsWith('usage: quorvel-bridge [login|logout|status] <server-id>\n'), help.stdout);
  for (const needle of ['login <server-id>', 'logout <server-id>', 'status <server-id>', '--version',
    '$HOME/Library/Application Support/Quorvel/', 'servers.json', 'QUORVEL_BRIDGE_LOG', 'README.md']) {
    assert.ok(help.stdout.includes(needle), `help names ${needle}`);
  }
  const cases = [
    [['-h'], help.stdout], [['status', '--help'], help.stdout], [['--help', 'x', 'y'], help.stdout],
    [['--version', '--help'], help.stdout], [['login', '-h'], help.stdout],
    [['--version'], `quorvel-bridge ${version}\n`], [['status', '--version'], `quorvel-bridge ${version}\n`],
  ];
  for (const [args, stdout] of cases) {
    // Even without a registry: nothing is looked up.
    const result = await runBridge(args, { home: makeHome(t) });
    assert.equal(result.code, 0, `${args}`);
    assert.equal(result.stdout, stdout, `${args}`);
    assert.equal(result.stderr, '', `${args}`);
  }
});

test('words that only look like options are still server ids', async (t) => {
  const home = makeHome(t);
  const path = registerServers(home, { demo: 'http://127.0.0.1:9/mcp' });
  for (const word of ['--HELP', '-help', '--versions', '-v', 'help', 'version']) {
    const result = await runBridge(['status', word], { home });
    assert.equal(result.code, 1);
    assert.equal(result.stderr, `quorvel-bridge: unknown server id \`${word}\` in ${path}\n`);
  }
});
