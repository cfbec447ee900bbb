// The OpenRPC document: the build's openrpc.json is valid against the OpenRPC meta-schema, nginx
// serves it at {prefix}/openrpc.json, and it says what the API Docs tab shows. The generator
// refuses a reference it cannot describe.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import { openRpcDocument, readReference, REFERENCE_FILE } from '../../tools/openrpc.mjs';
import { builtOpenRpcFile } from './lib/ui-server.mjs';
import { withStack, openDashboard, tabShown } from './lib/stack.mjs';

const require = createRequire(import.meta.url);
const stack = withStack({ prefix: '/embedder' });

// The OpenRPC meta-schema refers to the JSON Schema meta-schema by an address with and without its
// trailing slash; both names are given to the one schema.
function metaSchemaValidator() {
  const ajv = new Ajv({ strict: false, allErrors: true });
  addFormats(ajv);
  const { $schema: _s, $id: _i, ...jsonSchema } = require('@json-schema-tools/meta-schema').default;
  ajv.addSchema(jsonSchema, 'https://meta.json-schema.tools');
  ajv.addSchema(structuredClone(jsonSchema), 'https://meta.json-schema.tools/');
  const { $schema: _o, ...openrpc } = require('@open-rpc/meta-schema').default;
  return ajv.compile(openrpc);
}

const readBuilt = () => JSON.parse(fs.readFileSync(builtOpenRpcFile(), 'utf8'));

// What the API Docs tab shows for each method, in order.
async function shownReference() {
  const page = await openDashboard(stack, '#/docs', { ready: tabShown('docs') });
  return page.$$eval('#api-accordion > .accordion-item', (items) =>
    items.flatMap((item) => {
      const title = [...item.querySelector('.accordion-button').childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent)
        .join('')
        .trim();
      return [...item.querySelectorAll('.accordion-body > .card')].map((card) => ({
        name: card.querySelector('.card-header > code').textContent,
        group: title,
        writes: card.querySelector('.card-header .badge')?.textContent === 'writes',
        description: card.querySelector('.card-body > p').textContent,
        rows: [...card.querySelectorAll('.card-body > table tr')].map((row) => ({
          name: row.cells[0].textContent,
          type: row.cells[1].querySelector('code').textContent,
          description: row.cells[1].textContent.replace(/^.*? - /, ''),
        })),
        params: JSON.parse(card.querySelector('.card-body > div').textContent).params,
      }));
    }),
  );
}

// The same content read back from the document: the parameters as descriptors (the members of the
// one object for the logs methods) and the example rebuilt as the params the method takes.
function documentedReference(doc) {
  return doc.methods.map((m) => {
    const object = m.params.length === 1 && m.params[0].name === 'filter';
    const descriptors = object
      ? Object.entries(m.params[0].schema.properties).map(([name, s]) => ({
          name,
          type: s.title,
          description: s.description,
        }))
      : m.params.map((p) => ({ name: p.name, type: p.schema.title, description: p.description }));
    const values = m.examples[0].params;
    let params = values.map((v) => v.value);
    if (m.paramStructure === 'by-name') params = Object.fromEntries(values.map((v) => [v.name, v.value]));
    return {
      name: m.name,
      group: m.tags[0].name,
      writes: m['x-writes'],
      description: m.description,
      descriptors,
      params,
    };
  });
}

describe('OpenRPC document', () => {
  it('is valid against the OpenRPC meta-schema, and the validator catches a broken one', () => {
    const validate = metaSchemaValidator();
    const doc = readBuilt();
    assert.ok(validate(doc), JSON.stringify(validate.errors, null, 2));
    assert.match(doc.openrpc, /^1\.(2|3)\.\d+$/);
    assert.equal(doc.methods.length, readReference().groups.flatMap((g) => g.methods).length);

    const broken = structuredClone(doc);
    delete broken.methods[3].params;
    broken.methods[5].params[0].schema = { type: 'strig' };
    assert.equal(validate(broken), false);
    assert.equal(
      validate.errors.some((e) => e.instancePath === '/methods/3'),
      true,
    );
  });

  it('is what the generator makes of the reference today, served by nginx', async () => {
    const built = readBuilt();
    assert.deepEqual(built, openRpcDocument(), 'the build is up to date with the reference');

    const response = await fetch(`${stack.url}openrpc.json`);
    assert.equal(response.status, 200);
    assert.match(response.headers.get('content-type'), /^application\/json/);
    assert.deepEqual(await response.json(), built);
  });

  it('says what the API Docs tab shows: methods, groups, descriptions, parameter rows, examples, writes', async () => {
    const shown = await shownReference();
    const documented = documentedReference(readBuilt());
    assert.deepEqual(
      documented.map((m) => m.name),
      shown.map((m) => m.name),
    );
    shown.forEach((card, i) => {
      const { descriptors, ...rest } = documented[i];
      assert.deepEqual(
        rest,
        { name: card.name, group: card.group, writes: card.writes, description: card.description, params: card.params },
        card.name,
      );
      // Every row of the card is a parameter of the document, in the same order; the document may
      // describe parameters the card leaves out (such as namespace.delete's name).
      const matching = descriptors.filter((d) => card.rows.some((r) => r.name === d.name));
      assert.deepEqual(matching, card.rows, card.name);
    });
    const writes = shown.filter((m) => m.writes).map((m) => m.name);
    assert.deepEqual(writes, [
      'namespace.create',
      'namespace.delete',
      'index.add',
      'index.delete',
      'index.clear',
      'index.delete_db',
      'corpus.download',
      'corpus.load',
      'vectors.add',
      'vectors.delete',
      'kvs.set',
      'kvs.delete',
      'kvs.clear',
      'logs.clear',
    ]);
  });

  it('cannot be made from a reference with a fault, which stops the build with the reason', () => {
    const reference = readReference();
    const faults = [
      [
        (r) => {
          r.types = {};
        },
        /namespace\.create: no schema for the type label "string" of "name"/,
      ],
      [
        (r) => {
          r.groups[1].methods[1].example = ['a', 2, 3];
        },
        /namespace\.create: the example has 3 values for 2 parameters/,
      ],
      [
        (r) => {
          r.groups[7].methods[0].example = { namespace: 'x', colour: 'red' };
        },
        /kvs\.set: the example names an unknown parameter "colour"/,
      ],
      [
        (r) => {
          r.groups[8].methods[0].example = { limit: 3 };
        },
        /logs\.get: the example must be an array holding one object/,
      ],
    ];
    for (const [spoil, message] of faults) {
      const copy = structuredClone(reference);
      spoil(copy);
      assert.throws(() => openRpcDocument(copy), message);
    }

    // The reference is inlined into a script element of the page: "</" is refused.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-openrpc-'));
    try {
      const file = path.join(dir, 'reference.json');
      fs.writeFileSync(
        file,
        fs.readFileSync(REFERENCE_FILE, 'utf8').replace('Check server health status.', 'Check </script> status.'),
      );
      assert.throws(() => readReference(file), /"<\/" would end the page's script element/);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
