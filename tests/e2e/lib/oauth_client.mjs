// A minimal public OAuth client written with Node's own HTTP, used to check
// the authorization-server peers on their own and to set up token states for
// the suites: discovery, registration, PKCE, the scripted browser, the code
// exchange, refresh and revocation, sent the way the bridge sends them.
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import http from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SCRIPTED_BROWSER = join(fileURLToPath(new URL('..', import.meta.url)), 'peers', 'scripted_browser.mjs');

const b64url = (buffer) => buffer.toString('base64url');

export async function metadata(issuer) {
  const response = await fetch(`${issuer}/.well-known/oauth-authorization-server`);
  if (!response.ok) throw new Error(`metadata: ${response.status}`);
  return response.json();
}

export async function register(meta, redirectUri, scope) {
  const body = {
    client_name: 'Quorvel',
    client_uri: 'https://quorvel.example',
    grant_types: ['authorization_code', 'refresh_token'],
    redirect_uris: [redirectUri],
    response_types: ['code'],
    ...(scope ? { scope } : {}),
    token_endpoint_auth_method: 'none',
  };
  const response = await fetch(meta.registration_endpoint, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (response.status !== 201) throw new Error(`registration: ${response.status} ${JSON.stringify(answer)}`);
  return answer;
}

export async function postForm(url, fields) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
  });
  const text = await response.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: response.status, json, text };
}

// One loopback redirect: resolves with the query of the first /callback hit.
function callbackListener() {
  return new Promise((resolve) => {
    let deliver;
    const query = new Promise((r) => { deliver = r; });
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'text/plain', connection: 'close' });
      res.end('ok');
      if (req.url.startsWith('/callback?')) deliver(new URLSearchParams(req.url.slice('/callback?'.length)));
    });
    server.listen(0, '127.0.0.1', () => {
      resolve({ redirectUri: `http://127.0.0.1:${server.address().port}/callback`, query, close: () => server.close() });
    });
  });
}

function runBrowser(url, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(SCRIPTED_BROWSER, [url], { env: { ...process.env, ...env }, stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', reject);
    child.on('close', (code) => resolve(code));
  });
}

// A complete login for `resource`: returns { clientId, tokens (the token
// answer), tokenEndpoint, meta }.
export async function loginWithPeers(issuer, resource, { scope, browserEnv } = {}) {
  const meta = await metadata(issuer);
  const listener = await callbackListener();
  try {
    const client = await register(meta, listener.redirectUri, scope);
    const verifier = b64url(randomBytes(48));
    const challenge = b64url(createHash('sha256').update(verifier).digest());
    const state = b64url(randomBytes(16));
    const url = new URL(meta.authorization_endpoint);
    url.search = new URLSearchParams({
      response_type: 'code',
      client_id: client.client_id,
      redirect_uri: listener.redirectUri,
      state,
      code_challenge: challenge,
      code_challenge_method: 'S256',
      resource,
      ...(scope ? { scope } : {}),
    }).toString();
    const code = await runBrowser(url.href, browserEnv);
    if (code !== 0) throw new Error(`scripted browser exited with ${code}`);
    const query = await listener.query;
    if (query.get('state') !== state) throw new Error('state mismatch');
    if (!query.get('code')) throw new Error(`no code: ${query}`);
    const answer = await postForm(meta.token_endpoint, {
      grant_type: 'authorization_code',
      code: query.get('code'),
      redirect_uri: listener.redirectUri,
      client_id: client.client_id,
      code_verifier: verifier,
      resource,
    });
    if (answer.status !== 200) throw new Error(`code exchange: ${answer.status} ${answer.text}`);
    return { clientId: client.client_id, tokens: answer.json, tokenEndpoint: meta.token_endpoint, meta };
  } finally {
    listener.close();
  }
}
