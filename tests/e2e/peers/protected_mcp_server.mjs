// A real MCP server over Streamable HTTP (the SDK's transport, stateful
// sessions) protected by the authorization server of peers/oauth_server.mjs:
// every request needs a bearer token that this authorization server issued for
// this server's URL (its resource indicator), still live (not expired, not
// revoked). Anything else gets 401 with
//   WWW-Authenticate: Bearer error="invalid_token", error_description="…",
//                     resource_metadata="<url of the metadata below>"
// written by the SDK's requireBearerAuth. The protected-resource metadata is
// served at /.well-known/oauth-protected-resource/mcp, naming the
// authorization server's issuer.
//
// Start it in-process, after the authorization server:
//
//   import { startProtectedMcpServer } from './peers/protected_mcp_server.mjs';
//   const mcp = await startProtectedMcpServer({ authServer: as });
//   mcp.url                 // "http://127.0.0.1:<port>/mcp", the resource
//   mcp.metadataUrl         // its protected-resource metadata
//   mcp.log                 // { method, status, token, sessionId, tool } per request to /mcp
//                           // (tool: the name a tools/call that got past the token check names)
//   mcp.acceptedTokens()    // bearer tokens that were accepted, in order
//   mcp.refuse(tool, challenge)
//                           // from now on a tools/call of `tool` gets 403 with
//                           // the body {"error":"forbidden"} and, unless
//                           // `challenge` is null, that WWW-Authenticate value
//   mcp.moveTo(as2)         // from now on another authorization server (its
//                           // issuer in the metadata, its tokens accepted)
//   mcp.admitAnonymous(on)  // while on, a request without Authorization is
//                           // served as if it needed none
//   await mcp.close();
//
// Options:
//   authServer         required: the object startAuthServer returned
//   scopesSupported    the metadata's scopes_supported (default ["mcp:tools"],
//                      also the scopes the authorization server grants for
//                      this resource); null leaves the member out
//   challenge          false: the 401 carries a bare "Bearer" challenge
//                      without resource_metadata (default true)
//   prm                where the protected-resource metadata is found:
//                      "challenge" (named by the 401 and at the path-inserted
//                      well-known place, the default), "path" (only at
//                      /.well-known/oauth-protected-resource/mcp, a bare
//                      challenge), "root" (only at
//                      /.well-known/oauth-protected-resource), "none" (no
//                      metadata; the authorization server's metadata served
//                      at this origin's /.well-known/oauth-authorization-server)
//   challengeScope     a scope the 401 challenge names (its scope parameter)
//   resource           the metadata's resource (default the server URL;
//                      "origin": the server's origin); the
//                      audience the server accepts
////   toolScopes         tool name -> the space-separated scopes a call of that
//                      tool needs: a tools/call whose token lacks any of them
//                      gets 403 with
//                        WWW-Authenticate: Bearer error="insufficient_scope",
//                          scope="<the scopes>", resource_metadata="…"
//                      and is not run (default: no tool needs a scope)
//
// Tools: "echo" (returns its text) and "whoami" (the client id and scopes of
// the token that called it).
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import express from 'express';
import { z } from 'zod';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { listenOnLoopback } from './listening.mjs';

function buildServer() {
  const server = new McpServer({ name: 'protected-peer', version: '1.0.0' });
  server.registerTool(
    'echo',
    { description: 'Echoes its text', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text }] }),
  );
  server.registerTool('whoami', { description: 'Who the token belongs to' }, async (extra) => ({
    content: [{ type: 'text', text: JSON.stringify({ clientId: extra.authInfo?.clientId, scopes: extra.authInfo?.scopes }) }],
  }));
  return server;
}

export async function startProtectedMcpServer({ authServer, scopesSupported = ['mcp:tools'], challenge = true, prm = 'challenge', resource = undefined, challengeScope = undefined, toolScopes = {} } = {}) {
  if (!authServer) throw new Error('startProtectedMcpServer needs the authServer');
  const app = express();
  const httpServer = http.createServer(app);
  const listening = await listenOnLoopback(httpServer);
  const origin = `http://127.0.0.1:${listening.port}`;
  const url = `${origin}/mcp`;
  const metadataUrl = `${origin}/.well-known/oauth-protected-resource/mcp`;
  const published = resource === 'origin' ? origin : resource ?? url;
  authServer.allowResource(published, scopesSupported ?? []);
  const metadataPath = prm === 'root' ? '/.well-known/oauth-protected-resource' : '/.well-known/oauth-protected-resource/mcp';
  const named = challenge && prm === 'challenge';

  const sessions = new Map();
  const log = [];

  const verifier = {
    async verifyAccessToken(token) {
      const at = await authServer.findAccessToken(token);
      if (!at) throw new InvalidTokenError('Invalid or expired token');
      return {
        token,
        clientId: at.clientId,
        scopes: at.scope ? at.scope.split(' ') : [],
        expiresAt: at.exp,
        resource: new URL(Array.isArray(at.aud) ? at.aud[0] : at.aud),
      };
    },
  };

  if (prm !== 'none') {
    app.get(metadataPath, (_req, res) => {
      const metadata = { resource: published, authorization_servers: [authServer.issuer], bearer_methods_supported: ['header'] };
      if (scopesSupported) metadata.scopes_supported = scopesSupported;
      res.json(metadata);
    });
  } else {
    app.get('/.well-known/oauth-authorization-server', async (_req, res) => {
      const response = await fetch(`${authServer.issuer}/.well-known/openid-configuration`, { headers: { 'x-fixture-internal': '1' } });
      res.json(await response.json());
    });
  }

  app.use('/mcp', (req, res, next) => {
    const entry = { method: req.method, status: 0, token: undefined, sessionId: req.headers['mcp-session-id'] };
    const match = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    if (match) entry.token = match[1];
    log.push(entry);
    res.locals.entry = entry;
    if (challengeScope !== undefined) {
      const setHeader = res.setHeader.bind(res);
      // Only the 401 challenge: a 403 names the scope it needs itself.
      res.setHeader = (name, value) => setHeader(name, String(name).toLowerCase() === 'www-authenticate' && !String(value).includes('insufficient_scope') ? `${value}, scope="${challengeScope}"` : value);
    }
    res.on('finish', () => { entry.status = res.statusCode; });
    next();
  });
  const bearerAuth = requireBearerAuth({
    verifier,
    expectedResource: new URL(published),
    resourceMetadataUrl: named ? metadataUrl : undefined,
  });
  let anonymous = false;
  app.use('/mcp', (req, res, next) => (anonymous && req.headers.authorization === undefined ? next() : bearerAuth(req, res, next)));
  app.use('/mcp', express.json());

  const refused = new Map();
  app.post('/mcp', (req, res, next) => {
    if (req.body?.method === 'tools/call') res.locals.entry.tool = req.body.params?.name;
    const refusal = req.body?.method === 'tools/call' ? refused.get(req.body.params?.name) : undefined;
    if (refusal !== undefined) {
      if (refusal !== null) res.setHeader('WWW-Authenticate', refusal);
      res.status(403).json({ error: 'forbidden' });
      return;
    }
    const needed = req.body?.method === 'tools/call' ? toolScopes[req.body.params?.name] : undefined;
    if (!needed) return next();
    const held = new Set(req.auth?.scopes ?? []);
    if (needed.split(' ').every((scope) => held.has(scope))) return next();
    res.setHeader('WWW-Authenticate', `Bearer error="insufficient_scope", scope="${needed}", resource_metadata="${metadataUrl}", error_description="this tool needs ${needed}"`);
    res.status(403).json({ error: 'insufficient_scope', error_description: `this tool needs ${needed}` });
  });

  app.all('/mcp', async (req, res) => {
    try {
      const sessionId = req.headers['mcp-session-id'];
      let session = sessionId ? sessions.get(sessionId) : undefined;
      if (req.method === 'POST' && !session && !sessionId && isInitializeRequest(req.body)) {
        const server = buildServer();
        const transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          onsessioninitialized: (id) => sessions.set(id, session),
        });
        session = { server, transport };
        await server.connect(transport);
      }
      if (!session) {
        res.status(sessionId ? 404 : 400).json({ jsonrpc: '2.0', error: { code: -32000, message: 'unknown session' }, id: null });
        return;
      }
      await session.transport.handleRequest(req, res, req.body);
    } catch (error) {
      if (!res.headersSent) res.status(500).type('text/plain').send(String(error?.stack ?? error));
    }
  });

  return {
    url,
    metadataUrl,
    log,
    sessions,
    refuse(tool, challenge) {
      refused.set(tool, challenge);
    },
    admitAnonymous(on) {
      anonymous = on;
    },
    moveTo(other) {
      authServer = other;
      other.allowResource(published, scopesSupported ?? []);
    },
    acceptedTokens() {
      return log.filter((e) => e.status >= 200 && e.status < 300 && e.token).map((e) => e.token);
    },
    async close() {
      for (const { transport } of sessions.values()) await transport.close().catch(() => {});
      await listening.stop();
    },
  };
}
