// Polling for conditions outside the browser (the daemon's recorded calls, files), where
// Playwright's own waiting does not reach. Real time, short steps, a clear error on time-out.

/**
 * Calls `fn` until it returns a truthy value (or a promise of one) and returns that value.
 * Fails after `timeoutMs` with "timed out waiting for <what>" and the last error, if any.
 */
export async function waitUntil(fn, { timeoutMs = 10_000, stepMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() >= deadline) {
      throw new Error(
        `timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`,
      );
    }
    await new Promise((r) => setTimeout(r, stepMs));
  }
}
