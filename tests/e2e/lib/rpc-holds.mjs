// Steering a page's JSON-RPC calls from a test: answers held back until the test lets them go, so
// that two pages read the store at the same moment, or a read comes back after a write; and a step
// of the test run just before a call reaches the daemon, to change the store under the page.

const callOf = (route) => {
  try {
    const body = route.request().postDataJSON();
    return { method: body?.method, params: body?.params ?? {} };
  } catch {
    return { method: undefined, params: {} };
  }
};

/**
 * Holds the answers of the page's calls that `matches({ method, params })` picks: each call goes
 * to the daemon at once (so its answer says what the store held then), and the page gets that
 * answer only once released. At most `times` answers are held; later calls pass.
 *
 *   const hold = await holdAnswers(page, (call) => call.method === 'kvs.list');
 *   await hold.waitFor(1);   // until one answer is held
 *   hold.release();          // every held answer delivered; nothing more is held
 */
export async function holdAnswers(page, matches, { times = Infinity } = {}) {
  const waiting = [];
  const heldChanged = [];
  let held = 0;
  let releasing = false;
  await page.route('**/rpc', async (route) => {
    if (releasing || held >= times || !matches(callOf(route))) return route.fallback();
    held += 1;
    heldChanged.splice(0).forEach((wake) => wake());
    let response;
    try {
      response = await route.fetch();
    } catch {
      return; // the page went away
    }
    if (!releasing) await new Promise((resolve) => waiting.push(resolve));
    await route.fulfill({ response }).catch(() => {});
  });
  return {
    count: () => held,
    async waitFor(count) {
      while (held < count) await new Promise((resolve) => heldChanged.push(resolve));
    },
    release() {
      releasing = true;
      waiting.splice(0).forEach((resolve) => resolve());
    },
  };
}

/**
 * Runs `step(call)` (awaited) just before each of the page's calls that `matches` picks goes to
 * the daemon.
 */
export async function beforeCall(page, matches, step) {
  await page.route('**/rpc', async (route) => {
    const call = callOf(route);
    if (matches(call)) await step(call);
    return route.fallback();
  });
}
