// Helpers shared by the Logs tab's browser tests: the tab's loads counted inside the page, one poll
// on Playwright's clock, and whether an entry can be seen in the viewer.
import { callCounts, waitForFinishedCalls } from './lib/stack.mjs';

// The Logs tab's load, counted with openDashboard's `count` option.
export const LOG_LOADS = 'LogsManager.loadLogs';

// Runs the 2 s poll once and waits until its answer has been handled.
export async function poll(page) {
  const { finished } = await callCounts(page, LOG_LOADS);
  await page.clock.runFor(2000);
  await waitForFinishedCalls(page, LOG_LOADS, finished + 1);
}

// Whether the entry whose message is `message` lies inside the viewer's visible area (a text
// saying it is not shown at all otherwise).
export function entryInView(page, message) {
  return page.$eval(
    '#logs-content',
    (viewer, text) => {
      const block = [...viewer.querySelectorAll(':scope > .border-bottom')].find(
        (el) => el.children[1]?.textContent === text,
      );
      if (!block) return `no entry "${text}" shown`;
      const area = viewer.getBoundingClientRect();
      const box = block.getBoundingClientRect();
      return box.top >= area.top - 1 && box.bottom <= area.bottom + 1;
    },
    message,
  );
}
