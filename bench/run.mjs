#!/usr/bin/env node
// Every benchmark of quorvel-bridge in one run, printed as a Markdown table.
// Each figure is measured side by side, against the same local servers, for
// the bridge, a direct client (a fresh connection per request: the limit; a
// kept-alive connection for reference) and mcp-remote, another stdio-to-HTTP
// MCP proxy given the same bearer token. Figures only: nothing passes or fails.
//
//   node bench/run.mjs --build build/release [--out file.md] [--quick]
//                      [--bridge path] [--only spawn,sequential,burst,large,everything,https,instructions,tokens]
//
// scripts/bench builds what it needs and runs this.
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';
import https from 'node:https';
import { startEverythingServer, startSdkServer, startTlsFront } from './lib/peers.mjs';
import {
  StdioPeer, callTool, initialize, initialized, post, prepareBridge, prepareMcpRemote, startBridge, startDirect,
  startMcpRemote,
} from './lib/clients.mjs';
import { cpuMs, listenDrops, memory, threadCpuMs, threadSampler } from './lib/proc.mjs';
import { cell, markdownTable, ratio, summarize } from './lib/stats.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const quick = args.includes('--quick');
// --no-peer leaves mcp-remote out (quicker, for comparing builds of the bridge).
const proxies = args.includes('--no-peer') ? ['bridge'] : ['bridge', 'peer'];
const build = resolve(option('--build', join(root, 'build/release')));
const out = option('--out', join(build, 'bench/results.md'));
const bridge = resolve(option('--bridge', join(build, 'quorvel-bridge')));
const bridgeTestCa = resolve(option('--bridge-test-ca', join(build, 'bench/quorvel-bridge-test-ca')));
const only = option('--only', 'spawn,sequential,burst,large,everything,https,instructions,tokens').split(',');
const tlsDir = join(build, 'bench/tls');
// The floor relay (bench/stdio_floor.cpp): what a stdio relay costs at least here.
const floorRelay = join(build, 'bench/stdio_floor');
const floorBuilt = existsSync(floorRelay);
const token = 'bench-token';

const counts = {
  spawns: quick ? 3 : 10,
  sequential: quick ? 100 : 1000,
  everything: quick ? 50 : 200,
  burst: quick ? 200 : 1000,
  burstRepeats: quick ? 1 : 3,
  https: quick ? 100 : 500,
  largeRepeats: quick ? 1 : 3,
};

const MiB = 1024 * 1024;
const valgrindWorks = (() => {
  try {
    execFileSync('valgrind', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
const perfWorks = (() => {
  try {
    execFileSync('perf', ['stat', '-x', ',', '-e', 'task-clock,page-faults', 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
const rows = [];
const notes = [];
const log = (text) => process.stderr.write(`bench: ${text}\n`);
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const settle = (delayMs) => new Promise((r) => setTimeout(r, delayMs));

// A row: the figure, then bridge, direct fresh, direct kept-alive,
// mcp-remote and floor relay summaries, three ratios and the target.
function row(figure, unit, ways, target, { p99 = false } = {}) {
  rows.push([
    `${figure} (${unit})`,
    cell(ways.bridge, { p99 }),
    cell(ways.direct, { p99 }),
    cell(ways.keepAlive, { p99 }),
    cell(ways.peer, { p99 }),
    cell(ways.floor, { p99 }),
    ratio(ways.bridge, ways.direct),
    ratio(ways.bridge, ways.peer),
    ratio(ways.floor, ways.direct),
    target,
  ]);
}

// The floor relay on `url`, over plain http only (null otherwise).
function startFloor(url) {
  if (!floorBuilt || !url.startsWith('http:')) return null;
  return new StdioPeer(floorRelay, [url, token], { PATH: process.env.PATH });
}

function expectAnswer(reply, what) {
  if (!reply || reply.error || !reply.result) throw new Error(`${what}: unexpected reply ${JSON.stringify(reply)?.slice(0, 300)}`);
  return reply;
}

// --- spawn -> initialize reply, and idle RSS after it
async function spawnToInitialize(server, label, { bridgePath = bridge, ca } = {}) {
  const times = { bridge: [], direct: [], peer: [], floor: [] };
  const idle = { bridge: [], peer: [] };
  const caText = ca ? readFileSync(ca) : undefined;
  for (let i = 0; i < counts.spawns; i += 1) {
    let start = process.hrtime.bigint();
    const direct = await post(server.url, initialize(0), { token, ca: caText });
    times.direct.push(ms(start));
    if (direct.status !== 200) throw new Error(`direct initialize: status ${direct.status}`);
    const launchers = {
      bridge: () => prepareBridge(bridgePath, server.url, token),
      peer: () => prepareMcpRemote(root, server.url, token, ca),
    };
    for (const [name, prepare] of proxies.map((n) => [n, launchers[n]])) {
      const launch = prepare();
      start = process.hrtime.bigint();
      const peer = launch();
      expectAnswer(await peer.request(initialize(1)), `${name} initialize`);
      times[name].push(ms(start));
      peer.send(initialized);
      await settle(300);
      idle[name].push(memory(peer.pid).rss);
      await peer.stop();
    }
    start = process.hrtime.bigint();
    const floor = startFloor(server.url);
    if (floor) {
      expectAnswer(await floor.request(initialize(1)), 'floor relay initialize');
      times.floor.push(ms(start));
      await floor.stop();
    }
  }
  row(`spawn → initialize reply, ${label}`, 'ms', {
    bridge: summarize(times.bridge), direct: summarize(times.direct), peer: summarize(times.peer),
    floor: summarize(times.floor),
  }, label.includes('https') ? '≤ http + 2 ms' : '≤ 2.5× direct');
  if (perfWorks) {
    // The bridge's own CPU time and page faults for the same exchange, whole
    // process, start to exit right after the reply: steadier than wall time.
    const cpu = [];
    const faults = [];
    const perfFile = join(tmpdir(), `quorvel-bench-perf-${process.pid}.csv`);
    for (let i = 0; i < counts.spawns; i += 1) {
      const peer = startBridge(bridgePath, server.url, token, { perfFile });
      expectAnswer(await peer.request(initialize(1)), 'bridge initialize');
      await peer.stop();
      const text = readFileSync(perfFile, 'utf8');
      cpu.push(Number(/^([\d.]+),msec,task-clock/m.exec(text)?.[1]));
      faults.push(Number(/^(\d+),,page-faults/m.exec(text)?.[1]));
    }
    rmSync(perfFile, { force: true });
    row(`bridge CPU, start → initialize reply → exit, ${label}`, 'ms', { bridge: summarize(cpu) }, '');
    row(`bridge page faults, start → initialize reply → exit, ${label}`, 'count', { bridge: summarize(faults) }, '');
  }
  return { times, idle };
}

// --- sequential round trips, and CPU per message of the proxies
async function sequential(server, label, count, tool, { bridgePath = bridge, ca } = {}) {
  const caText = ca ? readFileSync(ca) : undefined;
  const ways = { bridge: startBridge(bridgePath, server.url, token) };
  if (proxies.includes('peer')) ways.peer = startMcpRemote(root, server.url, token, ca);
  const floor = startFloor(server.url);
  if (floor) ways.floor = floor;
  const relays = floor ? [...proxies, 'floor'] : proxies;
  for (const name of relays) {
    expectAnswer(await ways[name].request(initialize(0)), `${name} initialize`);
    ways[name].send(initialized);
  }
  ways.direct = await startDirect(server.url, { token, ca: caText });
  const keptAgent = new (server.url.startsWith('https:') ? https : http).Agent({ keepAlive: true, maxSockets: 1 });
  ways.keepAlive = await startDirect(server.url, { token, agent: keptAgent, ca: caText });
  const times = Object.fromEntries(Object.keys(ways).map((n) => [n, []]));
  const warmup = Math.min(20, count);
  let id = 1;
  let cpuStart;
  let threadStart;
  for (let i = 0; i < warmup + count; i += 1) {
    if (i === warmup) {
      cpuStart = Object.fromEntries(proxies.map((n) => [n, cpuMs(ways[n].pid)]));
      threadStart = { bridge: threadCpuMs(ways.bridge.pid) };
      if (floor) threadStart.floor = threadCpuMs(floor.pid);
    }
    for (const [name, way] of Object.entries(ways)) {
      const start = process.hrtime.bigint();
      expectAnswer(await way.request(callTool(id, ...tool(id))), `${name} tools/call`);
      if (i >= warmup) times[name].push(ms(start));
      id += 1;
    }
  }
  const cpu = Object.fromEntries(proxies.map((n) => [n, (cpuMs(ways[n].pid) - cpuStart[n]) / count]));
  const threadCpu = (threadCpuMs(ways.bridge.pid) - threadStart.bridge) / count;
  const floorCpu = floor ? (threadCpuMs(floor.pid) - threadStart.floor) / count : undefined;
  for (const name of relays) await ways[name].stop();
  keptAgent.destroy();
  const summaries = Object.fromEntries(Object.entries(times).map(([n, t]) => [n, summarize(t)]));
  const secure = label.includes('https');
  row(`sequential tools/call round trip, ${label}, ${count}×`, 'ms', summaries, '≤ 1.05× direct', { p99: true });
  row(`proxy CPU per message, ${label}`, 'ms', { bridge: cpu.bridge, peer: cpu.peer }, secure ? '' : '≤ 0.25 ms');
  row(`bridge CPU per message by its threads' scheduler time, ${label}`, 'ms', { bridge: threadCpu, floor: floorCpu },
    secure ? '≤ 1.5× the OpenSSL floor client' : '≤ 0.25 ms');
}

// --- instructions per message, counted by callgrind: the bridge run with no
// message and with `count` sequential ones, the difference divided. Steady
// to a percent on a loaded machine, where times are not.
async function instructionsPerMessage(server, label, count, { bridgePath = bridge } = {}) {
  const logFile = join(tmpdir(), `quorvel-bench-callgrind-${process.pid}.log`);
  const collected = async (messages) => {
    const peer = startBridge(bridgePath, server.url, token, {
      wrap: ['valgrind', '--tool=callgrind', '--callgrind-out-file=/dev/null', `--log-file=${logFile}`],
    });
    expectAnswer(await peer.request(initialize(0)), 'bridge initialize');
    peer.send(initialized);
    for (let id = 1; id <= messages; id += 1) expectAnswer(await peer.request(callTool(id, 'add', { a: id, b: 1 })), 'bridge tools/call');
    await peer.stop();
    return Number(/Collected : (\d+)/.exec(readFileSync(logFile, 'utf8'))?.[1]);
  };
  const none = await collected(0);
  const some = await collected(count);
  rmSync(logFile, { force: true });
  row(`bridge instructions, start → initialize → exit, ${label}`, 'M', { bridge: none / 1e6 }, '');
  row(`bridge instructions per message, ${label}`, 'K', { bridge: (some - none) / count / 1e3 }, '');
}

// --- a burst written at once
async function burst(server, label, { bridgePath = bridge, ca } = {}) {
  const caText = ca ? readFileSync(ca) : undefined;
  const messages = (first) => Array.from({ length: counts.burst }, (_, i) => callTool(first + i, 'add', { a: first + i, b: 1 }));
  const result = { bridge: [], direct: [], peer: [], threads: [], rss: [], peerRss: [], duplicates: 0, missing: 0, resumed: 0, full: 0 };
  const drops = { bridge: 0, direct: 0, peer: 0 };
  for (let r = 0; r < counts.burstRepeats; r += 1) {
    for (const name of proxies) {
      const peer = name === 'bridge' ? startBridge(bridgePath, server.url, token) : startMcpRemote(root, server.url, token, ca);
      expectAnswer(await peer.request(initialize(0)), `${name} initialize`);
      peer.send(initialized);
      await settle(200);
      const stopSampling = threadSampler(peer.pid);
      const handshakesBefore = name === 'bridge' && server.handshakes ? { ...server.handshakes } : undefined;
      const dropsBefore = listenDrops();
      const start = process.hrtime.bigint();
      const replies = await peer.burst(messages(1));
      result[name].push(ms(start));
      drops[name] += listenDrops() - dropsBefore;
      const threads = stopSampling();
      const peak = memory(peer.pid).peak;
      if (name === 'bridge') {
        result.threads.push(threads);
        result.rss.push(peak);
        for (let id = 1; id <= counts.burst; id += 1) {
          const seen = peer.seen.get(id) ?? 0;
          if (seen === 0) result.missing += 1;
          if (seen > 1) result.duplicates += 1;
        }
      } else {
        result.peerRss.push(peak);
      }
      replies.forEach((reply) => expectAnswer(reply, `${name} burst`));
      await peer.stop();
      if (handshakesBefore) {
        await settle(100);
        result.resumed += server.handshakes.resumed - handshakesBefore.resumed;
        result.full += server.handshakes.full - handshakesBefore.full;
      }
    }
    const direct = await startDirect(server.url, { token, ca: caText });
    const dropsBefore = listenDrops();
    const start = process.hrtime.bigint();
    (await direct.burst(messages(1))).forEach((reply) => expectAnswer(reply, 'direct burst'));
    result.direct.push(ms(start));
    drops.direct += listenDrops() - dropsBefore;
  }
  row(`burst of ${counts.burst}, time to last reply, ${label}`, 'ms', {
    bridge: summarize(result.bridge), direct: summarize(result.direct), peer: summarize(result.peer),
  }, 'throughput ≥ 1.0× direct (time ≤ 1.0×)');
  row(`burst of ${counts.burst}, connections dropped by the listen queue (all repeats, system-wide), ${label}`, 'count',
    { bridge: String(drops.bridge), direct: String(drops.direct), peer: proxies.includes('peer') ? String(drops.peer) : undefined }, '0');
  row(`burst of ${counts.burst}, peak RSS, ${label}`, 'MiB', { bridge: summarize(result.rss), peer: summarize(result.peerRss) },
    '≤ 40 MiB for 1000 in flight (40 KiB each)');
  row(`burst of ${counts.burst}, peak threads / ids missing / ids twice, ${label}`, 'count',
    { bridge: `${summarize(result.threads).max} / ${result.missing} / ${result.duplicates}` }, 'every id once');
  if (server.handshakes) {
    row(`burst of ${counts.burst}, https handshakes resumed / full, bridge (all repeats)`, 'count',
      { bridge: `${result.resumed} / ${result.full}` }, '');
  }
}

// --- the bridge's https handshakes alone: `count` sequential tools/calls
// after initialize, each a fresh connection, counted by the TLS front.
async function bridgeHandshakes(server, label, count, { bridgePath = bridge } = {}) {
  const before = { ...server.handshakes };
  const peer = startBridge(bridgePath, server.url, token);
  expectAnswer(await peer.request(initialize(0)), 'bridge initialize');
  peer.send(initialized);
  for (let id = 1; id <= count; id += 1) expectAnswer(await peer.request(callTool(id, 'add', { a: id, b: 1 })), 'bridge tools/call');
  await peer.stop();
  await settle(100);
  const resumed = server.handshakes.resumed - before.resumed;
  const full = server.handshakes.full - before.full;
  row(`https handshakes resumed / full, bridge alone, initialize and ${count} tools/calls, ${label}`, 'count',
    { bridge: `${resumed} / ${full}` }, 'every connection after the first resumes when the server allows it (2 in 3 here)');
}

// --- one large request answered by an equally large reply
async function large(server, label, size) {
  const text = 'x'.repeat(size);
  const result = { bridge: [], direct: [], peer: [], floor: [], peak: [], after: [], peerPeak: [], peerAfter: [] };
  for (let r = 0; r < counts.largeRepeats; r += 1) {
    for (const name of proxies) {
      const peer = name === 'bridge' ? startBridge(bridge, server.url, token) : startMcpRemote(root, server.url, token);
      expectAnswer(await peer.request(initialize(0)), `${name} initialize`);
      peer.send(initialized);
      await settle(200);
      const start = process.hrtime.bigint();
      const reply = expectAnswer(await peer.request(callTool(1, 'echo', { text })), `${name} echo`);
      result[name].push(ms(start));
      if (reply.result.content[0].text.length !== size) throw new Error(`${name}: echo came back short`);
      await settle(300);
      const m = memory(peer.pid);
      result[name === 'bridge' ? 'peak' : 'peerPeak'].push(m.peak);
      result[name === 'bridge' ? 'after' : 'peerAfter'].push(m.rss);
      await peer.stop();
    }
    const direct = await startDirect(server.url, { token });
    const start = process.hrtime.bigint();
    expectAnswer(await direct.request(callTool(1, 'echo', { text })), 'direct echo');
    result.direct.push(ms(start));
    const floor = startFloor(server.url);
    if (floor) {
      expectAnswer(await floor.request(initialize(0)), 'floor relay initialize');
      floor.send(initialized);
      await settle(200);
      const floorStart = process.hrtime.bigint();
      const reply = expectAnswer(await floor.request(callTool(1, 'echo', { text })), 'floor relay echo');
      result.floor.push(ms(floorStart));
      if (reply.result.content[0].text.length !== size) throw new Error('floor relay: echo came back short');
      await floor.stop();
    }
  }
  const mib = size / MiB;
  row(`${mib} MiB request + reply, round trip, ${label}`, 'ms', {
    bridge: summarize(result.bridge), direct: summarize(result.direct), peer: summarize(result.peer),
    floor: summarize(result.floor),
  }, size >= 8 * MiB ? '≤ 1.1× direct' : '');
  row(`${mib} MiB request + reply, peak RSS, ${label}`, 'MiB', { bridge: summarize(result.peak), peer: summarize(result.peerPeak) },
    size >= 8 * MiB ? `≤ ${8 + 2.5 * mib} MiB` : '');
  row(`${mib} MiB request + reply, RSS afterwards, ${label}`, 'MiB', { bridge: summarize(result.after), peer: summarize(result.peerAfter) },
    size >= 8 * MiB ? '≤ 12 MiB' : '');
}

// --- the floor for https: a minimal OpenSSL client (bench/tls_floor.cpp)
// POSTing the same message on a fresh connection each time, resuming the
// session of the previous one.
function floorClient(server, label, ca) {
  const program = join(build, 'bench/tls_floor');
  if (!existsSync(program)) return notes.push('https floor: bench/tls_floor not built');
  const text = execFileSync(program, [server.url, ca, token, String(counts.https)], { encoding: 'utf8' });
  const perRequest = Number(/([\d.]+) ms CPU per request/.exec(text)?.[1]);
  const resumed = /(\d+) of (\d+) resumed/.exec(text);
  row(`OpenSSL floor client CPU per request, fresh connection, ${label}`, 'ms', { direct: perRequest }, '');
  if (resumed) notes.push(`floor client: ${resumed[1]} of ${resumed[2]} connections resumed their session`);
}

// --- one token lookup through the session store (a C++ program of bench/)
function tokenLookups() {
  const program = join(build, 'bench/session_load_cost');
  if (!existsSync(program)) return notes.push('token lookup: bench/session_load_cost not built');
  const env = { PATH: process.env.PATH, HOME: process.env.HOME ?? '/tmp' };
  const perLoad = (text) => Number(/([\d.]+) us per load/.exec(text)?.[1]) / 1000;
  const run = (command, commandArgs, extra = {}) => perLoad(execFileSync(command, commandArgs, { env: { ...env, ...extra }, encoding: 'utf8' }));
  const file = run(program, ['file']);
  const none = run(program, ['none']);
  let keyring;
  try {
    keyring = run('sh', [join(root, 'tests/keyring/with_keyring.sh'), program, 'keyring']);
  } catch (error) {
    notes.push(`token lookup with the keyring not measured: ${error.message.split('\n')[0]}`);
  }
  row('token lookup, legacy file (no bus)', 'ms', { bridge: file }, '≤ 0.05 ms');
  row('token lookup, no bus, no file', 'ms', { bridge: none }, '≤ 0.05 ms');
  row('token lookup, keyring', 'ms', { bridge: keyring }, '≤ 1.5 ms');
}

async function withServer(start, body) {
  const server = await start();
  try {
    return await body(server);
  } finally {
    server.stop();
  }
}

async function main() {
  for (const path of [bridge, bridgeTestCa, join(tlsDir, 'ca.pem')]) {
    if (!existsSync(path)) throw new Error(`${path} is missing: run scripts/bench, which builds it`);
  }
  https.globalAgent.destroy();
  const sdk = (json) => () => startSdkServer(root, { token, json });

  const idle = {};
  if (only.includes('spawn')) await withServer(sdk(false), async (server) => {
    log('spawn → initialize');
    const http1 = await spawnToInitialize(server, 'http, event stream');
    idle.bridge = http1.idle.bridge;
    idle.peer = http1.idle.peer;
    const tls = await startTlsFront(root, server.url, { certFile: join(tlsDir, 'server.pem'), keyFile: join(tlsDir, 'server.key') });
    try {
      await spawnToInitialize(tls, 'https, event stream', { bridgePath: bridgeTestCa, ca: join(tlsDir, 'ca.pem') });
    } finally {
      tls.stop();
    }
  });
  if (only.includes('spawn')) {
    await withServer(sdk(true), (server) => spawnToInitialize(server, 'http, JSON'));
    row('idle RSS after initialize', 'MiB', { bridge: summarize(idle.bridge), peer: summarize(idle.peer) }, '≤ 6 MiB');
  }

  const add = (id) => ['add', { a: id, b: 1 }];
  for (const json of [true, false]) {
    const label = json ? 'JSON' : 'event stream';
    if (only.includes('sequential')) {
      log(`sequential, ${label}`);
      await withServer(sdk(json), (server) => sequential(server, label, counts.sequential, add));
    }
    if (only.includes('burst')) {
      log(`burst, ${label}`);
      await withServer(sdk(json), (server) => burst(server, label));
    }
    for (const size of only.includes('large') ? [1 * MiB, 8 * MiB] : []) {
      log(`${size / MiB} MiB, ${label}`);
      await withServer(sdk(json), (server) => large(server, label, size));
    }
  }
  if (only.includes('instructions') && valgrindWorks) {
    log('instructions per message (callgrind)');
    await withServer(sdk(true), (server) => instructionsPerMessage(server, 'JSON', quick ? 50 : 200));
  }
  if (only.includes('https')) {
    await withServer(sdk(true), async (plain) => {
      const tls = await startTlsFront(root, plain.url, { certFile: join(tlsDir, 'server.pem'), keyFile: join(tlsDir, 'server.key') });
      const overTls = { bridgePath: bridgeTestCa, ca: join(tlsDir, 'ca.pem') };
      try {
        log('sequential, https');
        const before = { ...tls.handshakes };
        await sequential(tls, 'https, JSON', counts.https, add, overTls);
        const full = tls.handshakes.full - before.full;
        const resumed = tls.handshakes.resumed - before.resumed;
        row('https handshakes resumed / full, sequential, all ways', 'count', { bridge: `${resumed} / ${full}` }, '');
        await bridgeHandshakes(tls, 'JSON', 60, overTls);
        log('burst, https');
        await burst(tls, 'https, JSON', overTls);
        floorClient(tls, 'https, JSON', join(tlsDir, 'ca.pem'));
        if (valgrindWorks) {
          // 60: a whole number of the front's full, resumed, resumed rounds.
          log('instructions per message, https (callgrind)');
          await instructionsPerMessage(tls, 'https, JSON', 60, overTls);
        }
      } finally {
        tls.stop();
      }
    });
  }
  if (only.includes('everything')) {
    log('sequential, everything server');
    await withServer(() => startEverythingServer(root), (server) =>
      sequential(server, 'everything server', counts.everything, (id) => ['echo', { message: `m${id}` }]));
  }
  if (only.includes('tokens')) {
    log('token lookups');
    tokenLookups();
  }

  const table = markdownTable(
    ['figure', 'bridge', 'direct, fresh connection', 'direct, kept alive', 'mcp-remote', 'floor relay', 'bridge / direct',
      'bridge / mcp-remote', 'floor relay / direct', 'target'],
    rows,
  );
  const header = [
    `Measured ${new Date().toISOString()} on ${execFileSync('uname', ['-srm'], { encoding: 'utf8' }).trim()}, ` +
      `bridge ${bridge}. Cells: median (min–max over repeats or messages).`,
  ];
  const text = [...header, '', table, '', ...notes.map((n) => `- ${n}`)].join('\n');
  process.stdout.write(`${text}\n`);
  writeFileSync(out, `${text}\n`);
  log(`table written to ${out}`);
}

await main();
