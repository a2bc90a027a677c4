// The real executable with a keychain: a private D-Bus session with a GNOME
// Keyring of its own (tests/keyring/with_keyring.sh), checked with secret-tool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { bridgeEnv, homeWithServer } from './lib/bridge.mjs';
import { fileURLToPath } from 'node:url';

const bridge = process.env.QUORVEL_BRIDGE;
const withKeyring = fileURLToPath(new URL('../keyring/with_keyring.sh', import.meta.url));
// For thread-sanitizer builds: GLib's own synchronisation is invisible to the
// sanitizer. Other builds ignore the variable.
const tsanSuppressions = fileURLToPath(new URL('../keyring/glib.tsan.supp', import.meta.url));
const tsanOptions = [process.env.TSAN_OPTIONS, `suppressions=${tsanSuppressions}`]
  .filter(Boolean)
  .join(':');
const service = 'Quorvel MCP';
let keyring;
let busAddress;

// Starts the keyring and waits (at most 30 s) for the line with its address.
before(async () => {
  keyring = spawn('sh', [withKeyring], { stdio: ['pipe', 'pipe', 'inherit'] });
  busAddress = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('keyring did not start')), 30_000);
    keyring.stdout.on('data', (chunk) => {
      seen += chunk;
      const line = seen.match(/^DBUS_SESSION_BUS_ADDRESS=(.*)$/m);
      if (line) {
        clearTimeout(timer);
        resolve(line[1]);
      }
    });
    keyring.on('exit', (code) => reject(new Error(`keyring wrapper exited with ${code}`)));
  });
});

// Closing its input ends the keyring; the wrapper stops the daemon it started.
after(async () => {
  if (!keyring || keyring.exitCode !== null) return;
  const exited = new Promise((resolve) => keyring.on('exit', resolve));
  keyring.stdin.end();
  await exited;
});

function withBus() {
  return { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress };
}

function runBridge(home, args, extra = {}) {
  return spawnSync(bridge, args, {
    env: bridgeEnv(home, { DBUS_SESSION_BUS_ADDRESS: busAddress, TSAN_OPTIONS: tsanOptions, ...extra }),
    encoding: 'utf8',
    timeout: 60_000,
  });
}

function secretTool(args, input = '') {
  return spawnSync('secret-tool', args, {
    env: withBus(),
    input,
    encoding: 'utf8',
    timeout: 30_000,
  });
}

function storeItem(account, data) {
  const out = secretTool(['store', '--label=test', 'service', service, 'account', account], data);
  assert.equal(out.status, 0);
}

function lookupItem(account) {
  const out = secretTool(['lookup', 'service', service, 'account', account]);
  return out.status === 0 ? out.stdout : null;
}

const record = JSON.stringify({
  access_token: 'at',
  refresh_token: 'rt',
  expires_at: 0,
  token_endpoint: 'https://auth.example.test/token',
  client_id: 'client',
  resource: 'http://127.0.0.1:9/mcp',
});

function status(home, serverId) {
  const out = runBridge(home, ['status', serverId]);
  assert.equal(out.status, 0, out.stderr);
  assert.equal(out.stderr, '');
  return out.stdout;
}

test('a legacy file moves into the keychain when it is first read', (t) => {
  const { home, recordFile } = homeWithServer(t, 'migrating');
  writeFileSync(recordFile, record);
  assert.equal(status(home, 'migrating'), '{"authorized":true}\n');
  assert.equal(existsSync(recordFile), false);
  assert.equal(lookupItem('migrating'), record);
  assert.equal(status(home, 'migrating'), '{"authorized":true}\n');
});

// The documented way to run without any keychain: even with a working one at
// hand the record stays in the file, and an item already there is neither
// read nor removed.
test('QUORVEL_NO_KEYCHAIN keeps the keychain out of every command', (t) => {
  const off = { QUORVEL_NO_KEYCHAIN: '1' };
  const { home, recordFile } = homeWithServer(t, 'keychainless');
  writeFileSync(recordFile, record);
  const shown = runBridge(home, ['status', 'keychainless'], off);
  assert.equal(shown.stdout, '{"authorized":true}\n', shown.stderr);
  assert.equal(existsSync(recordFile), true);
  assert.equal(lookupItem('keychainless'), null);

  storeItem('keychainless', record);
  const out = runBridge(home, ['logout', 'keychainless'], off);
  assert.equal(out.stderr, 'quorvel-bridge: logged out of `keychainless`\n');
  assert.equal(existsSync(recordFile), false);
  assert.equal(lookupItem('keychainless'), record);
  const later = runBridge(home, ['status', 'keychainless'], off);
  assert.equal(later.stdout, '{"authorized":false}\n', later.stderr);
  // Without the switch the same item serves.
  assert.equal(status(home, 'keychainless'), '{"authorized":true}\n');
});

test('an item with white space around the record is read', (t) => {
  const { home } = homeWithServer(t, 'padded');
  storeItem('padded', `\n  ${record}\n \t`);
  assert.equal(status(home, 'padded'), '{"authorized":true}\n');
});

test('a blank or unreadable item counts as none', (t) => {
  const { home } = homeWithServer(t, 'blank');
  for (const data of ['', ' \n', 'not a record']) {
    storeItem('blank', data);
    assert.equal(status(home, 'blank'), '{"authorized":false}\n');
  }
});

test('logout removes the item and a leftover file', (t) => {
  const { home, recordFile } = homeWithServer(t, 'leaving');
  storeItem('leaving', record);
  writeFileSync(recordFile, record);
  const out = runBridge(home, ['logout', 'leaving']);
  assert.equal(out.status, 0);
  assert.equal(out.stderr, 'quorvel-bridge: logged out of `leaving`\n');
  assert.equal(lookupItem('leaving'), null);
  assert.equal(existsSync(recordFile), false);
  assert.equal(status(home, 'leaving'), '{"authorized":false}\n');
  const again = runBridge(home, ['logout', 'leaving']);
  assert.equal(again.stderr, 'quorvel-bridge: `leaving` had no session\n');
});

test('a record with a client secret moves into the keychain whole, and status shows none of it', (t) => {
  const { home, recordFile } = homeWithServer(t, 'confidential');
  const secret = 'k33p-this:s3cret';
  const withSecret = JSON.stringify({
    access_token: 'at',
    refresh_token: 'rt',
    expires_at: 0,
    token_endpoint: 'https://auth.example.test/token',
    client_id: 'client',
    client_secret: secret,
    token_endpoint_auth_method: 'client_secret_post',
    resource: 'http://127.0.0.1:9/mcp',
  });
  writeFileSync(recordFile, withSecret, { mode: 0o600 });
  const out = runBridge(home, ['status', 'confidential']);
  assert.equal(out.stdout, '{"authorized":true}\n');
  assert.ok(!`${out.stdout}${out.stderr}`.includes(secret));
  assert.equal(existsSync(recordFile), false);
  assert.equal(lookupItem('confidential'), withSecret);
});
