// Comparing large texts or byte strings (megabytes of a message) so that a
// failure says how they differ in a few lines instead of printing both: the
// lengths, SHA-256 hashes, the first differing offset and a short excerpt of
// each side around it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';

const excerptBytes = 40;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Asserts that `actual` and `expected` (strings, compared as UTF-8, or
// Buffers) hold the same bytes; `what` names them in the failure.
export function assertSameBytes(actual, expected, what = 'bytes') {
  const a = Buffer.isBuffer(actual) ? actual : Buffer.from(String(actual), 'utf8');
  const e = Buffer.isBuffer(expected) ? expected : Buffer.from(String(expected), 'utf8');
  if (a.equals(e)) return;
  let at = 0;
  while (at < a.length && at < e.length && a[at] === e[at]) at += 1;
  const around = (b) => JSON.stringify(b.subarray(Math.max(0, at - excerptBytes), at + excerptBytes).toString('utf8'));
  assert.fail([
    `${what} differ at byte ${at}`,
    `  actual:   ${a.length} bytes, sha256 ${sha256(a)}, near it ${around(a)}`,
    `  expected: ${e.length} bytes, sha256 ${sha256(e)}, near it ${around(e)}`,
  ].join('\n'));
}
