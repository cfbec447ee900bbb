// API Docs tab: a read-only reference of the daemon's JSON-RPC methods. The reference lives here
// as data, one entry per method group, and the accordion is built from it while the page is
// parsed, so the cards cannot drift from the data. Nothing here calls the daemon.
//
// Parameter rows are [name, type label, description]; a trailing "?" on a type marks an optional
// parameter. `example` is the `params` value of the example request.
const API_REFERENCE = [
    {
        id: 'collapse-server', icon: 'bi-server', title: 'Server',
        methods: [
            { name: 'info', description: 'Get server configuration and loaded models info.', params: [], example: [] },
            { name: 'health', description: 'Check server health status.', params: [], example: [] },
        ],
    },
    {
        id: 'collapse-namespace', icon: 'bi-folder', title: 'Namespace',
        methods: [
            { name: 'namespace.list', description: 'List all namespaces with doc counts and storage.', params: [], example: [] },
            {
                name: 'namespace.create', description: 'Create a namespace with quality level (1-4).',
                params: [['name', 'string', 'Namespace name'], ['quality', 'int', 'Quality 1-4 (default: 2)']],
                example: ['my-ns', 3],
            },
            { name: 'namespace.delete', description: 'Delete a namespace and all its data.', params: [], example: ['my-ns'] },
            { name: 'namespace.stats', description: 'Get statistics for a namespace.', params: [], example: ['default'] },
        ],
    },
    {
        id: 'collapse-embed', icon: 'bi-vector-pen', title: 'Embedding',
        methods: [
            {
                name: 'embed', description: 'Generate embeddings for texts.',
                params: [['texts', 'string[]', 'Texts to embed'], ['quality', 'int?', 'Quality 1-4 (default: 1)']],
                example: [['hello', 'world'], 1],
            },
        ],
    },
    {
        id: 'collapse-index', icon: 'bi-database', title: 'Index',
        methods: [
            {
                name: 'index.add', description: 'Add documents to a namespace.',
                params: [['docs', '{id,text}[]', 'Documents'], ['namespace', 'string?', 'Namespace (default: "default")']],
                example: [[{ id: '1', text: 'hello' }], 'default'],
            },
            { name: 'index.get', description: 'Get a document by ID.', params: [], example: ['doc-id', 'default'] },
            { name: 'index.delete', description: 'Delete a document by ID.', params: [], example: ['doc-id', 'default'] },
            { name: 'index.count', description: 'Get document count in namespace.', params: [], example: ['default'] },
            { name: 'index.clear', description: 'Clear all documents from namespace.', params: [], example: ['default'] },
            { name: 'index.delete_db', description: 'Delete database file completely.', params: [], example: ['default'] },
        ],
    },
    {
        id: 'collapse-search', icon: 'bi-search', title: 'Search & Rerank',
        methods: [
            {
                name: 'search', description: 'Semantic search with optional reranking.',
                params: [
                    ['query', 'string', 'Search query'],
                    ['top_k', 'int?', 'Results count (default: 10)'],
                    ['namespace', 'string?', 'Namespace (default: "default")'],
                    ['rerank', 'bool?', 'Use reranker (default: true)'],
                ],
                example: ['query', 10, 'default', true],
            },
            {
                name: 'rerank', description: 'Rerank documents by query relevance.',
                params: [
                    ['query', 'string', 'Query text'],
                    ['docs', '{id,text}[]', 'Documents to rerank'],
                    ['top_k', 'int?', 'Results count (default: 10)'],
                ],
                example: ['query', [{ id: '1', text: '...' }], 5],
            },
        ],
    },
    {
        id: 'collapse-corpus', icon: 'bi-collection', title: 'Corpus (TriviaQA)',
        methods: [
            { name: 'corpus.download', description: 'Download TriviaQA dataset (~604MB).', params: [], example: [] },
            { name: 'corpus.stats', description: 'Get corpus database statistics.', params: [], example: [] },
            {
                name: 'corpus.load', description: 'Load Q&A pairs into a namespace.',
                params: [['count', 'int?', 'Pairs to load (default: 1000)'], ['namespace', 'string?', 'Target namespace']],
                example: [1000, 'default'],
            },
            { name: 'corpus.benchmark', description: 'Run search benchmark on namespace.', params: [], example: [null, 10, 'default'] },
        ],
    },
    {
        id: 'collapse-vectors', icon: 'bi-box', title: 'Vectors (Vector Store)',
        methods: [
            {
                name: 'vectors.add', description: 'Store pre-computed vectors with IDs and optional text.',
                params: [
                    ['entries', '{id,vector,text?}[]', 'Vector entries'],
                    ['namespace', 'string?', 'Namespace (default: "default")'],
                ],
                example: [[{ id: 'v1', vector: [0.1, 0.2, 0.3], text: 'hello' }], 'default'],
            },
            {
                name: 'vectors.get', description: 'Get a vector and optional text by ID.',
                params: [['id', 'string', 'Vector ID'], ['namespace', 'string?', 'Namespace (default: "default")']],
                example: ['v1', 'default'],
            },
            {
                name: 'vectors.search', description: 'Search using a raw f32 vector (no embedding step).',
                params: [
                    ['vector', 'float[]', 'Query vector'],
                    ['top_k', 'int?', 'Results count (default: 10)'],
                    ['namespace', 'string?', 'Namespace (default: "default")'],
                ],
                example: [[0.1, 0.2, 0.3], 10, 'default'],
            },
            {
                name: 'vectors.delete', description: 'Delete a vector by ID.',
                params: [['id', 'string', 'Vector ID'], ['namespace', 'string?', 'Namespace (default: "default")']],
                example: ['v1', 'default'],
            },
        ],
    },
    {
        id: 'collapse-kvs', icon: 'bi-key', title: 'KVS (Key-Value Store)',
        methods: [
            {
                name: 'kvs.set', description: 'Set a key-value pair in a namespace.',
                params: [
                    ['namespace', 'string', 'Namespace name'],
                    ['key', 'string', 'Key (dot-notation supported)'],
                    ['value', 'any', 'JSON value to store'],
                ],
                example: { namespace: 'default', key: 'config.db.host', value: 'localhost' },
            },
            {
                name: 'kvs.get', description: 'Get a value by key from a namespace.',
                params: [['namespace', 'string', 'Namespace name'], ['key', 'string', 'Key to retrieve']],
                example: { namespace: 'default', key: 'config.db.host' },
            },
            {
                name: 'kvs.delete', description: 'Delete a key from a namespace.',
                params: [['namespace', 'string', 'Namespace name'], ['key', 'string', 'Key to delete']],
                example: { namespace: 'default', key: 'config.db.host' },
            },
            {
                name: 'kvs.list', description: 'List all keys in a namespace (with optional prefix filter).',
                params: [['namespace', 'string', 'Namespace name'], ['prefix', 'string?', 'Optional prefix filter']],
                example: { namespace: 'default', prefix: 'config.' },
            },
            {
                name: 'kvs.clear', description: 'Clear all keys in a namespace.',
                params: [['namespace', 'string', 'Namespace name']],
                example: { namespace: 'default' },
            },
        ],
    },
    {
        id: 'collapse-logs', icon: 'bi-journal-text', title: 'Logs',
        methods: [
            {
                name: 'logs.get', description: 'Retrieve operation logs with optional filters.',
                params: [
                    ['limit', 'int?', 'Max entries (default: 50)'],
                    ['operation', 'string?', 'Filter by type (embed, search, rerank, etc.)'],
                    ['namespace', 'string?', 'Filter by namespace'],
                    ['status', 'string?', 'Filter by status (running, success, error)'],
                ],
                example: [{ limit: 20, operation: 'search' }],
            },
            { name: 'logs.clear', description: 'Clear all operation logs.', params: [], example: [] },
            {
                name: 'logs.stream', description: 'Get new logs since a given ID (for polling).',
                params: [['since_id', 'int?', 'Get logs after this ID']],
                example: [{ since_id: 42 }],
            },
        ],
    },
];

function apiDocsElement(tag, className, text) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
}

// The example request as one line of JSON without spaces; every example carries the id 1.
function apiDocsExampleRequest(method) {
    return JSON.stringify({ jsonrpc: '2.0', id: 1, method: method.name, params: method.example });
}

function apiDocsMethodCard(method) {
    const card = apiDocsElement('div', 'card mb-2');
    const header = apiDocsElement('div', 'card-header py-1 px-2');
    header.append(apiDocsElement('code', 'text-primary', method.name));
    const body = apiDocsElement('div', 'card-body py-2 px-2 small');
    body.append(apiDocsElement('p', 'mb-1', method.description));
    if (method.params.length > 0) {
        const table = apiDocsElement('table', 'table table-sm table-borderless mb-2');
        const rows = apiDocsElement('tbody');
        method.params.forEach(([name, type, description], index) => {
            const row = apiDocsElement('tr');
            const nameCell = apiDocsElement('td', 'text-muted ps-0', name);
            if (index === 0) nameCell.style.width = '80px';
            const typeCell = apiDocsElement('td');
            typeCell.append(apiDocsElement('code', '', type), ` - ${description}`);
            row.append(nameCell, typeCell);
            rows.append(row);
        });
        table.append(rows);
        body.append(table);
    }
    body.append(apiDocsElement('div', 'bg-body-secondary text-body p-2 rounded font-monospace small',
        apiDocsExampleRequest(method)));
    card.append(header, body);
    return card;
}

// One accordion item per group, all closed; `data-bs-parent` keeps at most one open.
function apiDocsSection(group) {
    const item = apiDocsElement('div', 'accordion-item');
    const heading = apiDocsElement('h2', 'accordion-header');
    const button = apiDocsElement('button', 'accordion-button collapsed py-2');
    button.type = 'button';
    button.setAttribute('data-bs-toggle', 'collapse');
    button.setAttribute('data-bs-target', `#${group.id}`);
    button.setAttribute('aria-expanded', 'false');
    button.setAttribute('aria-controls', group.id);
    button.append(apiDocsElement('i', `bi ${group.icon} me-2`), group.title,
        apiDocsElement('span', 'badge bg-secondary ms-2', String(group.methods.length)));
    heading.append(button);
    const section = apiDocsElement('div', 'accordion-collapse collapse');
    section.id = group.id;
    section.setAttribute('data-bs-parent', '#api-accordion');
    const body = apiDocsElement('div', 'accordion-body p-2');
    body.append(...group.methods.map(apiDocsMethodCard));
    section.append(body);
    item.append(heading, section);
    return item;
}

document.getElementById('api-accordion').append(...API_REFERENCE.map(apiDocsSection));
