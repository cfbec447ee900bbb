// The API console's check of params against the reference's schemas: the messages a user reads for
// a table of params, the reference kept within the JSON Schema keywords the checker understands,
// and, over generated params for every method, the same verdict as ajv (an independent validator)
// on the schemas of the generated OpenRPC document.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import Ajv from 'ajv';
import { openRpcDocument, readReference } from '../../../tools/openrpc.mjs';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/params-check.js');
const reference = readReference();
const methods = new Map(reference.groups.flatMap((g) => g.methods).map((m) => [m.name, m]));
// The checker runs in its own context: its arrays are copied into this one for deepEqual.
const check = (name, params) => [...get('ParamsCheck.checkParams')(reference, methods.get(name), params)];

describe('checkParams', () => {
  const cases = [
    ['the example fits', 'namespace.create', ['my-ns', 3], []],
    ['a string for an integer', 'namespace.create', ['my-ns', '3'], ['quality: must be an integer']],
    ['a fraction for an integer', 'namespace.create', ['my-ns', 2.5], ['quality: must be an integer']],
    ['an integer is a number', 'vectors.search', [[1, 0.5, -2], 3], []],
    ['a string in a number array', 'vectors.search', [[0.1, '0.2']], ['vector[1]: must be a number']],
    ['null for an optional argument', 'search', ['q', null], ['top_k: must be an integer']],
    ['a string for a boolean', 'search', ['q', 10, 'default', 'yes'], ['rerank: must be a boolean']],
    ['too few: a required argument left off', 'namespace.create', ['my-ns'], ['quality: required']],
    ['optional arguments left off', 'search', ['q'], []],
    ['nothing for a method that takes nothing', 'info', [], []],
    ['too many for a method that takes nothing', 'info', [1], ['params: too many, info takes none, got 1']],
    [
      'too many positional',
      'vectors.get',
      ['v1', 'default', true],
      ['params: too many, vectors.get takes at most 2, got 3'],
    ],
    [
      'an object for positional params',
      'index.count',
      { namespace: 'x' },
      ['params: must be an array of positional parameters'],
    ],
    ['a missing required member', 'index.add', [[{ id: '1' }]], ['docs[0].text: required']],
    [
      'members of the wrong type, in several items',
      'rerank',
      ['q', [{ id: '1', text: 't' }, { id: 2, text: ['t'] }, 'doc']],
      ['docs[1].id: must be a string', 'docs[1].text: must be a string', 'docs[2]: must be an object'],
    ],
    [
      'an optional member of the wrong type',
      'vectors.add',
      [[{ id: 'v', vector: [1], text: 5 }]],
      ['entries[0].text: must be a string'],
    ],
    ['an item member not in the schema is allowed', 'index.add', [[{ id: '1', text: 't', extra: 1 }]], []],
    ['any value for "any"', 'kvs.set', { namespace: 'n', key: 'k', value: null }, []],
    ['a missing named parameter', 'kvs.set', { namespace: 'n', value: 1 }, ['key: required']],
    [
      'an unknown named parameter, quoted when not a plain name',
      'kvs.get',
      { namespace: 'n', key: 'k', nmae: 1, 'two words': 2 },
      [
        'nmae: unknown parameter (kvs.get takes namespace, key)',
        '"two words": unknown parameter (kvs.get takes namespace, key)',
      ],
    ],
    ['an array for named params', 'kvs.get', ['n', 'k'], ['params: must be an object of named parameters']],
    ['the logs object may be left off', 'logs.get', [], []],
    ['a member of the logs object of the wrong type', 'logs.get', [{ limit: '20' }], ['limit: must be an integer']],
    [
      'an unknown member of the logs object',
      'logs.stream',
      [{ sinceId: 4 }],
      ['sinceId: unknown parameter (logs.stream takes since_id)'],
    ],
    ['two logs objects', 'logs.get', [{}, {}], ['params: too many, logs.get takes one object, got 2']],
    ['not an object for the logs object', 'logs.get', [20], ['params[0]: must be an object']],
    ['a bare object for the logs methods', 'logs.get', { limit: 1 }, ['params: must be an array holding one object']],
    [
      'an inherited name is not a member',
      'kvs.get',
      JSON.parse('{"namespace":"n","__proto__":{"key":"k"}}'),
      ['key: required', '__proto__: unknown parameter (kvs.get takes namespace, key)'],
    ],
  ];
  for (const [name, method, params, expected] of cases) {
    it(name, () => assert.deepEqual(check(method, params), expected));
  }

  it('accepts every example of the reference', () => {
    for (const method of methods.values()) assert.deepEqual(check(method.name, method.example), [], method.name);
  });
});

// Every schema of the reference, with the path to it, nested schemas included.
function* schemasOf(schema, path) {
  yield [schema, path];
  if (schema.items !== undefined) yield* schemasOf(schema.items, `${path}.items`);
  for (const [name, member] of Object.entries(schema.properties ?? {})) yield* schemasOf(member, `${path}.${name}`);
}

describe('the reference stays within what the checker understands', () => {
  it('uses only the keywords and types it checks, and one schema for all items', () => {
    const keywords = get('ParamsCheck.PARAMS_CHECK_KEYWORDS');
    const types = Object.keys(get('ParamsCheck.PARAMS_CHECK_TYPE_WORDS'));
    for (const [label, root] of Object.entries(reference.types)) {
      for (const [schema, path] of schemasOf(root, label)) {
        for (const keyword of Object.keys(schema)) assert.ok(keywords.includes(keyword), `${path}: ${keyword}`);
        for (const type of [].concat(schema.type ?? [])) assert.ok(types.includes(type), `${path}: type ${type}`);
        if (schema.items !== undefined)
          assert.ok(typeof schema.items === 'object' && !Array.isArray(schema.items), `${path}.items`);
      }
    }
  });
});

// The params of one method as one schema, from the OpenRPC document: positional methods an array
// of their parameters in order (the required ones present, no more than there are), named methods
// an object of exactly their parameters, the logs methods an array of at most their one object,
// whose members are exactly the method's parameters.
function paramsSchema(method) {
  const exact = (schema) => ({ ...schema, additionalProperties: false });
  if (method.paramStructure === 'by-name') {
    return exact({
      type: 'object',
      properties: Object.fromEntries(method.params.map((p) => [p.name, p.schema])),
      required: method.params.filter((p) => p.required).map((p) => p.name),
    });
  }
  const schemas = method.params.map((p) => (p.name === 'filter' ? exact(p.schema) : p.schema));
  const required = method.params.findLastIndex((p) => p.required) + 1;
  if (schemas.length === 0) return { type: 'array', maxItems: 0 };
  return { type: 'array', items: schemas, additionalItems: false, minItems: required };
}

// A small seeded generator, so a failure names a case that comes back on the next run.
function random(seed) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return state / 2 ** 31;
  };
}

const POOL = [
  null,
  true,
  0,
  7,
  -1.5,
  1e21,
  '',
  'x',
  [],
  ['a', 'b'],
  [0.5, 2],
  [1, 'a'],
  {},
  { id: '1', text: 't' },
  { id: 1, text: 't' },
  { id: '1' },
  { id: 'v', vector: [0.1] },
  { id: 'v', vector: ['0.1'], text: 't' },
  { id: 'v', vector: [1], text: 5 },
  [{ id: '1', text: 't' }],
  [{ id: '1', text: 't' }, { text: 't' }],
  [{ id: 'v', vector: [0.1, 2] }],
  [{ id: 'v', vector: [0.1], text: null }],
  { limit: 5 },
  { limit: 2.5, operation: 'search' },
  { since_id: 'a' },
  { namespace: 'n', status: 'x', extra: 1 },
];

// Params for `method`: its example, every argument or member replaced by each value of the pool,
// left off or added, and random mixtures of pool values.
function* generatedParams(method, next) {
  const pick = () => POOL[Math.floor(next() * POOL.length)];
  const { example } = method;
  yield example;
  if (Array.isArray(example) && method.params_as !== 'object') {
    for (let length = 0; length <= example.length + 1; length++)
      yield Array.from({ length }, (_, i) => (i < example.length ? example[i] : pick()));
    for (let i = 0; i < example.length; i++) for (const value of POOL) yield example.with(i, value);
    for (let n = 0; n < 200; n++)
      yield Array.from({ length: Math.floor(next() * (method.params.length + 2)) }, (_, i) =>
        next() < 0.4 && i < example.length ? example[i] : pick(),
      );
  } else {
    const object = Array.isArray(example) ? example[0] : example;
    const wrap = (o) => (Array.isArray(example) ? [o] : o);
    const names = [...method.params.map((p) => p.name), 'other'];
    for (const name of names) {
      const { [name]: _left, ...without } = object;
      yield wrap(without);
      for (const value of POOL) yield wrap({ ...object, [name]: value });
    }
    for (let n = 0; n < 200; n++) {
      const entries = names.filter(() => next() < 0.5).map((name) => [name, next() < 0.3 ? object[name] : pick()]);
      yield wrap(Object.fromEntries(entries.filter(([, value]) => value !== undefined)));
    }
    yield [];
    yield [object, object];
    yield object;
  }
  yield {};
  yield [];
}

describe('checkParams agrees with ajv', () => {
  const ajv = new Ajv({ strict: false, allErrors: true });
  for (const method of openRpcDocument(reference).methods) {
    it(method.name, () => {
      const validate = ajv.compile(paramsSchema(method));
      let count = 0;
      for (const params of generatedParams(methods.get(method.name), random(count + method.name.length))) {
        const problems = check(method.name, params);
        const valid = validate(params);
        assert.equal(
          problems.length === 0,
          valid,
          `${JSON.stringify(params)}: ${problems.join('; ') || 'no problems'}`,
        );
        count += 1;
      }
      assert.ok(count > 100, `${count} cases`);
    });
  }
});
