// A real MCP server on the older HTTP+SSE transport (the 2024-11-05
// revision), built from the v1 SDK's SSEServerTransport: a GET of /sse opens
// the event stream, whose `endpoint` event names /messages?sessionId=<id>,
// and every message is POSTed there (answered 202, its reply sent on the
// stream). A POST to /sse itself (what a Streamable HTTP client tries first)
// gets `postStatus` (405 by default), as servers of that time answer.
//
//   const legacy = await startLegacySseServer({ token: 'tok' });
//   legacy.url         // "http://127.0.0.1:<port>/sse"
//   legacy.log         // { method, path, authorization, status } per HTTP request
//   legacy.accept(t)   // from now on bearer token `t` is the one accepted
//   legacy.notify(m)   // sends notification `m` on every open stream
//   await legacy.close();
//
// With `token`, every request needs "Authorization: Bearer <token>"; anything
// else gets 401 with a bare Bearer challenge.
import http from 'node:http';
import { z } from 'zod';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import { listenOnLoopback } from './listening.mjs';

function buildServer() {
  const server = new McpServer({ name: 'legacy-sse-peer', version: '1.0.0' }, { capabilities: { logging: {} } });
  server.registerTool(
    'add',
    { description: 'Adds two numbers', inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }] }),
  );
  // Logs `count` lines before answering: on this transport they travel on the
  // one event stream, ahead of the reply.
  server.registerTool(
    'chatter',
    { description: 'Logs before answering', inputSchema: { count: z.number().int() } },
    async ({ count }, extra) => {
      for (let i = 0; i < count; i += 1) {
        await extra.sendNotification({
          method: 'notifications/message',
          params: { level: 'info', logger: 'chatter', data: `line ${i}` },
        });
      }
      return { content: [{ type: 'text', text: `logged ${count}` }] };
    },
  );
  return server;
}

export async function startLegacySseServer({ token, postStatus = 405 } = {}) {
  let accepted = token;
  const sessions = new Map(); // session id -> { server, transport }
  const log = [];
  const httpServer = http.createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const entry = { method: req.method, path, authorization: req.headers.authorization, apiKey: req.headers['x-api-key'], status: 0 };
    log.push(entry);
    const writeHead = res.writeHead.bind(res);
    res.writeHead = (status, ...rest) => {
      entry.status = status;
      return writeHead(status, ...rest);
    };
    try {
      if (accepted !== undefined && req.headers.authorization !== `Bearer ${accepted}`) {
        req.resume();
        res.writeHead(401, { 'WWW-Authenticate': 'Bearer', 'Content-Type': 'application/json' });
        res.end('{"error":"invalid_token"}');
        return;
      }
      if (req.method === 'GET' && path === '/sse') {
        const transport = new SSEServerTransport('/messages', res);
        const server = buildServer();
        sessions.set(transport.sessionId, { server, transport });
        transport.onclose = () => sessions.delete(transport.sessionId);
        await server.connect(transport);
        return;
      }
      if (req.method === 'POST' && path === '/messages') {
        const sessionId = new URL(req.url, 'http://127.0.0.1').searchParams.get('sessionId');
        const session = sessions.get(sessionId);
        if (!session) {
          req.resume();
          res.writeHead(404, { 'Content-Type': 'text/plain' }).end('unknown session');
          return;
        }
        await session.transport.handlePostMessage(req, res);
        return;
      }
      req.resume();
      res.writeHead(path === '/sse' ? postStatus : 404, { 'Content-Type': 'text/plain' });
      res.end(path === '/sse' ? 'Method Not Allowed' : 'Not Found');
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' }).end(String(error));
    }
  });
  const listening = await listenOnLoopback(httpServer);
  return {
    url: `http://127.0.0.1:${listening.port}/sse`,
    port: listening.port,
    log,
    sessions,
    accept(next) { accepted = next; },
    async notify(message) {
      for (const { transport } of sessions.values()) await transport.send({ jsonrpc: '2.0', ...message });
    },
    async close() {
      for (const { transport } of sessions.values()) await transport.close().catch(() => {});
      await listening.stop();
    },
  };
}
