// The login through a real browser: headless Chromium (a fresh profile, no
// sandbox as root) follows the authorization URL through the sign-in and
// consent pages to the callback, and the page it shows is the one the user
// sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runBridge } from './lib/bridge.mjs';
import { loginHome, startOAuthPeers } from './lib/login_setup.mjs';

const CHROMIUM_BROWSER = join(fileURLToPath(new URL('.', import.meta.url)), 'peers', 'chromium_browser.sh');

test('headless Chromium completes the login and renders the callback page', async (t) => {
  const { as, mcp } = await startOAuthPeers(t, { auth: { autoSubmit: true } });
  const h = loginHome(t, 'demo', mcp.url);
  const domFile = join(h.home, 'dom.html');
  const logFile = join(h.home, 'chromium.log');
  const env = { ...h.env, BROWSER: CHROMIUM_BROWSER, CHROMIUM_DOM_FILE: domFile, CHROMIUM_LOG_FILE: logFile };
  const result = await runBridge(['login', 'demo'], { home: h.home, env, timeoutMs: 180000 });
  const log = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '';
  assert.equal(result.code, 0, `${result.stderr}\n${log}`);
  assert.equal(result.stderr, 'quorvel-bridge: authorizing `demo` \u2014 opening the browser\u2026\nquorvel-bridge: authorized `demo`\n');
  assert.equal(h.record().resource, mcp.url);
  assert.equal(as.count('token'), 1);

  // xdg-open waits for the browser; the bridge does not, so the page may be
  // written a moment after the bridge is done.
  const { waitFor } = await import('./lib/wait.mjs');
  await waitFor(() => existsSync(domFile) && readFileSync(domFile, 'utf8').includes('</html>'), { timeoutMs: 60000, what: 'Chromium page dump' });
  const dom = readFileSync(domFile, 'utf8');
  assert.match(dom, /<h2>Quorvel<\/h2><p>Authorized\. You can close this tab and return to your AI client\.<\/p>/);
  assert.match(dom, /style="font-family: sans-serif; margin: 4em auto; max-width: 32em"/);
});
