// The daemon model the Compare and Evaluate tests search: two namespaces whose documents hold the
// first n words of QUERY, so the daemon ranks them by n whether it reranks or not. alpha answers
// p q r s t, beta answers r p u q s; the tests' expected figures are worked out from these orders.

export const QUERY = 'alpha bravo charlie delta echo foxtrot';

const docs = (ids) =>
  ids.map((id, i) => ({
    id,
    text: `${QUERY.split(' ')
      .slice(0, 6 - i)
      .join(' ')} and more words`,
  }));

export const RANKED_MODEL = {
  namespaces: [
    { name: 'default', quality: 1, docs: [], kv: {} },
    { name: 'alpha', quality: 1, docs: docs(['p', 'q', 'r', 's', 't']), kv: {} },
    { name: 'beta', quality: 1, docs: docs(['r', 'p', 'u', 'q', 's']), kv: {} },
  ],
};
