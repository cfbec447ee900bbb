// Build-time generator of the daemon's OpenRPC document from the method reference
// (assets/page/api/method-reference.json), the same data file the page's API reference and console are
// built from, so the three cannot drift. Also imported by the demo daemon to answer rpc.discover.
//
//   node tools/openrpc.mjs <method-reference.json> <openrpc.json>
//
// The reference is checked on the way: every type label must have a schema, and every example
// must fit the method's parameters. A fault stops the build with a message naming the method.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const OPENRPC_VERSION = '1.3.2';
export const REFERENCE_FILE = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  '../assets/page/api/method-reference.json',
);

/** Reads the reference. The page inlines it inside a script element, so it must never hold "</". */
export function readReference(file = REFERENCE_FILE) {
  const text = fs.readFileSync(file, 'utf8');
  if (text.includes('</')) throw new Error(`${file}: "</" would end the page's script element; write it as "<\\/"`);
  return JSON.parse(text);
}

function fail(method, message) {
  throw new Error(`${method.name}: ${message}`);
}

// The JSON Schema of one parameter: the schema of its type label, titled with the label as shown.
function paramSchema(reference, method, param) {
  const label = param.type.replace(/\?$/, '');
  if (!Object.hasOwn(reference.types, label))
    fail(method, `no schema for the type label "${label}" of "${param.name}"`);
  return { title: param.type, ...structuredClone(reference.types[label]) };
}

const isOptional = (param) => param.type.endsWith('?');

function contentDescriptor(reference, method, param) {
  return {
    name: param.name,
    description: param.description,
    required: !isOptional(param),
    schema: paramSchema(reference, method, param),
  };
}

// Methods that take one positional object (the logs methods) get one parameter, "filter", whose
// members are the reference's parameter rows.
function objectParam(reference, method) {
  const properties = Object.fromEntries(
    method.params.map((p) => [p.name, { ...paramSchema(reference, method, p), description: p.description }]),
  );
  const required = method.params.filter((p) => !isOptional(p)).map((p) => p.name);
  return {
    name: 'filter',
    description: 'One object holding the parameters below',
    required: false,
    schema: { type: 'object', properties, ...(required.length ? { required } : {}) },
  };
}

// The example request's params as OpenRPC example objects, checked against the parameters.
function exampleParams(method) {
  const { example } = method;
  const names = method.params.map((p) => p.name);
  switch (method.params_as ?? 'positional') {
    case 'positional':
      if (!Array.isArray(example)) fail(method, 'a positional example must be an array');
      if (example.length > names.length)
        fail(method, `the example has ${example.length} values for ${names.length} parameters`);
      return example.map((value, i) => ({ name: names[i], value }));
    case 'named':
      if (example === null || typeof example !== 'object' || Array.isArray(example))
        fail(method, 'a named example must be an object');
      for (const key of Object.keys(example))
        if (!names.includes(key)) fail(method, `the example names an unknown parameter "${key}"`);
      return Object.entries(example).map(([name, value]) => ({ name, value }));
    case 'object':
      if (!Array.isArray(example) || example.length !== 1)
        fail(method, 'the example must be an array holding one object');
      for (const key of Object.keys(example[0]))
        if (!names.includes(key)) fail(method, `the example names an unknown member "${key}"`);
      return [{ name: 'filter', value: example[0] }];
    default:
      return fail(method, `unknown params_as "${method.params_as}"`);
  }
}

function methodObject(reference, group, method) {
  const style = method.params_as ?? 'positional';
  return {
    name: method.name,
    description: method.description,
    tags: [{ name: group.title }],
    paramStructure: style === 'named' ? 'by-name' : 'by-position',
    params:
      style === 'object'
        ? [objectParam(reference, method)]
        : method.params.map((p) => contentDescriptor(reference, method, p)),
    result: { name: 'result', schema: {} },
    examples: [{ name: `${method.name} example`, params: exampleParams(method) }],
    'x-writes': method.writes === true,
  };
}

/** The OpenRPC document of the reference. */
export function openRpcDocument(reference = readReference()) {
  return {
    openrpc: OPENRPC_VERSION,
    info: { ...reference.info },
    methods: reference.groups.flatMap((group) => group.methods.map((method) => methodObject(reference, group, method))),
  };
}

function main([input, output]) {
  if (!input || !output) {
    console.error('usage: node tools/openrpc.mjs <method-reference.json> <openrpc.json>');
    process.exit(2);
  }
  try {
    const text = `${JSON.stringify(openRpcDocument(readReference(input)), null, 2)}\n`;
    fs.mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
    fs.writeFileSync(output, text);
  } catch (err) {
    console.error(`openrpc: ${err.message}`);
    process.exit(1);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) main(process.argv.slice(2));
