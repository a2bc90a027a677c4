// Waiting by readiness: a condition polled until it holds, with a deadline.
import { setTimeout as delay } from 'node:timers/promises';

// Resolves once `condition()` is truthy; rejects after `timeoutMs`.
export async function waitFor(condition, { timeoutMs = 30000, intervalMs = 20, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() >= deadline) throw new Error(`${what}: not reached within ${timeoutMs} ms`);
    await delay(intervalMs);
  }
}

// For things that must not happen: true when `condition()` became truthy
// within `periodMs`, false when the whole period passed without it.
export async function happensWithin(condition, periodMs, intervalMs = 20) {
  try {
    await waitFor(condition, { timeoutMs: periodMs, intervalMs });
    return true;
  } catch {
    return false;
  }
}

// A promise with its resolve function, for signals between a test and its
// servers.
export function signal() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// `promise`, or a rejection naming `what` after `timeoutMs`.
export function within(promise, timeoutMs, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not within ${timeoutMs} ms`)), timeoutMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}
