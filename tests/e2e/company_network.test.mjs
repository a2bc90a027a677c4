// The "network" settings of servers.json, for company networks: a proxy
// (CONNECT for https, absolute form for http) for every request, hosts reached
// directly, the proxy from the environment on request, and a company CA
// trusted beside the compiled-in roots. Without the settings nothing changes:
// the server is reached directly and proxy variables are ignored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runBridge, serverHome, writeServers, dataDir } from './lib/bridge.mjs';
import { exchangeOnce } from './lib/one_exchange.mjs';
import { makeTestCa } from './lib/test_ca.mjs';
import { listenOnLoopback } from './peers/listening.mjs';
import { startConnectProxy } from './peers/connect_proxy.mjs';

const TOKEN = 'company-token';
const CALL = '{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}}\n';
const REPLY = '{"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"hi"}]}}\n';

// An MCP server that answers every POST with REPLY as JSON: over https with
// `tls` ({ key, cert }), else plain http. Records method, path and headers.
async function startServer(t, tls) {
  const requests = [];
  const handler = (req, res) => {
    req.resume();
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(REPLY);
    });
  };
  const server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, handler) : http.createServer(handler);
  const { port, stop } = await listenOnLoopback(server);
  t.after(stop);
  return { url: `${tls ? 'https' : 'http'}://127.0.0.1:${port}/mcp`, requests };
}

// A HOME registering `url` as "demo" with a stored token, and `network` (when
// given) as the registry's network settings.
function homeFor(t, url, network) {
  const h = serverHome(t, { url, token: TOKEN });
  if (network !== undefined) writeServers(h.home, { servers: { demo: { url } }, network });
  return h;
}

// One tools/call through a bridge serving "demo"; `stderrLines`: the lines
// of standard error to wait for (a failed request writes one).
function relay(h, env = {}, stderrLines = 0) {
  return exchangeOnce(['demo'], { home: h.home, env, line: CALL, stderrLines });
}

test('without network settings the server is reached directly, whatever the proxy variables say', async (t) => {
  const proxy = await startConnectProxy(t);
  const server = await startServer(t);
  const h = homeFor(t, server.url);
  const env = { http_proxy: proxy.url, HTTP_PROXY: proxy.url, https_proxy: proxy.url, ALL_PROXY: proxy.url };
  const result = await relay(h, env);
  assert.equal(result.stdout, REPLY, result.stderr);
  assert.equal(result.stderr, '');
  assert.equal(server.requests.length, 1);
  assert.deepEqual(proxy.records, []);
});

test('a configured proxy carries https through a CONNECT tunnel, trusting the company CA', async (t) => {
  const ca = makeTestCa(t);
  const proxy = await startConnectProxy(t);
  const server = await startServer(t, ca);
  const h = homeFor(t, server.url, { proxy: proxy.url, extra_ca_file: ca.caFile });
  const result = await relay(h);
  assert.equal(result.stdout, REPLY, result.stderr);
  assert.equal(result.stderr, '');
  const port = new URL(server.url).port;
  assert.deepEqual(proxy.records.map((r) => [r.method, r.target]), [['CONNECT', `127.0.0.1:${port}`]]);
  // The token travels inside the tunnel only: the proxy never sees it.
  assert.equal(proxy.records[0].headers.authorization, undefined);
  assert.equal(server.requests.length, 1);
  assert.equal(server.requests[0].headers.authorization, `Bearer ${TOKEN}`);
});

test('a configured proxy receives plain http requests in absolute form', async (t) => {
  const proxy = await startConnectProxy(t);
  const server = await startServer(t);
  const h = homeFor(t, server.url, { proxy: `${proxy.url}/` });
  const result = await relay(h);
  assert.equal(result.stdout, REPLY, result.stderr);
  assert.deepEqual(proxy.records.map((r) => [r.method, r.target]), [['POST', server.url]]);
  assert.equal(server.requests.length, 1);
});

test('hosts in no_proxy are reached directly', async (t) => {
  const proxy = await startConnectProxy(t);
  const server = await startServer(t);
  for (const noProxy of [['127.0.0.1'], ['example.com', '127.0.0.1'], ['*']]) {
    const h = homeFor(t, server.url, { proxy: proxy.url, no_proxy: noProxy });
    const result = await relay(h);
    assert.equal(result.stdout, REPLY, `${noProxy}: ${result.stderr}`);
  }
  assert.deepEqual(proxy.records, []);
  assert.equal(server.requests.length, 3);
});

test('proxy_from_environment takes the proxy from the usual variables', async (t) => {
  const ca = makeTestCa(t);
  const proxy = await startConnectProxy(t);
  const server = await startServer(t, ca);
  const h = homeFor(t, server.url, { proxy_from_environment: true, extra_ca_file: ca.caFile });
  const result = await relay(h, { https_proxy: proxy.url });
  assert.equal(result.stdout, REPLY, result.stderr);
  assert.deepEqual(proxy.records.map((r) => r.method), ['CONNECT']);
  // NO_PROXY is honoured too.
  const direct = await relay(h, { https_proxy: proxy.url, NO_PROXY: '127.0.0.1' });
  assert.equal(direct.stdout, REPLY, direct.stderr);
  assert.equal(proxy.records.length, 1);
});

test('a proxy that refuses the tunnel fails the request with the reason', async (t) => {
  const ca = makeTestCa(t);
  const proxy = await startConnectProxy(t, { refuse: 403 });
  const server = await startServer(t, ca);
  const h = homeFor(t, server.url, { proxy: proxy.url, extra_ca_file: ca.caFile });
  const result = await relay(h, {}, 1);
  const reply = JSON.parse(result.stdout);
  assert.equal(reply.id, 7);
  assert.equal(reply.error.code, -32000);
  assert.equal(reply.error.message, `quorvel-bridge: request failed: ${server.url}: connection: CONNECT tunnel failed, response 403`);
  assert.equal(result.stderr, `${reply.error.message}\n`);
  assert.equal(server.requests.length, 0);
});

test('a server whose certificate comes from an unknown CA is refused unless extra_ca_file names it', async (t) => {
  const ca = makeTestCa(t);
  const server = await startServer(t, ca);
  const refused = await relay(homeFor(t, server.url), {}, 1);
  const reply = JSON.parse(refused.stdout);
  assert.match(reply.error.message, new RegExp(`^quorvel-bridge: request failed: ${server.url}: tls: `));
  // Another CA's file does not help: only the certificates it holds are added.
  const other = makeTestCa(t, 'another company CA');
  const stillRefused = await relay(homeFor(t, server.url, { extra_ca_file: other.caFile }), {}, 1);
  assert.match(JSON.parse(stillRefused.stdout).error.message, / tls: /);
  // A file holding the company CA among other certificates is accepted.
  const bundle = join(other.dir, 'bundle.pem');
  writeFileSync(bundle, other.caPem + ca.caPem);
  const trusted = await relay(homeFor(t, server.url, { extra_ca_file: bundle }));
  assert.equal(trusted.stdout, REPLY, trusted.stderr);
  assert.equal(server.requests.length, 1);
});

test('unusable network settings stop every command with a message naming the setting', async (t) => {
  const ca = makeTestCa(t);
  const empty = join(ca.dir, 'empty.pem');
  writeFileSync(empty, '');
  const notPem = join(ca.dir, 'key-only.pem');
  writeFileSync(notPem, ca.key);
  const cases = [
    [{ extra_ca_file: join(ca.dir, 'missing.pem') }, `network.extra_ca_file: cannot read ${join(ca.dir, 'missing.pem')}: No such file or directory`],
    [{ extra_ca_file: ca.dir }, `network.extra_ca_file: cannot read ${ca.dir}: not a regular file`],
    [{ extra_ca_file: empty }, `network.extra_ca_file: no certificate in ${empty}`],
    [{ extra_ca_file: notPem }, `network.extra_ca_file: no certificate in ${notPem}`],
    [{ extra_ca_file: 'ca.pem' }, 'network.extra_ca_file must be the absolute path of a PEM file'],
    [{ proxy: 'socks5://127.0.0.1:1080' }, 'network.proxy must be an http:// URL: http://host:port'],
    [{ proxy: 'http://' }, 'network.proxy must be an http:// URL: http://host:port'],
    [{ proxy: 'http://proxy:3128/path' }, 'network.proxy must be an http:// URL: http://host:port'],
    [{ proxy: 'http://proxy:3128', proxy_from_environment: true }, 'network.proxy and network.proxy_from_environment cannot both be set'],
    [{ proxy_from_environment: 'yes' }, 'network.proxy_from_environment must be true or false'],
    [{ no_proxy: 'localhost' }, 'network.no_proxy must be an array of host names'],
    [{ no_proxy: ['a,b'] }, 'network.no_proxy must be an array of host names'],
    [{ extra_ca_files: '/etc/ssl/x.pem' }, 'network has an unknown member "extra_ca_files"'],
    ['http://proxy:3128', 'network must be an object'],
  ];
  for (const [network, message] of cases) {
    const h = homeFor(t, 'http://127.0.0.1:9/mcp', network);
    for (const args of [['demo'], ['status', 'demo'], ['logout', 'demo']]) {
      const result = await runBridge(args, { home: h.home, input: CALL });
      assert.equal(result.stderr, `quorvel-bridge: ${message}\n`, `${JSON.stringify(network)} ${args}`);
      assert.equal(result.code, 1);
      assert.equal(result.stdout, '');
    }
  }
});

test('an unknown server id is still reported before the network settings are looked at', async (t) => {
  const h = homeFor(t, 'http://127.0.0.1:9/mcp', { proxy: 'not a url' });
  const result = await runBridge(['status', 'other'], { home: h.home });
  assert.equal(result.stderr, `quorvel-bridge: unknown server id \`other\` in ${join(dataDir(h.home), 'servers.json')}\n`);
});
