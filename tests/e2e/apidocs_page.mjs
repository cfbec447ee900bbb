// Helpers shared by the API console's browser tests: opening the Docs tab and one method's console,
// and reading the console history.
import { openDashboard, tabShown } from './lib/stack.mjs';

// The Docs tab, once the namespace selector is filled: the console's example namespace is known.
export function openDocs(stack, options = {}) {
  return openDashboard(stack, '#/docs', {
    ...options,
    ready: async (page) => {
      await tabShown('docs')(page);
      await page.waitForFunction(() => document.querySelectorAll('#namespace-select option').length > 1);
    },
  });
}

// The card of `method`, with locators for the parts of its console.
export function consoleOf(page, method) {
  const card = page
    .locator('#api-accordion .card')
    .filter({ has: page.locator(`.card-header > code:text-is("${method}")`) });
  return {
    card,
    editor: card.getByLabel('Params'),
    send: card.getByRole('button', { name: 'Send', exact: true }),
    sendAsTyped: card.getByRole('button', { name: 'Send as typed' }),
    sendAnyway: card.getByRole('button', { name: 'Send anyway' }),
    copyCurl: card.getByRole('button', { name: 'Copy as curl' }),
    feedback: card.locator('.invalid-feedback'),
    output: card.locator('pre.api-console-output'),
    error: card.locator('.api-console-result .alert-danger'),
    time: card.locator('.api-console-time'),
  };
}

// Opens a method's section and its console; returns consoleOf's locators.
export async function openConsole(page, method) {
  const ui = consoleOf(page, method);
  const section = ui.card.locator('xpath=ancestor::div[contains(@class,"accordion-collapse")]');
  if (!(await section.evaluate((s) => s.classList.contains('show')))) {
    await page.click(`[data-bs-target="#${await section.getAttribute('id')}"]`);
    await section.locator('xpath=self::*[contains(@class,"show")]').waitFor();
  }
  await ui.card.getByRole('button', { name: 'Try it' }).click();
  return ui;
}

// Sends the console's params and waits for its answer or its error.
export async function sendAndWait(ui) {
  await ui.send.click();
  await ui.time.waitFor();
}

// The entries the open history shows, top to bottom.
export function historyShown(page) {
  return page.$$eval('#api-history-list > li', (items) =>
    items.map((item) => ({
      method: item.querySelector('code.text-primary').textContent,
      outcome: item.querySelector('.badge').textContent,
      at: item.querySelector('time').dateTime,
      took: item.querySelector('time').nextElementSibling.textContent,
      params: item.querySelector('.api-history-params').textContent,
    })),
  );
}
