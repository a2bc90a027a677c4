// The SDK's stdio client with the bridge as its server: what an AI client does.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { BRIDGE, bridgeEnv } from './bridge.mjs';

// Starts the bridge for `serverId` under `home` and connects a client to it
// (initialize and the initialized notification). `setup(client)` runs before
// connecting, to install handlers for what the server may send. The bridge's
// stderr is collected in `stderr()`. `env` adds to the bridge's environment.
// Closed when the test ends.
export async function connectThroughBridge(t, { home, serverId, capabilities = {}, setup, env = {}, timeout = 60000 } = {}) {
  const transport = new StdioClientTransport({
    command: BRIDGE,
    args: [serverId],
    env: bridgeEnv(home, env),
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.setEncoding('utf8');
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'relay-e2e', version: '1.0.0' }, { capabilities });
  setup?.(client);
  t.after(() => client.close());
  await client.connect(transport, { timeout });
  return { client, transport, stderr: () => stderr };
}
