// Helpers shared by the sidebar browser tests: waiting for the three sidebar cards, running the
// polls on the fake clock, answering browser dialogs and reading texts.

// Waits until the Server, Namespace and Load Corpus cards have each shown a first answer (content or
// a warning): the `ready` of openDashboard for the sidebar tests.
export async function sidebarSettled(page) {
  await page.waitForFunction(() => {
    const answered = (id) => document.querySelector(`#${id} table, #${id} .alert`) !== null;
    const loaderShown =
      document.getElementById('loader-counts').textContent !== '- / - docs' ||
      document.querySelector('#loader-error .alert') !== null;
    return answered('server-stats-content') && answered('namespace-stats-area') && loaderShown;
  });
}

// Marks the Server card so that a test can wait for the rendering that replaces it whole.
export async function markServerCard(page) {
  await page.$eval('#server-stats-content', (el) => {
    el.dataset.stale = '1';
  });
}

export async function serverCardReplaced(page) {
  await page.waitForFunction(() => !document.getElementById('server-stats-content').dataset.stale);
}

// Runs the fake clock and waits for the server poll's new rendering, so every request sent in the
// same timer tick has reached the daemon before the test counts calls.
export async function runPollsAndWait(page, ms) {
  await markServerCard(page);
  await page.clock.runFor(ms);
  await serverCardReplaced(page);
}

// Chooses an amount in the Load Corpus card, presses Load and waits until the run has ended (its
// outcome shown: complete, failed, or nothing left to load); returns the outcome's text.
export async function loadAmount(page, value) {
  await page.selectOption('#load-count-select', value);
  await page.click('#load-btn');
  await page.waitForFunction(() => {
    const box = document.getElementById('load-progress');
    return box.querySelector('.alert-success, .alert-danger, .alert-info') !== null && !window.isLoadingCorpus;
  });
  return textOf(page, '#load-progress');
}

// Answers every confirm/alert of the page with `accept` and records { type, message }.
export function answerDialogs(page, accept) {
  const seen = [];
  page.on('dialog', async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message() });
    if (accept) await dialog.accept();
    else await dialog.dismiss();
  });
  return seen;
}

export function squash(text) {
  return (text ?? '').replace(/\s+/g, ' ').trim();
}

// The element's text with runs of white space collapsed.
export async function textOf(page, selector) {
  return squash(await page.locator(selector).innerText());
}

// Waits until the element's collapsed text matches `pattern` (a RegExp) and returns it.
export async function waitForText(page, selector, pattern) {
  await page.waitForFunction(
    ([sel, source, flags]) => {
      const el = document.querySelector(sel);
      return el !== null && new RegExp(source, flags).test(el.innerText.replace(/\s+/g, ' ').trim());
    },
    [selector, pattern.source, pattern.flags],
  );
  return textOf(page, selector);
}

// Corpus entries as the fake daemon's loader would have added them, for planting loaded namespaces.
export function corpusDocs(count) {
  return Array.from({ length: count }, (_, i) => ({ id: `trivia-${i}`, text: `entry ${i}` }));
}

// A model where the corpus holds `size` entries and `default` already holds `loaded` of them.
export async function plantCorpus(stack, { size, loaded }) {
  await stack.daemon.setModel({
    corpus: { downloaded: true, size },
    namespaces: [
      { name: 'default', quality: 1, docs: corpusDocs(loaded), kv: {} },
      { name: 'notes', quality: 2, docs: [], kv: {} },
    ],
  });
}
