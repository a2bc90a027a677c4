// A real MCP server over Streamable HTTP, built from the SDK: stateful
// sessions, a bearer token that must match, and a few tools. Replies are event
// streams by default, or JSON bodies with `jsonResponse`.
//
// Used in-process by the suites (startSdkServer) and as a child process by the
// benchmark: `node sdk_server.mjs --token T [--json] [--backlog N]` prints "listening <url>".
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';
import { z } from 'zod';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { listenOnLoopback } from './listening.mjs';

function buildServer() {
  const server = new McpServer(
    { name: 'relay-peer', version: '1.0.0' },
    { capabilities: { logging: {} } },
  );
  server.registerTool(
    'add',
    { description: 'Adds two numbers', inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }] }),
  );
  server.registerTool(
    'echo',
    { description: 'Echoes its text', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text }] }),
  );
  // Sends `count` log notifications tied to the request before answering: with
  // event-stream replies they travel on the POST's own stream.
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
  // Asks the client for a completion in the middle of the call: the request
  // travels on the POST's stream and the client's answer comes back as a POST.
  server.registerTool(
    'ask',
    { description: 'Asks the client to sample', inputSchema: { question: z.string() } },
    async ({ question }, extra) => {
      const answer = await extra.sendRequest(
        {
          method: 'sampling/createMessage',
          params: { messages: [{ role: 'user', content: { type: 'text', text: question } }], maxTokens: 10 },
        },
        z.object({ content: z.object({ type: z.string(), text: z.string() }) }).passthrough(),
      );
      return { content: [{ type: 'text', text: `client said: ${answer.content.text}` }] };
    },
  );
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// Starts the server on 127.0.0.1 (port 0: a free one). `token` is the only
// bearer token accepted; anything else gets 401. `accepts(req)`, when given,
// decides instead which requests get past that check (a server that needs no
// login, one that takes an API key). `heard` holds the headers of every
// request, in order.
export async function startSdkServer({ token, jsonResponse = false, port = 0, backlog, accepts } = {}) {
  const sessions = new Map(); // session id -> { server, transport }
  const log = []; // { method, sessionId, authorized, status } per HTTP request
  const streamWaiters = [];
  const openStreams = []; // session ids of GET streams answered 200
  const heard = []; // { method, headers } per HTTP request

  function noteStream(sessionId) {
    openStreams.push(sessionId);
    for (const w of streamWaiters.splice(0)) w(sessionId);
  }

  const httpServer = http.createServer(async (req, res) => {
    const entry = { method: req.method, sessionId: req.headers['mcp-session-id'], authorized: false, status: 0 };
    log.push(entry);
    heard.push({ method: req.method, headers: req.headers });
    const writeHead = res.writeHead.bind(res);
    res.writeHead = (status, ...rest) => {
      entry.status = status;
      const result = writeHead(status, ...rest);
      // The transport registers the GET stream before answering it, so from
      // here on messages sent outside any request go down this stream.
      if (req.method === 'GET' && status === 200) noteStream(entry.sessionId);
      return result;
    };
    try {
      const allowed = accepts ? accepts(req) : req.headers.authorization === `Bearer ${token}`;
      if (!allowed) {
        await readBody(req);
        res.writeHead(401, { 'WWW-Authenticate': 'Bearer', 'Content-Type': 'application/json' });
        res.end('{"error":"invalid_token"}');
        return;
      }
      entry.authorized = true;
      const sessionId = req.headers['mcp-session-id'];
      if (req.method === 'POST') {
        const body = JSON.parse(await readBody(req));
        let session = sessionId ? sessions.get(sessionId) : undefined;
        if (!session && !sessionId && isInitializeRequest(body)) {
          const server = buildServer();
          const transport = new StreamableHTTPServerTransport({
            sessionIdGenerator: () => randomUUID(),
            enableJsonResponse: jsonResponse,
            onsessioninitialized: (id) => sessions.set(id, session),
          });
          session = { server, transport };
          await server.connect(transport);
        }
        if (!session) {
          res.writeHead(sessionId ? 404 : 400, { 'Content-Type': 'application/json' });
          res.end('{"jsonrpc":"2.0","error":{"code":-32000,"message":"unknown session"},"id":null}');
          return;
        }
        await session.transport.handleRequest(req, res, body);
        return;
      }
      const session = sessionId ? sessions.get(sessionId) : undefined;
      if (!session) {
        res.writeHead(sessionId ? 404 : 400, { 'Content-Type': 'text/plain' });
        res.end('unknown session');
        return;
      }
      await session.transport.handleRequest(req, res);
    } catch (error) {
      if (!res.headersSent) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(String(error?.stack ?? error));
      }
    }
  });
  const listening = await listenOnLoopback(httpServer, port, { backlog });
  const url = `http://127.0.0.1:${listening.port}/mcp`;

  return {
    url,
    sessions,
    log,
    heard,
    // The one session, when exactly one has been initialized.
    onlySession() {
      if (sessions.size !== 1) throw new Error(`expected one session, have ${sessions.size}`);
      return [...sessions.values()][0];
    },
    // Resolves with the session id once a GET stream has been answered (at
    // once when one already was).
    streamOpened(timeoutMs = 30000) {
      if (openStreams.length > 0) return Promise.resolve(openStreams[0]);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no GET stream within ${timeoutMs} ms`)), timeoutMs);
        streamWaiters.push((id) => { clearTimeout(timer); resolve(id); });
      });
    },
    async close() {
      for (const { transport } of sessions.values()) await transport.close().catch(() => {});
      await listening.stop();
    },
  };
}

// Child-process mode for the benchmark.
if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const token = args[args.indexOf('--token') + 1];
  const backlog = args.includes('--backlog') ? Number(args[args.indexOf('--backlog') + 1]) : undefined;
  const peer = await startSdkServer({ token, jsonResponse: args.includes('--json'), backlog });
  process.stdout.write(`listening ${peer.url}\n`);
  process.on('SIGTERM', () => peer.close().then(() => process.exit(0)));
}
