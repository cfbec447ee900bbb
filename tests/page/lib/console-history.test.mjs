// The console history as read back from storage: well-formed entries kept in order, anything else
// dropped, never more than the limit; a new call goes first and pushes the oldest out.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/console-history.js');
const LIMIT = get('ConsoleHistory.CONSOLE_HISTORY_LIMIT');
const isKnown = (name) => ['info', 'kvs.get'].includes(name);
// The history's arrays come from its own context: copied into this one for deepEqual.
const parse = (text) => JSON.parse(JSON.stringify(get('ConsoleHistory.consoleHistoryParse')(text, isKnown)));
const entry = (at, extra = {}) => ({ method: 'info', params: '[]', at, ms: 3, ok: true, ...extra });

describe('consoleHistoryParse', () => {
  it('keeps only well-formed entries of known methods, in order, without other members', () => {
    const good = [entry(2), entry(1, { method: 'kvs.get', params: '{"key":"<b>"}', ok: false, ms: 0, extra: 1 })];
    const bad = [
      null,
      7,
      'info',
      [entry(1)],
      entry(1, { method: 'no.such' }),
      entry(1, { method: 'toString' }),
      entry(1, { params: ['[]'] }),
      entry(1, { at: '2026-01-01' }),
      entry(1, { at: 1e20 }),
      entry(1, { ms: -1 }),
      entry(1, { ms: '3' }),
      entry(1, { ok: 'yes' }),
    ];
    const stored = [bad[0], good[0], ...bad.slice(1), good[1]];
    const { extra: _dropped, ...second } = good[1];
    assert.deepEqual(parse(JSON.stringify(stored)), [good[0], second]);
  });

  it('reads nothing from storage that is empty, not JSON or not a list', () => {
    for (const text of [null, '', 'not json', '{"0":{}}', '"[]"', 'null']) assert.deepEqual(parse(text), [], text);
  });

  it('reads at most the limit', () => {
    const stored = Array.from({ length: LIMIT + 10 }, (_, i) => entry(1000 - i));
    assert.deepEqual(parse(JSON.stringify(stored)), stored.slice(0, LIMIT));
  });
});

describe('consoleHistoryWith', () => {
  it('puts the new call first and drops the oldest beyond the limit', () => {
    const with_ = get('ConsoleHistory.consoleHistoryWith');
    const full = Array.from({ length: LIMIT }, (_, i) => entry(LIMIT - i));
    const next = JSON.parse(JSON.stringify(with_(full, entry(LIMIT + 1))));
    assert.equal(LIMIT, 50);
    assert.deepEqual(next, [entry(LIMIT + 1), ...full.slice(0, LIMIT - 1)]);
    assert.deepEqual(JSON.parse(JSON.stringify(with_([], entry(1)))), [entry(1)]);
  });
});
