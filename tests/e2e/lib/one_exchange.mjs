// One message through a serving bridge: the input stays open until the
// reply and the expected standard-error lines have arrived (closing it ends
// the bridge at once, replies in flight included), then closes it.
import { LiveBridge } from './bridge.mjs';

// { stdout, stderr, code }: the first reply line and every standard-error
// line, each with its newline. `stderrLines`: how many standard-error lines
// to wait for before closing the input; any others that arrived by the exit
// are included too.
export async function exchangeOnce(args, { home, env = {}, line, stderrLines = 0, timeoutMs = 30000 }) {
  const bridge = new LiveBridge(args, { home, env });
  try {
    bridge.send(line);
    const reply = await bridge.stdoutLines.next(timeoutMs);
    const waited = await bridge.stderrLines.take(stderrLines, timeoutMs);
    const { code } = await bridge.close();
    const rest = bridge.stderrLines.ready.splice(0);
    return { stdout: `${reply}\n`, stderr: [...waited, ...rest].map((l) => `${l}\n`).join(''), code };
  } finally {
    bridge.kill();
  }
}
