// Checks the params of a console call against the method's parameters in the API reference before
// anything is sent. The schemas are the reference's `types`, the same ones openrpc.json carries, so
// the console and the OpenRPC document cannot disagree. Only the JSON Schema keywords those
// schemas use are understood: `type`, `items` (one schema for every item), `required` and
// `properties`; `title` and `description` only annotate. The page tests keep the reference within
// that set. No DOM here: the console shows what checkParams returns.

const ParamsCheck = (() => {
  const PARAMS_CHECK_KEYWORDS = ['type', 'items', 'required', 'properties', 'title', 'description'];

  const PARAMS_CHECK_TYPE_WORDS = {
    string: 'a string',
    integer: 'an integer',
    number: 'a number',
    boolean: 'a boolean',
    array: 'an array',
    object: 'an object',
    null: 'null',
  };

  function paramsCheckIsObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // JSON Schema's types over parsed JSON: an integer is any number without a fraction (1.0 parses
  // as 1), and every integer is also a number.
  function paramsCheckFitsType(type, value) {
    switch (type) {
      case 'string':
        return typeof value === 'string';
      case 'integer':
        return Number.isInteger(value);
      case 'number':
        return typeof value === 'number' && Number.isFinite(value);
      case 'boolean':
        return typeof value === 'boolean';
      case 'array':
        return Array.isArray(value);
      case 'object':
        return paramsCheckIsObject(value);
      case 'null':
        return value === null;
      default:
        return false;
    }
  }

  // A member name as it appears in a message: plain names as they are, any other text quoted.
  function paramsCheckName(name) {
    return /^[A-Za-z_$][\w$]*$/.test(name) ? name : JSON.stringify(name);
  }

  // Checks `value` against `schema`, adding a message per fault to `problems`; `path` names the
  // value ("docs[0].text"). A value of the wrong type is not looked into further.
  function paramsCheckValue(schema, value, path, problems) {
    if (schema.type !== undefined) {
      const types = [].concat(schema.type);
      if (!types.some((type) => paramsCheckFitsType(type, value))) {
        problems.push(`${path}: must be ${types.map((type) => PARAMS_CHECK_TYPE_WORDS[type] ?? type).join(' or ')}`);
        return;
      }
    }
    if (Array.isArray(value) && schema.items !== undefined) {
      value.forEach((item, index) => paramsCheckValue(schema.items, item, `${path}[${index}]`, problems));
    }
    if (paramsCheckIsObject(value)) {
      for (const name of schema.required ?? []) {
        if (!Object.hasOwn(value, name)) problems.push(`${path}.${paramsCheckName(name)}: required`);
      }
      for (const [name, member] of Object.entries(schema.properties ?? {})) {
        if (Object.hasOwn(value, name))
          paramsCheckValue(member, value[name], `${path}.${paramsCheckName(name)}`, problems);
      }
    }
  }

  function paramsCheckOptional(param) {
    return param.type.endsWith('?');
  }

  function paramsCheckSchema(reference, param) {
    const label = param.type.replace(/\?$/, '');
    return Object.hasOwn(reference.types, label) ? reference.types[label] : {};
  }

  // The members of one object that stands for the method's parameters (named params, or the one
  // object of the logs methods): each by its own name, the required ones present, no other names.
  function paramsCheckMembers(reference, method, object, problems) {
    for (const param of method.params) {
      if (Object.hasOwn(object, param.name)) {
        paramsCheckValue(paramsCheckSchema(reference, param), object[param.name], param.name, problems);
      } else if (!paramsCheckOptional(param)) {
        problems.push(`${param.name}: required`);
      }
    }
    const known = new Set(method.params.map((param) => param.name));
    const names = method.params.map((param) => param.name).join(', ');
    for (const name of Object.keys(object)) {
      if (!known.has(name))
        problems.push(`${paramsCheckName(name)}: unknown parameter (${method.name} takes ${names})`);
    }
  }

  function paramsCheckPositional(reference, method, params, problems) {
    const count = method.params.length;
    if (params.length > count) {
      const takes = count === 0 ? 'none' : `at most ${count}`;
      problems.push(`params: too many, ${method.name} takes ${takes}, got ${params.length}`);
    }
    method.params.forEach((param, index) => {
      if (index < params.length)
        paramsCheckValue(paramsCheckSchema(reference, param), params[index], param.name, problems);
      else if (!paramsCheckOptional(param)) problems.push(`${param.name}: required`);
    });
  }

  /**
   * The faults of `params` for `method` of `reference` (method-reference.json), one message each,
   * such as "quality: must be an integer" or "docs[0].text: required"; empty when they fit.
   * Positional methods take an array, optional parameters at its end may be left off; named
   * methods one object; the logs methods an array holding at most one object of their parameters.
   */
  function checkParams(reference, method, params) {
    const problems = [];
    switch (method.params_as ?? 'positional') {
      case 'named':
        if (!paramsCheckIsObject(params)) return [`params: must be an object of named parameters`];
        paramsCheckMembers(reference, method, params, problems);
        break;
      case 'object':
        if (!Array.isArray(params)) return ['params: must be an array holding one object'];
        if (params.length > 1) problems.push(`params: too many, ${method.name} takes one object, got ${params.length}`);
        if (params.length === 0) break;
        if (paramsCheckIsObject(params[0])) paramsCheckMembers(reference, method, params[0], problems);
        else problems.push('params[0]: must be an object');
        break;
      default:
        if (!Array.isArray(params)) return ['params: must be an array of positional parameters'];
        paramsCheckPositional(reference, method, params, problems);
    }
    return problems;
  }

  return Object.freeze({ PARAMS_CHECK_KEYWORDS, PARAMS_CHECK_TYPE_WORDS, checkParams });
})();
