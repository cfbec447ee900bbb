// ---------------------------------------------------------------------------------------------
// Controls that features add to every listed hit (relevance marks, "Find similar"). Each list of
// hits asks for them with what it knows of the search that found the hit, so a feature added here
// appears in every list at once, and a new list gets every feature by asking.
// ---------------------------------------------------------------------------------------------

const HitActions = (() => {
  const makers = [];

  // The row of controls for one hit: empty (and then left out) when no feature offers any.
  function row(hit, search) {
    const nodes = makers.map((make) => make(hit, search)).filter(Boolean);
    if (nodes.length === 0) return null;
    const actions = makeElement('div', 'hit-actions d-flex flex-wrap align-items-center gap-2 mt-1');
    actions.append(...nodes);
    return actions;
  }

  return Object.freeze({
    // maker(hit, search) -> an element, or null for none. `search` is
    // { namespace, query, rerank, topK, list }, `list` naming the list the hit is in.
    add(maker) {
      makers.push(maker);
    },
    row,
    // Appends the row to every element of `items`, taken in the order of `hits`.
    appendTo(items, hits, search) {
      items.forEach((item, index) => {
        const actions = index < hits.length ? row(hits[index], search) : null;
        if (actions) item.append(actions);
      });
    },
  });
})();
