// The v2 SDK's stdio client (@modelcontextprotocol/client) with the bridge as
// its server, as a client of the 2026-07-28 revision runs it: `negotiation`
// is 'auto' (a server/discover probe on a throw-away bridge first) or a
// pinned version.
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { BRIDGE, bridgeEnv } from './bridge.mjs';

// Starts the bridge for `serverId` under `home` and connects a client that
// accepts elicitations (answering `elicit(params)`). The bridge's stderr is in
// `stderr()`. Closed when the test ends.
export async function connectModernClient(t, { home, serverId = 'demo', negotiation = 'auto', elicit, env = {} }) {
  const transport = new StdioClientTransport({
    command: BRIDGE, args: [serverId], env: bridgeEnv(home, env), stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.setEncoding('utf8');
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const mode = negotiation === 'auto' ? 'auto' : { pin: negotiation };
  const client = new Client(
    { name: 'modern-e2e', version: '1.0.0' },
    { versionNegotiation: { mode }, capabilities: { elicitation: { form: {} } } },
  );
  if (elicit) client.setRequestHandler('elicitation/create', async (request) => elicit(request.params));
  t.after(() => client.close());
  await client.connect(transport, { timeout: 30000 });
  return { client, stderr: () => stderr };
}
