// A real MCP server of the 2026-07-28 revision, built from the v2 SDK
// (@modelcontextprotocol/server behind @modelcontextprotocol/node) on
// 127.0.0.1: modern only (`legacy: 'reject'`) or, by default, dual (2025-era
// requests served statelessly beside it). It records every request's method
// and headers, and what its handlers saw: a slow call aborted, a listen
// stream closed, the Mcp-Param header of the region tool.
import http from 'node:http';
import * as z from 'zod/v4';
import {
  McpServer, createMcpHandler, fromJsonSchema, inputRequired, acceptedContent,
} from '@modelcontextprotocol/server';
import { toNodeHandler } from '@modelcontextprotocol/node';

function buildServer(seen) {
  const server = new McpServer(
    { name: 'modern-peer', version: '2.0.0' },
    { capabilities: { tools: { listChanged: true } } },
  );
  server.registerTool(
    'echo',
    { description: 'Echoes its text', inputSchema: z.object({ text: z.string() }) },
    async ({ text }) => ({ content: [{ type: 'text', text }] }),
  );
  // Asks the client to confirm first: the revision's multi round-trip.
  server.registerTool(
    'deploy',
    { description: 'Deploys after a confirmation', inputSchema: z.object({ env: z.string() }) },
    async ({ env }, ctx) => {
      const confirmation = z.object({ confirm: z.boolean() });
      const answer = acceptedContent(ctx.mcpReq.inputResponses, 'confirm', confirmation);
      if (answer?.confirm !== true) {
        return inputRequired({
          inputRequests: {
            confirm: inputRequired.elicit({ message: `Deploy to ${env}?`, requestedSchema: confirmation }),
          },
        });
      }
      return { content: [{ type: 'text', text: `deployed to ${env}` }] };
    },
  );
  // Reports progress `steps` times, then answers once the test calls
  // releaseSteps(): the client handles a notification after a reply that
  // arrives with it in one read, and would then drop it as stale.
  server.registerTool(
    'steps',
    { description: 'Reports progress', inputSchema: z.object({ steps: z.number().int() }) },
    async ({ steps }, ctx) => {
      const token = ctx.mcpReq._meta?.progressToken;
      for (let i = 1; i <= steps; i += 1) {
        if (token !== undefined) {
          await ctx.mcpReq.notify({ method: 'notifications/progress', params: { progressToken: token, progress: i, total: steps } });
        }
      }
      await seen.stepsReleased;
      return { content: [{ type: 'text', text: `${steps} steps` }] };
    },
  );
  // Never answers on its own: ends when the client cancels it.
  server.registerTool(
    'slow',
    { description: 'Waits until cancelled', inputSchema: z.object({}) },
    async (_args, ctx) => {
      seen.slowStarted += 1;
      await new Promise((resolve) => {
        if (ctx.mcpReq.signal.aborted) resolve();
        ctx.mcpReq.signal.addEventListener('abort', resolve, { once: true });
      });
      seen.slowAborted += 1;
      return { content: [{ type: 'text', text: 'too late' }] };
    },
  );
  // Its region argument travels in a header too: "Mcp-Param-Region".
  server.registerTool(
    'region',
    {
      description: 'Names the region it was routed to',
      inputSchema: fromJsonSchema({
        type: 'object',
        properties: { region: { type: 'string', 'x-mcp-header': 'Region' }, note: { type: 'string' } },
        required: ['region'],
      }),
    },
    async ({ region }) => ({ content: [{ type: 'text', text: `routed to ${region}` }] }),
  );
  return server;
}

// Starts the server; `legacy: 'reject'` for modern only. Closed when the test ends.
export async function startModernServer(t, { legacy } = {}) {
  const seen = { slowStarted: 0, slowAborted: 0, listensClosed: 0, requests: [] };
  let releaseSteps;
  seen.stepsReleased = new Promise((resolve) => { releaseSteps = resolve; });
  const handler = createMcpHandler(() => buildServer(seen), { ...(legacy ? { legacy } : {}), keepAliveMs: 200 });
  const serve = toNodeHandler(handler);
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const record = { method: req.method, headers: req.headers };
    seen.requests.push(record);
    if (req.headers['mcp-method'] === 'subscriptions/listen') {
      res.on('close', () => { seen.listensClosed += 1; });
    }
    serve(req, res);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(async () => {
    await handler.close().catch(() => {});
    for (const socket of sockets) socket.destroy();
    await new Promise((resolve) => server.close(resolve));
  });
  return { url: `http://127.0.0.1:${server.address().port}/mcp`, seen, notify: handler.notify, releaseSteps };
}
