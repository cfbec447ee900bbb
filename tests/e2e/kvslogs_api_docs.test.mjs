// Browser tests of the API Docs tab: every section and method card against the reference data,
// the quality-level table, one section open at a time, and the same content with the daemon down.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readReference } from '../../tools/openrpc.mjs';
import { withStack, openDashboard, tabShown } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

// The reference the tab must show, from the data file the page is built from: sections in order,
// each with its methods in order as [name, description, listed parameter rows [name, type,
// description], example params as sent].
const REFERENCE = readReference().groups.map((group) => [
  group.id,
  group.icon,
  group.title,
  group.methods.map((m) => [
    m.name,
    m.description,
    m.params.filter((p) => p.listed !== false).map((p) => [p.name, p.type, p.description]),
    JSON.stringify(m.example),
  ]),
]);

// Everything the tab shows, read from the page's markup.
async function readDocs(page) {
  return page.$eval('#tab-docs .api-docs', (docs) => ({
    heading: `${docs.querySelector('h5').className} | ${docs.querySelector('h5 i').className} | ${docs.querySelector('h5').textContent}`,
    endpoint: docs.querySelector('p').textContent,
    sections: [...docs.querySelectorAll('#api-accordion > .accordion-item')].map((item) => {
      const button = item.querySelector('h2.accordion-header > button');
      const section = item.querySelector('.accordion-collapse');
      return {
        button: `${button.type} | ${button.className} | ${button.getAttribute('data-bs-toggle')} | ${button.getAttribute('data-bs-target')}`,
        icon: button.querySelector('i').className,
        title: [...button.childNodes]
          .filter((n) => n.nodeType === Node.TEXT_NODE)
          .map((n) => n.textContent)
          .join('')
          .trim(),
        badge: `${button.querySelector('span').className} | ${button.querySelector('span').textContent}`,
        section: `${section.id} | ${section.className} | ${section.getAttribute('data-bs-parent')} | ${section.firstElementChild.className}`,
        cards: [...section.querySelectorAll('.accordion-body > .card')].map((card) => ({
          classes: `${card.className} | ${card.querySelector('.card-header').className} | ${card.querySelector('.card-body').className}`,
          name: card.querySelector('.card-header > code.text-primary').textContent,
          description: card.querySelector('.card-body > p.mb-1').textContent,
          table: card.querySelector('table')?.className ?? null,
          rows: [...card.querySelectorAll('table tr')].map((row, i) => ({
            name: `${row.cells[0].className} | ${row.cells[0].textContent}`,
            width: i === 0 ? row.cells[0].style.width : null,
            type: row.cells[1].querySelector('code').textContent,
            text: row.cells[1].textContent,
          })),
          example: `${card.querySelector('.card-body > div').className} | ${card.querySelector('.card-body > div').textContent}`,
        })),
      };
    }),
    quality: [...docs.querySelectorAll('.mt-3 table tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
    qualityTable: `${docs.querySelector('.mt-3 table').className} | ${docs.querySelector('.mt-3 tr').className} | ${docs.querySelector('.mt-3 h6').textContent}`,
  }));
}

function expectedSection([id, icon, title, methods]) {
  return {
    button: `button | accordion-button collapsed py-2 | collapse | #${id}`,
    icon: `bi ${icon} me-2`,
    title,
    badge: `badge bg-secondary ms-2 | ${methods.length}`,
    section: `${id} | accordion-collapse collapse | #api-accordion | accordion-body p-2`,
    cards: methods.map(([name, description, rows, example]) => ({
      classes: 'card mb-2 | card-header py-1 px-2 | card-body py-2 px-2 small',
      name,
      description,
      table: rows.length > 0 ? 'table table-sm table-borderless mb-2' : null,
      rows: rows.map(([param, type, text], i) => ({
        name: `text-muted ps-0 | ${param}`,
        width: i === 0 ? '80px' : null,
        type,
        text: `${type} - ${text}`,
      })),
      example: `bg-body-secondary text-body p-2 rounded font-monospace small | {"jsonrpc":"2.0","id":1,"method":"${name}","params":${example}}`,
    })),
  };
}

function openDocs() {
  return openDashboard(stack, '#/docs', { ready: tabShown('docs') });
}

async function openSections(page) {
  return page.$$eval('#api-accordion .accordion-collapse', (sections) =>
    sections.filter((s) => s.classList.contains('show')).map((s) => s.id),
  );
}

describe('API reference', () => {
  it('shows every method in its section exactly as the reference gives it, and the quality levels', async () => {
    const page = await openDocs();
    const docs = await readDocs(page);
    assert.equal(docs.heading, 'mb-3 | bi bi-book me-2 | API Documentation');
    assert.equal(docs.endpoint, 'JSON-RPC 2.0 endpoint: POST /rpc');
    assert.equal(docs.sections.length, REFERENCE.length);
    docs.sections.forEach((section, i) => assert.deepEqual(section, expectedSection(REFERENCE[i]), REFERENCE[i][0]));

    assert.equal(docs.qualityTable, 'table table-sm small mb-0 | text-muted | Quality Levels');
    assert.deepEqual(docs.quality, [
      ['Q', 'Name', 'Model', 'Dim'],
      ['1', 'Fast', 'bge-small INT8', '384'],
      ['2', 'Balanced', 'bge-small FP32', '384'],
      ['3', 'Quality', 'bge-base INT8', '768'],
      ['4', 'Best', 'bge-base FP32', '768'],
    ]);
  });

  it('opens one section at a time and closes the open one on a second click', async () => {
    const page = await openDocs();
    assert.deepEqual(await openSections(page), [], 'all sections start closed');

    const toggle = async (id, expected) => {
      await page.click(`[data-bs-target="#${id}"]`);
      await page.waitForFunction((ids) => {
        const open = [...document.querySelectorAll('#api-accordion .accordion-collapse.show')].map((s) => s.id);
        return !document.querySelector('#api-accordion .collapsing') && JSON.stringify(open) === JSON.stringify(ids);
      }, expected);
    };
    await toggle('collapse-index', ['collapse-index']);
    assert.ok(await page.isVisible('#collapse-index code:text-is("index.delete_db")'));
    await toggle('collapse-logs', ['collapse-logs']);
    assert.ok(await page.$eval('[data-bs-target="#collapse-index"]', (b) => b.classList.contains('collapsed')));
    await toggle('collapse-logs', []);

    // An open section stays open while other tabs are visited.
    await toggle('collapse-kvs', ['collapse-kvs']);
    await page.click('#tab-btn-search');
    await page.click('#tab-btn-docs');
    assert.deepEqual(await openSections(page), ['collapse-kvs']);
  });

  it('shows the same content while the daemon is down', async () => {
    const up = await readDocs(await openDocs());
    await stack.daemon.stop();
    try {
      const page = await openDocs();
      // The page has noticed the daemon is gone before the tab is read.
      await page.waitForFunction(() => document.getElementById('namespace-select').disabled);
      assert.deepEqual(await readDocs(page), up);
    } finally {
      await stack.daemon.start();
    }
  });
});
