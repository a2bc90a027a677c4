// The authorization server (peers/oauth_server.mjs) and the protected MCP
// server (peers/protected_mcp_server.mjs) together in one child process, for
// the demo and for anything that wants them outside a test process:
//
//   node tests/e2e/peers/oauth_peers.mjs [--access-token-ttl S] [--no-rotation]
//                                        [--no-refresh-tokens] [--no-registration]
//
// prints one line of JSON, {"issuer":"http://127.0.0.1:<p>","mcpUrl":"http://127.0.0.1:<q>/mcp"},
// once both listen on 127.0.0.1, and runs until SIGTERM or SIGINT, closing
// both servers.
import { startAuthServer } from './oauth_server.mjs';
import { startProtectedMcpServer } from './protected_mcp_server.mjs';

const args = process.argv.slice(2);
const valueOf = (name) => {
  const index = args.indexOf(name);
  return index >= 0 ? Number(args[index + 1]) : undefined;
};

const authServer = await startAuthServer({
  accessTokenTtl: valueOf('--access-token-ttl') ?? 3600,
  rotateRefreshTokens: !args.includes('--no-rotation'),
  issueRefreshTokens: !args.includes('--no-refresh-tokens'),
  registration: !args.includes('--no-registration'),
});
const mcp = await startProtectedMcpServer({ authServer });
process.stdout.write(`${JSON.stringify({ issuer: authServer.issuer, mcpUrl: mcp.url })}\n`);

let closing = false;
async function close() {
  if (closing) return;
  closing = true;
  await mcp.close();
  await authServer.close();
  process.exit(0);
}
process.on('SIGTERM', close);
process.on('SIGINT', close);
