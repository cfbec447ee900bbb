// Browser tests of importing documents from a file on the Add Docs tab: batches of at most 250 to
// the current namespace with the progress shown, the final count and the skipped records, cancel,
// a failing batch, hostile ids, texts and errors, and a file of tens of megabytes generated in the
// browser, read with the page responsive and its memory bounded.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard, tabShown, waitUntil } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

const jsonl = (docs) => docs.map((d) => JSON.stringify(d)).join('\n');
const docsNumbered = (n, from = 0) =>
  Array.from({ length: n }, (_, i) => ({ id: `f-${from + i}`, text: `text ${from + i}` }));

async function openAddDocs() {
  return openDashboard(stack, '#/add-docs', { ready: tabShown('add-docs') });
}

// Chooses a file of `content` and starts the import.
async function startImport(page, name, content) {
  await page.setInputFiles('#import-file', { name, mimeType: 'text/plain', buffer: Buffer.from(content) });
  await page.getByRole('button', { name: 'Import', exact: true }).click();
}

async function outcome(page) {
  const area = page.locator('#import-results');
  await area.locator('.alert').waitFor();
  // One line a block: paragraphs and lists bring blank lines of their own.
  return (await area.innerText()).trim().replace(/\n+/g, '\n');
}

async function batchSizes() {
  return (await stack.daemon.calls('index.add')).map((c) => [c.params[0].length, c.params[1]]);
}

describe('Import file', () => {
  it('sends the documents in batches of 250 to the current namespace and lists the skipped lines', async () => {
    const page = await openAddDocs();
    await page.locator('#namespace-select option[value="notes"]').waitFor({ state: 'attached' });
    await page.selectOption('#namespace-select', 'notes');
    const lines = docsNumbered(600).map((d) => JSON.stringify(d));
    lines.splice(2, 0, 'not json', '{"text":"no id"}', '');
    lines.push('{"id":"x","text":""}');
    // Every batch waits a little, so the progress can be seen while the import runs.
    await stack.daemon.override('index.add', { delayMs: 400 }, { times: 3 });
    await startImport(page, 'docs.jsonl', lines.join('\n'));

    await page.locator('#import-cancel').waitFor();
    const progress = page.getByRole('progressbar', { name: 'Import progress' });
    await progress.waitFor();
    assert.equal(await page.locator('#import-form button[type="submit"]').isDisabled(), true);
    const text = await outcome(page);
    assert.equal(
      text,
      [
        'Imported 600 documents into notes',
        'Skipped 3 record(s):',
        'line 3: not JSON',
        'line 4: no id',
        'line 604: no text',
      ].join('\n'),
    );
    assert.deepEqual(await batchSizes(), [
      [250, 'notes'],
      [250, 'notes'],
      [100, 'notes'],
    ]);
    const notes = (await stack.daemon.model()).namespaces.find((n) => n.name === 'notes');
    assert.equal(notes.docs.length, 2 + 600);
    assert.deepEqual(notes.docs.at(-1), { id: 'f-599', text: 'text 599' });
    // The run is over: progress and Cancel are gone, the button is back, the selector counts the documents.
    assert.equal(await progress.isHidden(), true);
    assert.equal(await page.locator('#import-cancel').isHidden(), true);
    assert.equal(await page.locator('#import-form button[type="submit"]').isEnabled(), true);
    await waitUntil(async () => /602/.test(await page.locator('#namespace-select option[value="notes"]').innerText()));
  });

  it('reads a JSON array and CSV the same way, and asks for a file when none is chosen', async () => {
    const page = await openAddDocs();
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    assert.equal(await outcome(page), 'Please choose a file to import.');
    assert.equal((await stack.daemon.calls('index.add')).length, 0);

    await startImport(
      page,
      'docs.json',
      JSON.stringify([{ id: 'j1', text: 'one' }, { id: 'j2' }, { id: 3, text: 'three' }], null, 1),
    );
    assert.equal(await outcome(page), 'Imported 2 documents into default\nSkipped 1 record(s):\nline 6: no text');
    await startImport(page, 'docs.csv', 'id,text\nc1,"a, b"\nc2,"two\nlines"\nc3,x,extra\n');
    assert.equal(
      await outcome(page),
      'Imported 2 documents into default\nSkipped 1 record(s):\nline 5: wrong number of fields (3, the header has 2)',
    );
    assert.deepEqual(
      (await stack.daemon.calls('index.add')).map((c) => c.params[0]),
      [
        [
          { id: 'j1', text: 'one' },
          { id: '3', text: 'three' },
        ],
        [
          { id: 'c1', text: 'a, b' },
          { id: 'c2', text: 'two\nlines' },
        ],
      ],
    );
    await startImport(page, 'bad.csv', 'name,body\nx,y\n');
    assert.equal(
      await outcome(page),
      'Import stopped: The CSV header has no "id" or "text" column. Imported 0 documents into default.',
    );
  });

  it('ends a batch early when its documents are long, to stay inside the limit on a request body', async () => {
    const page = await openAddDocs();
    const long = Array.from({ length: 5 }, (_, i) => ({ id: `long-${i}`, text: String(i).repeat(1_500_000) }));
    await startImport(page, 'long.jsonl', jsonl(long));
    assert.equal(await outcome(page), 'Imported 5 documents into default');
    assert.deepEqual(
      (await batchSizes()).map(([n]) => n),
      [2, 2, 1],
    );
  });

  it('stops after the batch in flight when cancelled', async () => {
    const page = await openAddDocs();
    await stack.daemon.override('index.add', { delayMs: 3000 }, { times: 1 });
    await startImport(page, 'many.jsonl', jsonl(docsNumbered(2000)));
    await waitUntil(async () => (await stack.daemon.calls('index.add')).length === 1);
    await page.getByRole('button', { name: 'Cancel' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await outcome(page), 'Import cancelled. Imported 250 documents into default.');
    assert.equal((await stack.daemon.calls('index.add')).length, 1);
    // Focus does not fall to the document when Cancel hides.
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Import');
  });

  it("stops at a failing batch with the daemon's error and the count imported before it", async () => {
    const page = await openAddDocs();
    await stack.daemon.override('index.add', { delayMs: 0 }, { times: 2 });
    await stack.daemon.override('index.add', { error: { code: -32000, message: 'disk full' } }, { times: 1 });
    await startImport(page, 'many.jsonl', jsonl(docsNumbered(1000)));
    assert.equal(await outcome(page), 'Import stopped: disk full. Imported 500 documents into default.');
    assert.equal((await stack.daemon.calls('index.add')).length, 3);
  });

  it('sends hostile ids and texts as they are and shows a hostile error as text', async () => {
    const page = await openAddDocs();
    const docs = [0, 1, 2, 3, 4].map((v) => ({
      id: hostileString(`[id-${v}]`, v),
      text: hostileString(`[text-${v}]`, v),
    }));
    const error = hostileString('[error]', 1);
    await stack.daemon.override('index.add', { error: { code: -32000, message: error } }, { times: 1 });
    await startImport(page, 'hostile.jsonl', `${jsonl(docs)}\n<img src=x onerror="window.__pwned=1">`);
    assert.equal(
      await outcome(page),
      `Import stopped: ${error}. Imported 0 documents into default.\nSkipped 1 record(s):\nline 6: not JSON`,
    );
    assert.deepEqual((await stack.daemon.calls('index.add'))[0].params, [docs, 'default']);
    await assertNotPwned(page);
  });
});

describe('Import of a big file', () => {
  // The file is generated in the browser; IMPORT_TEST_MB sets its size (default 32 MB).
  const megabytes = Number(process.env.IMPORT_TEST_MB ?? 32);

  // Makes a JSON Lines file of about `mb` MB (documents of about 1 KB) in the page and chooses it in
  // the import form; returns the number of documents.
  async function chooseGenerated(page, mb) {
    return page.evaluate((size) => {
      const filler = 'lorem ipsum dolor sit amet '.repeat(37);
      const parts = [];
      let length = 0;
      let n = 0;
      while (length < size * 1024 * 1024) {
        const lines = [];
        for (let i = 0; i < 1000; i++, n++) lines.push(`{"id":"big-${n}","text":"${n} ${filler}"}\n`);
        const part = lines.join('');
        length += part.length;
        parts.push(part);
      }
      const files = new DataTransfer();
      files.items.add(new File(parts, 'big.jsonl'));
      document.getElementById('import-file').files = files.files;
      return n;
    }, mb);
  }

  // Starts the import, after the test's own work in the page (making the file) has ended.
  async function startChosen(page, before = () => {}) {
    await page.evaluate(`(${before})(); document.querySelector('#import-form button[type="submit"]').click();`);
  }

  // The tasks that ran on the page's main thread while `during` ran, from a trace of the browser:
  // [{ wallMs, cpuMs }]. The long tasks a PerformanceObserver reports are measured by the clock; on a
  // shared machine that starves the browser of the processor, a task of 2 ms can last 50 ms by the
  // clock, so the time the thread itself ran is what tells whether the page's work is cut small.
  async function mainThreadTasks(cdp, during) {
    const events = [];
    const collect = (data) => events.push(...data.value);
    cdp.on('Tracing.dataCollected', collect);
    await cdp.send('Tracing.start', {
      categories: 'disabled-by-default-devtools.timeline',
      transferMode: 'ReportEvents',
    });
    try {
      await during();
    } finally {
      const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.end');
      await complete;
      cdp.off('Tracing.dataCollected', collect);
    }
    const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
    assert.ok(main, 'the trace names the page main thread');
    return events
      .filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === main.pid && e.tid === main.tid && 'tdur' in e)
      .map((e) => ({ wallMs: e.dur / 1000, cpuMs: e.tdur / 1000 }));
  }

  // Calls `step` every 100 ms until the import shows its outcome.
  async function whileImporting(page, step) {
    while ((await page.locator('#import-results .alert').count()) === 0) {
      await step();
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  it(`reads ${megabytes} MB as a stream: the page's live memory stays far below the file's size, and no task runs over 50 ms`, async () => {
    const page = await openAddDocs();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    // Live memory: the heap right after a full collection, so garbage not yet collected is not counted.
    const liveHeap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value;
    };
    const baseline = await liveHeap();
    let peak = baseline;
    const count = await chooseGenerated(page, megabytes);
    await startChosen(page);
    await whileImporting(page, async () => {
      peak = Math.max(peak, await liveHeap());
    });
    assert.equal(await outcome(page), `Imported ${count.toLocaleString('en-US')} documents into default`);
    const sizes = await batchSizes();
    assert.equal(sizes.length, Math.ceil(count / 250));
    assert.ok(sizes.every(([n]) => n <= 250));
    const grew = (peak - baseline) / (1024 * 1024);

    // Long tasks, measured on a second run of the same size: the collections forced above are long
    // tasks of their own. The first run has also warmed up the page's compiled code and heap.
    await chooseGenerated(page, megabytes);
    // Making the file left tens of megabytes of garbage: it is collected before the clock starts.
    await cdp.send('HeapProfiler.collectGarbage');
    const tasks = await mainThreadTasks(cdp, async () => {
      await startChosen(page, () => {
        window.__longTasks = [];
        new PerformanceObserver((list) =>
          window.__longTasks.push(...list.getEntries().map((e) => Math.round(e.duration))),
        ).observe({ type: 'longtask' });
      });
      await page.locator('#import-results .alert').waitFor({ timeout: 300_000 });
    });
    assert.equal(await outcome(page), `Imported ${count.toLocaleString('en-US')} documents into default`);
    const longTasks = await page.evaluate(() => window.__longTasks);
    const longestCpu = Math.max(0, ...tasks.map((t) => t.cpuMs));
    console.log(
      `# ${megabytes} MB, ${count} documents: live heap grew ${grew.toFixed(1)} MB at most; ` +
        `tasks over 50 ms by the clock: ${JSON.stringify(longTasks)}; longest task by processor time: ${longestCpu.toFixed(1)} ms`,
    );
    assert.ok(grew < Math.min(8, megabytes / 4), `the live heap grew by ${grew.toFixed(1)} MB`);
    assert.ok(tasks.length > 0, 'the trace holds the tasks of the page');
    assert.ok(longestCpu <= 50, `a task of the page ran ${longestCpu.toFixed(1)} ms`);
  });
});
