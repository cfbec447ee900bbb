// The API console's history of calls as kept in local storage: a JSON array, newest first, of
// { method, params, at, ms, ok } (the method name, the editor's text as sent, when it was sent in
// ms since the epoch, how long the call took in whole ms, and whether it answered). Storage may
// hold anything (another version of the page, a hand edit, a hostile script): entries of any
// other shape are dropped when read. No DOM here.

const ConsoleHistory = (() => {
  const CONSOLE_HISTORY_LIMIT = 50;

  function consoleHistoryEntryOf(value, isKnownMethod) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
    const { method, params, at, ms, ok } = value;
    if (typeof method !== 'string' || !isKnownMethod(method)) return null;
    if (typeof params !== 'string' || typeof ok !== 'boolean') return null;
    if (!Number.isFinite(ms) || ms < 0) return null;
    if (typeof at !== 'number' || !Number.isFinite(new Date(at).getTime())) return null;
    return { method, params, at, ms, ok };
  }

  /** The well-formed entries of stored `text` (null when nothing is stored), at most the limit. */
  function consoleHistoryParse(text, isKnownMethod) {
    let stored;
    try {
      stored = JSON.parse(text ?? '[]');
    } catch {
      return [];
    }
    if (!Array.isArray(stored)) return [];
    return stored
      .map((value) => consoleHistoryEntryOf(value, isKnownMethod))
      .filter((entry) => entry !== null)
      .slice(0, CONSOLE_HISTORY_LIMIT);
  }

  /** `entries` with `entry` first, the oldest dropped beyond the limit. */
  function consoleHistoryWith(entries, entry) {
    return [entry, ...entries].slice(0, CONSOLE_HISTORY_LIMIT);
  }

  return Object.freeze({ CONSOLE_HISTORY_LIMIT, consoleHistoryParse, consoleHistoryWith });
})();
