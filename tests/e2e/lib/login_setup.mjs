// Common pieces of the suites that log in for real: the authorization server
// and the protected MCP server started for one test (stopped when it ends), a
// HOME whose registry names that MCP server, and the environment that makes
// the scripted browser the user's browser.
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, registerServers, dataDir } from './bridge.mjs';
import { SCRIPTED_BROWSER } from './oauth_client.mjs';
import { startAuthServer } from '../peers/oauth_server.mjs';
import { startProtectedMcpServer } from '../peers/protected_mcp_server.mjs';

export { SCRIPTED_BROWSER };

// Starts both peers for test `t`: { as, mcp }. `auth` and `mcp` are their
// options.
export async function startOAuthPeers(t, { auth = {}, mcp = {} } = {}) {
  const as = await startAuthServer(auth);
  t.after(() => as.close());
  const server = await startProtectedMcpServer({ authServer: as, ...mcp });
  t.after(() => server.close());
  return { as, mcp: server };
}

// A fresh HOME whose registry maps `serverId` to `url`, and the environment a
// bridge run needs there to log in through the scripted browser:
// { home, env, browserLog, runs() (the browser's recorded runs), recordFile }.
export function loginHome(t, serverId, url, { browserMode = 'approve', extraEnv = {} } = {}) {
  const home = makeHome(t);
  registerServers(home, { [serverId]: url });
  const browserLog = join(home, 'browser.log');
  const env = {
    BROWSER: SCRIPTED_BROWSER,
    SCRIPTED_BROWSER_LOG: browserLog,
    SCRIPTED_BROWSER_MODE: browserMode,
    ...extraEnv,
  };
  return {
    home,
    env,
    browserLog,
    recordFile: join(dataDir(home), 'auth', `${serverId}.json`),
    lockFile: join(dataDir(home), 'auth', `${serverId}.lock`),
    runs() {
      if (!existsSync(browserLog)) return [];
      return readFileSync(browserLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    record() {
      return existsSync(this.recordFile) ? JSON.parse(readFileSync(this.recordFile, 'utf8')) : undefined;
    },
  };
}
