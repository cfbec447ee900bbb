// Counting, inside the page, the calls of a page class's method that have started and finished, so a
// test can wait for a load to have been handled, or see at once that none began, without sleeping.

/**
 * Wraps `Class.prototype.method` (e.g. 'LogsManager.loadLogs') once the page's scripts have run,
 * before their own start-up handlers, so the first call is counted too. Call before the page loads.
 */
export function countCalls(page, name) {
  const [className, method] = name.split('.');
  // A script of its own, not a function: the class is a global declaration of the page's scripts.
  return page.addInitScript({
    content: `document.addEventListener('DOMContentLoaded', () => {
      const counts = { started: 0, finished: 0 };
      (window.__callCounts ??= {})[${JSON.stringify(name)}] = counts;
      const original = ${className}.prototype.${method};
      ${className}.prototype.${method} = async function (...args) {
        counts.started += 1;
        try {
          return await original.apply(this, args);
        } finally {
          counts.finished += 1;
        }
      };
    });`,
  });
}

/** { started, finished } of a method counted with countCalls. */
export function callCounts(page, name) {
  return page.evaluate((n) => ({ ...window.__callCounts[n] }), name);
}

/** Waits until `count` calls have finished (and returns the counts). */
export async function waitForFinishedCalls(page, name, count) {
  await page.waitForFunction(([n, c]) => window.__callCounts?.[n]?.finished >= c, [name, count]);
  return callCounts(page, name);
}
