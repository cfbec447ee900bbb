// Browser tests of the API Docs tab: every section and method card against the reference below,
// the quality-level table, one section open at a time, and the same content with the daemon down.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard, tabShown } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

const NS_DEFAULT = ['namespace', 'string?', 'Namespace (default: "default")'];

// The reference the tab must show: sections in order, each with its methods in order as
// [name, description, parameter rows [name, type, description], example params as sent].
const REFERENCE = [
  [
    'collapse-server',
    'bi-server',
    'Server',
    [
      ['info', 'Get server configuration and loaded models info.', [], '[]'],
      ['health', 'Check server health status.', [], '[]'],
    ],
  ],
  [
    'collapse-namespace',
    'bi-folder',
    'Namespace',
    [
      ['namespace.list', 'List all namespaces with doc counts and storage.', [], '[]'],
      [
        'namespace.create',
        'Create a namespace with quality level (1-4).',
        [
          ['name', 'string', 'Namespace name'],
          ['quality', 'int', 'Quality 1-4 (default: 2)'],
        ],
        '["my-ns",3]',
      ],
      ['namespace.delete', 'Delete a namespace and all its data.', [], '["my-ns"]'],
      ['namespace.stats', 'Get statistics for a namespace.', [], '["default"]'],
    ],
  ],
  [
    'collapse-embed',
    'bi-vector-pen',
    'Embedding',
    [
      [
        'embed',
        'Generate embeddings for texts.',
        [
          ['texts', 'string[]', 'Texts to embed'],
          ['quality', 'int?', 'Quality 1-4 (default: 1)'],
        ],
        '[["hello","world"],1]',
      ],
    ],
  ],
  [
    'collapse-index',
    'bi-database',
    'Index',
    [
      [
        'index.add',
        'Add documents to a namespace.',
        [['docs', '{id,text}[]', 'Documents'], NS_DEFAULT],
        '[[{"id":"1","text":"hello"}],"default"]',
      ],
      ['index.get', 'Get a document by ID.', [], '["doc-id","default"]'],
      ['index.delete', 'Delete a document by ID.', [], '["doc-id","default"]'],
      ['index.count', 'Get document count in namespace.', [], '["default"]'],
      ['index.clear', 'Clear all documents from namespace.', [], '["default"]'],
      ['index.delete_db', 'Delete database file completely.', [], '["default"]'],
    ],
  ],
  [
    'collapse-search',
    'bi-search',
    'Search & Rerank',
    [
      [
        'search',
        'Semantic search with optional reranking.',
        [
          ['query', 'string', 'Search query'],
          ['top_k', 'int?', 'Results count (default: 10)'],
          NS_DEFAULT,
          ['rerank', 'bool?', 'Use reranker (default: true)'],
        ],
        '["query",10,"default",true]',
      ],
      [
        'rerank',
        'Rerank documents by query relevance.',
        [
          ['query', 'string', 'Query text'],
          ['docs', '{id,text}[]', 'Documents to rerank'],
          ['top_k', 'int?', 'Results count (default: 10)'],
        ],
        '["query",[{"id":"1","text":"..."}],5]',
      ],
    ],
  ],
  [
    'collapse-corpus',
    'bi-collection',
    'Corpus (TriviaQA)',
    [
      ['corpus.download', 'Download TriviaQA dataset (~604MB).', [], '[]'],
      ['corpus.stats', 'Get corpus database statistics.', [], '[]'],
      [
        'corpus.load',
        'Load Q&A pairs into a namespace.',
        [
          ['count', 'int?', 'Pairs to load (default: 1000)'],
          ['namespace', 'string?', 'Target namespace'],
        ],
        '[1000,"default"]',
      ],
      ['corpus.benchmark', 'Run search benchmark on namespace.', [], '[null,10,"default"]'],
    ],
  ],
  [
    'collapse-vectors',
    'bi-box',
    'Vectors (Vector Store)',
    [
      [
        'vectors.add',
        'Store pre-computed vectors with IDs and optional text.',
        [['entries', '{id,vector,text?}[]', 'Vector entries'], NS_DEFAULT],
        '[[{"id":"v1","vector":[0.1,0.2,0.3],"text":"hello"}],"default"]',
      ],
      [
        'vectors.get',
        'Get a vector and optional text by ID.',
        [['id', 'string', 'Vector ID'], NS_DEFAULT],
        '["v1","default"]',
      ],
      [
        'vectors.search',
        'Search using a raw f32 vector (no embedding step).',
        [['vector', 'float[]', 'Query vector'], ['top_k', 'int?', 'Results count (default: 10)'], NS_DEFAULT],
        '[[0.1,0.2,0.3],10,"default"]',
      ],
      ['vectors.delete', 'Delete a vector by ID.', [['id', 'string', 'Vector ID'], NS_DEFAULT], '["v1","default"]'],
    ],
  ],
  [
    'collapse-kvs',
    'bi-key',
    'KVS (Key-Value Store)',
    [
      [
        'kvs.set',
        'Set a key-value pair in a namespace.',
        [
          ['namespace', 'string', 'Namespace name'],
          ['key', 'string', 'Key (dot-notation supported)'],
          ['value', 'any', 'JSON value to store'],
        ],
        '{"namespace":"default","key":"config.db.host","value":"localhost"}',
      ],
      [
        'kvs.get',
        'Get a value by key from a namespace.',
        [
          ['namespace', 'string', 'Namespace name'],
          ['key', 'string', 'Key to retrieve'],
        ],
        '{"namespace":"default","key":"config.db.host"}',
      ],
      [
        'kvs.delete',
        'Delete a key from a namespace.',
        [
          ['namespace', 'string', 'Namespace name'],
          ['key', 'string', 'Key to delete'],
        ],
        '{"namespace":"default","key":"config.db.host"}',
      ],
      [
        'kvs.list',
        'List all keys in a namespace (with optional prefix filter).',
        [
          ['namespace', 'string', 'Namespace name'],
          ['prefix', 'string?', 'Optional prefix filter'],
        ],
        '{"namespace":"default","prefix":"config."}',
      ],
      [
        'kvs.clear',
        'Clear all keys in a namespace.',
        [['namespace', 'string', 'Namespace name']],
        '{"namespace":"default"}',
      ],
    ],
  ],
  [
    'collapse-logs',
    'bi-journal-text',
    'Logs',
    [
      [
        'logs.get',
        'Retrieve operation logs with optional filters.',
        [
          ['limit', 'int?', 'Max entries (default: 50)'],
          ['operation', 'string?', 'Filter by type (embed, search, rerank, etc.)'],
          ['namespace', 'string?', 'Filter by namespace'],
          ['status', 'string?', 'Filter by status (running, success, error)'],
        ],
        '[{"limit":20,"operation":"search"}]',
      ],
      ['logs.clear', 'Clear all operation logs.', [], '[]'],
      [
        'logs.stream',
        'Get new logs since a given ID (for polling).',
        [['since_id', 'int?', 'Get logs after this ID']],
        '[{"since_id":42}]',
      ],
    ],
  ],
];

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
  it('shows all 31 methods in their nine sections exactly as the reference gives them, and the quality levels', async () => {
    const page = await openDocs();
    const docs = await readDocs(page);
    assert.equal(docs.heading, 'mb-3 | bi bi-book me-2 | API Documentation');
    assert.equal(docs.endpoint, 'JSON-RPC 2.0 endpoint: POST /rpc');
    assert.equal(docs.sections.length, 9);
    docs.sections.forEach((section, i) => assert.deepEqual(section, expectedSection(REFERENCE[i]), REFERENCE[i][0]));
    assert.equal(docs.sections.flatMap((s) => s.cards).length, 31);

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
