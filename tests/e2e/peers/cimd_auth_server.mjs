// A small authorization server that takes client-ID metadata documents and has
// dynamic registration turned off, with the MCP resource it protects and the
// "publisher" hosting the bridge's document, all on one 127.0.0.1 origin.
// Written for the suites because the OAuth server they use otherwise
// (oidc-provider) does not take such documents.
//
//   const peers = await startCimdPeers();
//   peers.mcpUrl        // "http://127.0.0.1:<port>/mcp", the protected resource
//   peers.documentUrl   // where the document is served; its client_id is this URL
//   peers.requests      // { method, path, headers, form } of every request, in order
//   peers.failures      // why the server refused a request (what it checked)
//   await peers.close();
//
// The document served is packaging/client-metadata.json as shipped, with its
// client_id set to the URL it is served from (the publisher's job). The
// server checks what a strict authorization server checks against it: the
// client_id fetched is the URL presented and the document's own client_id;
// the redirect URI is one of its redirect_uris (for a loopback one, whatever
// the port); response_type and every grant type are ones it declares; with
// token_endpoint_auth_method "none" no secret and no Authorization header
// reach the token endpoint; PKCE S256 is required.
//
// Options:
//   documentsSupported  false: the metadata says client_id_metadata_document_supported: false
import http from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { listenOnLoopback } from './listening.mjs';

export const SHIPPED_DOCUMENT = JSON.parse(readFileSync(
  fileURLToPath(new URL('../../../packaging/client-metadata.json', import.meta.url)), 'utf8'));

const LOOPBACK_HOSTS = new Set(['127.0.0.1', '[::1]', 'localhost']);

// Whether `uri` is one of `registered`: exactly, or for a loopback http
// redirect whatever its port.
export function redirectMatches(uri, registered) {
  let asked;
  try { asked = new URL(uri); } catch { return false; }
  return registered.some((entry) => {
    if (entry === uri) return true;
    const allowed = new URL(entry);
    return allowed.protocol === 'http:' && asked.protocol === 'http:' && LOOPBACK_HOSTS.has(allowed.hostname)
      && allowed.hostname === asked.hostname && allowed.pathname === asked.pathname && asked.search === '' && allowed.search === '';
  });
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

const s256 = (verifier) => createHash('sha256').update(verifier).digest('base64url');
const token = (prefix) => `${prefix}-${randomBytes(12).toString('base64url')}`;

export async function startCimdPeers({ documentsSupported = true } = {}) {
  const requests = [];
  const failures = [];
  const codes = new Map(); // code -> { clientId, redirectUri, challenge }
  const refreshTokens = new Map(); // refresh token -> client id
  const accessTokens = new Set();
  let origin;

  async function fetchDocument(clientId) {
    const response = await fetch(clientId);
    if (response.status !== 200) throw new Error(`document answered ${response.status}`);
    const document = await response.json();
    if (document.client_id !== clientId) throw new Error(`document names client_id ${document.client_id}`);
    return document;
  }

  function refuse(res, status, error, why) {
    failures.push(why);
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ error, error_description: why }));
  }

  // A refused authorization request goes back to a loopback redirect URI with
  // the error, so that the client waiting there ends at once.
  function refuseAuthorization(res, params, error, why) {
    const redirectUri = params.get('redirect_uri') ?? '';
    if (!/^http:\/\/127\.0\.0\.1:\d+\/callback$/.test(redirectUri)) return refuse(res, 400, error, why);
    failures.push(why);
    const target = new URL(redirectUri);
    target.searchParams.set('error', error);
    target.searchParams.set('state', params.get('state') ?? '');
    res.writeHead(302, { Location: target.href }).end();
  }

  async function authorize(url, res) {
    const params = url.searchParams;
    const refuse = (_res, _status, error, why) => refuseAuthorization(res, params, error, why);
    const clientId = params.get('client_id');
    let document;
    try {
      document = await fetchDocument(clientId);
    } catch (error) {
      return refuse(res, 400, 'invalid_client', `client_id ${clientId}: ${error.message}`);
    }
    const redirectUri = params.get('redirect_uri');
    if (!redirectMatches(redirectUri, document.redirect_uris)) return refuse(res, 400, 'invalid_request', `redirect_uri ${redirectUri} not declared`);
    if (!document.response_types.includes(params.get('response_type'))) return refuse(res, 400, 'unsupported_response_type', 'response_type not declared');
    if (!document.grant_types.includes('authorization_code')) return refuse(res, 400, 'unauthorized_client', 'authorization_code not declared');
    if (params.get('code_challenge_method') !== 'S256' || !params.get('code_challenge')) return refuse(res, 400, 'invalid_request', 'PKCE S256 required');
    const code = token('code');
    codes.set(code, { clientId, redirectUri, challenge: params.get('code_challenge') });
    const target = new URL(redirectUri);
    target.searchParams.set('code', code);
    target.searchParams.set('state', params.get('state'));
    target.searchParams.set('iss', origin);
    res.writeHead(302, { Location: target.href }).end();
  }

  function issue(res, clientId) {
    const access = token('at');
    const refresh = token('rt');
    accessTokens.add(access);
    refreshTokens.set(refresh, clientId);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify({ access_token: access, token_type: 'Bearer', expires_in: 3600, refresh_token: refresh }));
  }

  async function tokenEndpoint(req, form, res) {
    const clientId = form.client_id;
    let document;
    try {
      document = await fetchDocument(clientId);
    } catch (error) {
      return refuse(res, 401, 'invalid_client', `client_id ${clientId}: ${error.message}`);
    }
    if (document.token_endpoint_auth_method === 'none' && (form.client_secret !== undefined || req.headers.authorization !== undefined)) {
      return refuse(res, 401, 'invalid_client', 'a public client presented a secret');
    }
    if (!document.grant_types.includes(form.grant_type)) return refuse(res, 400, 'unauthorized_client', `grant ${form.grant_type} not declared`);
    if (form.grant_type === 'authorization_code') {
      const grant = codes.get(form.code);
      codes.delete(form.code);
      if (!grant || grant.clientId !== clientId || grant.redirectUri !== form.redirect_uri) return refuse(res, 400, 'invalid_grant', 'code does not match');
      if (s256(form.code_verifier ?? '') !== grant.challenge) return refuse(res, 400, 'invalid_grant', 'PKCE verifier does not match');
      return issue(res, clientId);
    }
    if (form.grant_type === 'refresh_token') {
      if (refreshTokens.get(form.refresh_token) !== clientId) return refuse(res, 400, 'invalid_grant', 'refresh token does not match');
      refreshTokens.delete(form.refresh_token);
      return issue(res, clientId);
    }
    return refuse(res, 400, 'unsupported_grant_type', form.grant_type);
  }

  async function mcp(req, body, res) {
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
    if (!accessTokens.has(bearer)) {
      res.writeHead(401, { 'WWW-Authenticate': `Bearer resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp"` });
      return res.end();
    }
    const message = JSON.parse(body);
    if (message.id === undefined) return res.writeHead(202).end();
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: {} }));
  }

  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url, origin);
    const form = req.headers['content-type']?.startsWith('application/x-www-form-urlencoded')
      ? Object.fromEntries(new URLSearchParams(body)) : undefined;
    requests.push({ method: req.method, path: url.pathname, headers: req.headers, form });
    const json = (value) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(value)); };
    switch (url.pathname) {
      case '/client-metadata.json':
        return json({ ...SHIPPED_DOCUMENT, client_id: `${origin}/client-metadata.json` });
      case '/.well-known/oauth-protected-resource/mcp':
        return json({ resource: `${origin}/mcp`, authorization_servers: [origin], scopes_supported: ['mcp'] });
      case '/.well-known/oauth-authorization-server':
        return json({
          issuer: origin,
          authorization_endpoint: `${origin}/authorize`,
          token_endpoint: `${origin}/token`,
          response_types_supported: ['code'],
          grant_types_supported: ['authorization_code', 'refresh_token'],
          code_challenge_methods_supported: ['S256'],
          token_endpoint_auth_methods_supported: ['none'],
          client_id_metadata_document_supported: documentsSupported,
        });
      case '/authorize':
        return authorize(url, res);
      case '/token':
        return tokenEndpoint(req, form ?? {}, res);
      case '/mcp':
        return mcp(req, body, res);
      default:
        res.writeHead(404).end();
    }
  });
  const listening = await listenOnLoopback(server);
  origin = `http://127.0.0.1:${listening.port}`;
  return {
    origin,
    mcpUrl: `${origin}/mcp`,
    documentUrl: `${origin}/client-metadata.json`,
    requests,
    failures,
    close: listening.stop,
  };
}
