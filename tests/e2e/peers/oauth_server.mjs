// A real OAuth 2 authorization server for the login and token suites:
// oidc-provider on 127.0.0.1 with open dynamic client registration, PKCE (S256,
// required for public clients), resource indicators, refresh tokens for public
// clients, and token revocation. Login and consent are two small HTML forms
// that a scripted browser (peers/scripted_browser.mjs) or a real browser fills
// in over plain HTTP.
//
// Start it in-process:
//
//   import { startAuthServer } from './peers/oauth_server.mjs';
//   const as = await startAuthServer({ accessTokenTtl: 5 });
//   as.issuer                       // "http://127.0.0.1:<port>"
//   as.allowResource(url, scopes)   // a protected resource the server issues tokens for
//   ...
//   await as.close();
//
// (peers/protected_mcp_server.mjs registers its own URL through allowResource;
// peers/oauth_peers.mjs starts both as a child process.)
//
// Options (all optional):
//   accessTokenTtl      seconds an access token lives (default 3600); the
//                       token answer's "expires_in"
//   refreshTokenTtl     seconds a refresh token lives (default 14 days)
//   issueRefreshTokens  false: token answers carry no refresh_token (default true)
//   rotateRefreshTokens false: a refresh keeps the refresh token (and the
//                       answer repeats it); true (the default): every refresh
//                       consumes the refresh token and answers with a new one. Either way, presenting a spent
//                       (rotated) refresh token again fails with invalid_grant
//                       and revokes the whole grant (every access and refresh
//                       token issued under it), as oidc-provider does.
//   omitRefreshTokenOnRefresh
//                       true: answers to the refresh grant leave out
//                       "refresh_token" (default false); use with
//                       rotateRefreshTokens false
//   registration        false: no registration endpoint (default true)
//   registrationAuthMethod
//                       a token_endpoint_auth_method ("client_secret_basic",
//                       "client_secret_post") every registration gets whatever
//                       it asked for: the client is registered confidential,
//                       and the answer carries its client_secret
//   clients             clients registered beforehand (oidc-provider's client
//                       metadata), e.g. a native client with the redirect
//                       http://127.0.0.1/callback, which allows any port
//   extraScopes         scope values the server knows besides openid and
//                       offline_access (clients may register them); default
//                       ["mcp:tools"], the protected MCP server's scope
//
// oidc-provider refuses an authorization request that ends with no scope
// granted (access_denied, "no scope was granted"), so a client must request
// at least one scope the resource accepts.
//   autoSubmit          true: the login and consent pages submit themselves
//                       (for a real browser that nobody clicks in)
//
// Recording and control:
//   as.requests                     every request to the registration, token
//                                   and revocation endpoints, in order:
//                                   { endpoint: "registration"|"token"|"revocation",
//                                     method, url, headers (lower-case names),
//                                     rawHeaders, body (raw text),
//                                     form (object of the form fields, for form
//                                     bodies), status (set when answered),
//                                     response (the body text sent) }
//   as.count(endpoint)              how many such requests arrived
//   as.authorizations               the URL of every request to the
//                                   authorization endpoint, in order (a
//                                   browser sent there to log in)
//   as.clearRequests()
//   as.findAccessToken(token)       the provider's live access token, or undefined
//                                   when unknown, expired or revoked
//   as.revokeAccessToken(token)     revokes one access token server-side
//   as.revokeGrantOf(token)         revokes the grant behind an access or
//                                   refresh token (all its tokens); true when found
//   as.provider                     the oidc-provider instance itself
//
// Layouts and hostile answers, for the discovery and mix-up suites:
//   issuerPath          a path the issuer ends with ("/tenant"): the provider
//                       is mounted below it (default "": the origin)
//   asMetadata          where the metadata document is served, the only one
//                       of the four well-known places that answers:
//                       "openid-appended" (<issuer>/.well-known/openid-configuration),
//                       "openid-inserted", "oauth-inserted"
//                       (RFC 8414's <origin>/.well-known/oauth-authorization-server<path>),
//                       "oauth-appended"
//                       (default: wherever oidc-provider serves it)
//   metadataIssuer      with asMetadata: the document names this issuer
//                       instead of its own
//   redirectIss         the authorization redirect carries this iss instead
//                       of the issuer
//
// Known account: login "alice" with password "secret" (the forms come filled in).
import './quiet_oidc_provider.mjs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import Provider, { errors } from 'oidc-provider';
import { listenOnLoopback } from './listening.mjs';

const ACCOUNT = { login: 'alice', password: 'secret' };

const RECORDED = new Map([
  ['/reg', 'registration'],
  ['/token', 'token'],
  ['/token/revocation', 'revocation'],
]);

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function page(res, status, title, body, autoSubmit) {
  const script = autoSubmit ? '<script>document.forms[0].submit()</script>' : '';
  const html = `<!DOCTYPE html><html><head><title>${escapeHtml(title)}</title></head><body>${body}${script}</body></html>`;
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(html);
}

export async function startAuthServer({
  accessTokenTtl = 3600,
  refreshTokenTtl = 14 * 24 * 3600,
  issueRefreshTokens = true,
  rotateRefreshTokens = true,
  omitRefreshTokenOnRefresh = false,
  registration = true,
  registrationAuthMethod = undefined,
  clients = [],
  extraScopes = ['mcp:tools'],
  autoSubmit = false,
  issuerPath = '',
  asMetadata = undefined,
  metadataIssuer = undefined,
  redirectIss = undefined,
} = {}) {
  const httpServer = http.createServer();
  const listening = await listenOnLoopback(httpServer);
  const origin = `http://127.0.0.1:${listening.port}`;
  const issuer = `${origin}${issuerPath}`;
  const metadataPaths = {
    'openid-appended': `${issuerPath}/.well-known/openid-configuration`,
    'openid-inserted': `/.well-known/openid-configuration${issuerPath}`,
    'oauth-inserted': `/.well-known/oauth-authorization-server${issuerPath}`,
    'oauth-appended': `${issuerPath}/.well-known/oauth-authorization-server`,
  };
  if (asMetadata !== undefined && !metadataPaths[asMetadata]) throw new Error(`unknown asMetadata ${asMetadata}`);
  const INTERNAL = 'x-fixture-internal';

  // resource URL -> scopes (array) the resource accepts
  const resources = new Map();

  const provider = new Provider(issuer, {
    clients,
    scopes: ['openid', 'offline_access', ...extraScopes],
    findAccount: async (_ctx, id) => ({ accountId: id, claims: async () => ({ sub: id }) }),
    cookies: { keys: ['quorvel-test-cookie-key'] },
    pkce: { required: () => true },
    ttl: {
      AccessToken: accessTokenTtl,
      RefreshToken: refreshTokenTtl,
      AuthorizationCode: 120,
      Grant: 14 * 24 * 3600,
      Interaction: 600,
      Session: 14 * 24 * 3600,
    },
    features: {
      devInteractions: { enabled: false },
      registration: { enabled: registration },
      revocation: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: async (_ctx, _client, oneOf) => oneOf,
        useGrantedResource: async () => true,
        getResourceServerInfo: async (_ctx, indicator) => {
          const scopes = resources.get(indicator);
          if (!scopes) throw new errors.InvalidTarget(`unknown resource ${indicator}`);
          return {
            scope: scopes.join(' '),
            audience: indicator,
            accessTokenTTL: accessTokenTtl,
            accessTokenFormat: 'opaque',
          };
        },
      },
    },
    // With a resource indicator oidc-provider's default issues refresh tokens
    // only for offline_access without an audience; a public client of a
    // protected resource gets one whenever it registered the grant type.
    issueRefreshToken: async (_ctx, client) => issueRefreshTokens && client.grantTypeAllowed('refresh_token'),
    rotateRefreshToken: () => rotateRefreshTokens,
    interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
    // No id_token or userinfo is involved; keep the console quiet about
    // defaults the suites do not care about.
    clientBasedCORS: () => false,
    renderError: async (ctx, out) => {
      ctx.type = 'html';
      ctx.body = `<!DOCTYPE html><html><body><h1>Error</h1><pre>${escapeHtml(JSON.stringify(out))}</pre></body></html>`;
    },
  });
  const providerHandler = provider.callback();

  const requests = [];
  const authorizations = [];

  async function interaction(req, res) {
    const url = new URL(req.url, issuer);
    const [, , uid, action] = url.pathname.split('/');
    let details;
    try {
      details = await provider.interactionDetails(req, res);
    } catch (error) {
      page(res, 400, 'Error', `<h1>Error</h1><p>${escapeHtml(error.message)}</p>`, false);
      return;
    }
    if (details.uid !== uid) {
      page(res, 400, 'Error', '<h1>Error</h1><p>interaction mismatch</p>', false);
      return;
    }
    const prompt = details.prompt.name;
    if (req.method === 'GET' && !action) {
      if (prompt === 'login') {
        page(res, 200, 'Sign in', `<h1>Sign in</h1>
<form method="post" action="/interaction/${uid}/login">
<input name="login" value="${ACCOUNT.login}"><input name="password" type="password" value="${ACCOUNT.password}">
<button type="submit">Sign in</button></form>`, autoSubmit);
        return;
      }
      const client = await provider.Client.find(details.params.client_id);
      page(res, 200, 'Authorize', `<h1>Authorize ${escapeHtml(client?.clientName ?? details.params.client_id)}</h1>
<form method="post" action="/interaction/${uid}/confirm"><button type="submit">Allow</button></form>
<form method="post" action="/interaction/${uid}/abort"><button type="submit">Deny</button></form>`, autoSubmit);
      return;
    }
    if (req.method !== 'POST') {
      page(res, 405, 'Error', '<h1>Method not allowed</h1>', false);
      return;
    }
    const form = Object.fromEntries(new URLSearchParams(await readBody(req)));
    if (action === 'login' && prompt === 'login') {
      if (form.login !== ACCOUNT.login || form.password !== ACCOUNT.password) {
        page(res, 200, 'Sign in', '<h1>Sign in</h1><p>Wrong login or password.</p>', false);
        return;
      }
      await provider.interactionFinished(req, res, { login: { accountId: form.login } }, { mergeWithLastSubmission: false });
      return;
    }
    if (action === 'confirm' && prompt === 'consent') {
      const { accountId } = details.session;
      const grant = details.grantId
        ? await provider.Grant.find(details.grantId)
        : new provider.Grant({ accountId, clientId: details.params.client_id });
      const { missingOIDCScope, missingResourceScopes } = details.prompt.details;
      if (missingOIDCScope) grant.addOIDCScope(missingOIDCScope.join(' '));
      for (const [indicator, scopes] of Object.entries(missingResourceScopes ?? {})) {
        grant.addResourceScope(indicator, scopes.join(' '));
      }
      const grantId = await grant.save();
      await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
      return;
    }
    if (action === 'abort') {
      await provider.interactionFinished(
        req,
        res,
        { error: 'access_denied', error_description: 'End-User aborted interaction' },
        { mergeWithLastSubmission: false },
      );
      return;
    }
    page(res, 400, 'Error', '<h1>Unexpected step</h1>', false);
  }

  async function metadataDocument() {
    const response = await fetch(`${issuer}/.well-known/openid-configuration`, { headers: { [INTERNAL]: '1' } });
    const document = await response.json();
    if (metadataIssuer !== undefined) document.issuer = metadataIssuer;
    return document;
  }

  httpServer.on('request', async (req, res) => {
    try {
      let path = req.url.split('?')[0];
      if (asMetadata !== undefined && req.headers[INTERNAL] === undefined && Object.values(metadataPaths).includes(path)) {
        if (path !== metadataPaths[asMetadata]) {
          res.writeHead(404, { 'Content-Type': 'application/json' });
          res.end('{}');
          return;
        }
        const body = JSON.stringify(await metadataDocument());
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(body);
        return;
      }
      if (redirectIss !== undefined) {
        const setHeader = res.setHeader.bind(res);
        res.setHeader = (name, value) => {
          if (String(name).toLowerCase() === 'location' && String(value).includes('/callback?')) {
            const target = new URL(String(value));
            target.searchParams.set('iss', redirectIss);
            value = target.href;
          }
          return setHeader(name, value);
        };
      }
      if (issuerPath && path.startsWith(`${issuerPath}/`)) {
        // Mounted below the issuer's path, as an express app would do it.
        req.originalUrl = req.url;
        req.url = req.url.slice(issuerPath.length);
        path = path.slice(issuerPath.length);
      }
      if (path === '/auth') authorizations.push(req.url);
      if (path.startsWith('/interaction/')) {
        await interaction(req, res);
        return;
      }
      const endpoint = RECORDED.get(path);
      if (endpoint && req.method === 'POST') {
        // Read the body here to record it; oidc-provider takes an already
        // read body from req.body.
        let body = await readBody(req);
        if (endpoint === 'registration' && registrationAuthMethod !== undefined) {
          body = JSON.stringify({ ...JSON.parse(body), token_endpoint_auth_method: registrationAuthMethod });
        }
        req.body = body;
        const headers = { ...req.headers };
        const record = { endpoint, method: req.method, url: req.url, headers, rawHeaders: [...req.rawHeaders], body, status: 0, response: '' };
        if ((headers['content-type'] ?? '').startsWith('application/x-www-form-urlencoded')) {
          record.form = Object.fromEntries(new URLSearchParams(body));
        }
        requests.push(record);
        const chunks = [];
        const write = res.write.bind(res);
        const end = res.end.bind(res);
        res.write = (chunk, ...rest) => {
          if (chunk) chunks.push(Buffer.from(chunk));
          return write(chunk, ...rest);
        };
        res.end = (chunk, ...rest) => {
          if (omitRefreshTokenOnRefresh && endpoint === 'token' && record.form?.grant_type === 'refresh_token'
              && res.statusCode === 200 && chunk && typeof chunk !== 'function') {
            const answer = JSON.parse(Buffer.from(chunk).toString('utf8'));
            delete answer.refresh_token;
            chunk = Buffer.from(JSON.stringify(answer));
            res.setHeader('Content-Length', chunk.length);
          }
          if (chunk && typeof chunk !== 'function') chunks.push(Buffer.from(chunk));
          record.status = res.statusCode;
          record.response = Buffer.concat(chunks).toString('utf8');
          return end(chunk, ...rest);
        };
      }
      providerHandler(req, res);
    } catch (error) {
      if (!res.headersSent) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(String(error?.stack ?? error));
      }
    }
  });

  async function findAccessToken(token) {
    const at = await provider.AccessToken.find(token);
    if (!at || at.isExpired) return undefined;
    return at;
  }

  return {
    issuer,
    provider,
    requests,
    authorizations,
    allowResource(url, scopes = []) {
      resources.set(url, scopes);
    },
    count(endpoint) {
      return requests.filter((r) => r.endpoint === endpoint).length;
    },
    clearRequests() {
      requests.length = 0;
      authorizations.length = 0;
    },
    findAccessToken,
    async revokeAccessToken(token) {
      const at = await provider.AccessToken.find(token);
      if (!at) return false;
      await at.destroy();
      return true;
    },
    async revokeGrantOf(token) {
      const found = (await provider.AccessToken.find(token)) ?? (await provider.RefreshToken.find(token));
      if (!found) return false;
      await Promise.all([
        provider.AccessToken.revokeByGrantId(found.grantId),
        provider.RefreshToken.revokeByGrantId(found.grantId),
        provider.AuthorizationCode.revokeByGrantId(found.grantId),
        provider.Grant.adapter.destroy(found.grantId),
      ]);
      return true;
    },
    close: listening.stop,
  };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const as = await startAuthServer();
  process.stdout.write(`issuer ${as.issuer}\n`);
  process.on('SIGTERM', () => as.close().then(() => process.exit(0)));
}
