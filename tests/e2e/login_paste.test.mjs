// Logging in from a machine whose browser is elsewhere: `login` on a terminal
// (a pseudo-terminal made by `script`) takes the address the browser ended
// on, pasted by the user, while its listener keeps waiting. The
// scripted browser signs in at the real authorization server but, like a
// browser on another machine, does not reach our listener: it only records
// the address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { BRIDGE, bridgeEnv, runBridge } from './lib/bridge.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';
import { waitFor, within } from './lib/wait.mjs';

const PROMPT = 'paste the address it ends on here and press Enter';

// script(1) running `quorvel-bridge login demo` on a pseudo-terminal.
// util-linux's (Linux) takes the command as one shell line after -c, flushes
// with -f and passes the exit status on with -e; the BSD script of macOS
// takes the file and then the command's words, and does both by itself.
function scriptCommand() {
  if (process.platform === 'darwin') return ['-q', '/dev/null', BRIDGE, 'login', 'demo'];
  return ['-qfec', `${BRIDGE} login demo`, '/dev/null'];
}

// `quorvel-bridge login demo` on a pseudo-terminal: write() types into it,
// output() is everything it showed (stdout and stderr, with the echo).
function loginOnTerminal(t, h, env = h.env) {
  const child = spawn('script', scriptCommand(), {
    env: { ...bridgeEnv(h.home, env), SHELL: '/bin/sh' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  t.after(() => { if (child.exitCode === null) child.kill('SIGKILL'); });
  return {
    output: () => output.replace(/\r\n/g, '\n'),
    write: (text) => child.stdin.write(text),
    exited: () => within(exited, 60000, 'login on the terminal'),
  };
}

async function recordedAddress(h) {
  await waitFor(() => h.runs().some((r) => r.callback), { timeoutMs: 60000, what: 'the browser reaching the redirect' });
  return h.runs().find((r) => r.callback).callback;
}

async function expectLoggedIn(h, mcp, terminal) {
  assert.equal(await terminal.exited(), 0, terminal.output());
  assert.match(terminal.output(), /quorvel-bridge: authorized `demo`\n/);
  assert.equal((await runBridge(['status', 'demo'], { home: h.home })).stdout, '{"authorized":true}\n');
  const response = await fetch(mcp.url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', authorization: `Bearer ${h.record().access_token}` },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } }),
  });
  await response.text();
  assert.equal(response.status, 200);
}

// What the user may paste: the whole address, its bare query, or an address
// carrying the server's refusal. Each starts the same way: the browser ends
// on its address, and the prompt asks for it.
const pasteForms = [
  {
    name: 'pasting the full address completes the login',
    paste: (address) => address,
    outcome: expectLoggedIn,
  },
  {
    name: 'pasting the bare query completes the login',
    paste: (address) => new URL(address).search.slice(1),
    outcome: expectLoggedIn,
  },
  {
    name: 'a pasted access_denied address fails the login like the browser\'s would',
    paste: (address) => `http://127.0.0.1:1/callback?error=access_denied&state=${new URL(address).searchParams.get('state')}`,
    outcome: async (h, mcp, terminal) => {
      assert.equal(await terminal.exited(), 1);
      assert.match(terminal.output(), /quorvel-bridge: authorization failed: access_denied\n/);
      assert.equal(h.record(), undefined);
    },
  },
];

for (const form of pasteForms) {
  test(form.name, async (t) => {
    const { mcp } = await startOAuthPeers(t);
    const h = loginHome(t, 'demo', mcp.url, { browserMode: 'record' });
    const terminal = loginOnTerminal(t, h);
    const address = await recordedAddress(h);
    await waitFor(() => terminal.output().includes(PROMPT), { what: 'the paste prompt' });
    assert.match(terminal.output(), /^quorvel-bridge: authorizing `demo` \u2014 opening the browser\u2026\nquorvel-bridge: if the browser cannot reach this machine, paste the address it ends on here and press Enter\n/);
    terminal.write(`${form.paste(address)}\n`);
    await form.outcome(h, mcp, terminal);
  });
}

test('a wrong state is refused and the wait goes on; then the right address, as another host, wins', async (t) => {
  const { mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url, { browserMode: 'record' });
  const terminal = loginOnTerminal(t, h);
  const address = new URL(await recordedAddress(h));
  await waitFor(() => terminal.output().includes(PROMPT), { what: 'the paste prompt' });
  const wrong = new URL(address);
  wrong.searchParams.set('state', 'not-this-login');
  terminal.write(`${wrong}\n`);
  await waitFor(() => terminal.output().includes('state mismatch'), { what: 'the refusal' });
  terminal.write('\n');
  await waitFor(() => terminal.output().includes('it holds code= and state='), { what: 'the hint' });
  assert.equal(h.record(), undefined);
  address.host = 'my-laptop.example:8080';
  terminal.write(`${address}\n`);
  await expectLoggedIn(h, mcp, terminal);
});

test('on a terminal the browser\'s own redirect still wins while nothing is pasted', async (t) => {
  const { as, mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const terminal = loginOnTerminal(t, h);
  await expectLoggedIn(h, mcp, terminal);
  // (The browser itself may be hung up on with the terminal's session when
  // the login ends, so its own log is not looked at.)
  assert.equal(as.count('token'), 1);
  assert.doesNotMatch(terminal.output(), /state mismatch|it holds code=/);
});

// macOS has no variable that takes the desktop away from a process: without
// BROWSER, open(1) would show the page on this machine's screen.
const desktopAlwaysThere = process.platform === 'darwin' && 'open(1) reaches the desktop of any macOS session the tests run in';
test('without a display or BROWSER the URL is printed for a browser elsewhere, and pasting finishes', { skip: desktopAlwaysThere }, async (t) => {
  const { mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url);
  const env = {};  // no DISPLAY, no WAYLAND_DISPLAY, no BROWSER
  const terminal = loginOnTerminal(t, h, env);
  await waitFor(() => terminal.output().includes(PROMPT), { what: 'the paste prompt' });
  const shown = terminal.output().match(/quorvel-bridge: could not open a browser; open this URL manually:\n(\S+)\n/);
  assert.ok(shown, terminal.output());
  assert.deepEqual(h.runs(), [], 'no opener was started');
  // The user opens the URL on another machine: the scripted browser there
  // records where it ends, and the user pastes that.
  const other = spawn(h.env.BROWSER, [shown[1]], { env: { ...process.env, SCRIPTED_BROWSER_LOG: h.browserLog, SCRIPTED_BROWSER_MODE: 'record' }, stdio: 'ignore' });
  await new Promise((resolve) => other.on('close', resolve));
  terminal.write(`${await recordedAddress(h)}\n`);
  await expectLoggedIn(h, mcp, terminal);
});

test('without a terminal nothing is read from standard input and no paste prompt is shown', async (t) => {
  const { mcp } = await startOAuthPeers(t);
  const h = loginHome(t, 'demo', mcp.url, { browserMode: 'record' });
  const login = runBridge(['login', 'demo'], { home: h.home, env: h.env, input: 'code=x&state=y\n', timeoutMs: 120000 });
  const address = new URL(await recordedAddress(h));
  // Deliver the redirect the way a browser would, as the user would by hand.
  await fetch(address).then((r) => r.text());
  const result = await login;
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stderr, 'quorvel-bridge: authorizing `demo` \u2014 opening the browser\u2026\nquorvel-bridge: authorized `demo`\n');
});
