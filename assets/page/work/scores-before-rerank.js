// ---------------------------------------------------------------------------------------------
// Search tab: scores before reranking. With "Show scores before reranking" ticked (a preference
// kept in local storage) and the reranker on, the same query is also sent without the reranker, at
// the same time, and each reranked hit shows where it stood before: its rank and score, and its
// move in words (RerankMoves). With the box off, or the reranker off, the search is sent as always.
// ---------------------------------------------------------------------------------------------

const ScoresBeforeRerank = (() => {
  const STORAGE_KEY = 'velkembedder_scores_before_rerank';
  const checkbox = document.getElementById('search-scores-before');
  // The plain search's outcome per submitted input, read back when that input's results are shown.
  const plainOutcomes = new WeakMap();

  checkbox.checked = readStorage(STORAGE_KEY) === 'true';
  checkbox.addEventListener('change', () => writeStorage(STORAGE_KEY, String(checkbox.checked)));

  // The Search tab's call. The plain search may fail on its own: the reranked results are still
  // shown, with a note in place of the scores before.
  async function search(input) {
    const reranked = () => rpcCall('search', [input.query, input.topK, input.namespace, input.useRerank]);
    if (!checkbox.checked || !input.useRerank) return reranked();
    const [result, plain] = await Promise.all([
      reranked(),
      rpcCall('search', [input.query, input.topK, input.namespace, false]).then(
        (answer) => ({ hits: Array.isArray(answer?.hits) ? answer.hits : [] }),
        (error) => ({ error }),
      ),
    ]);
    plainOutcomes.set(input, plain);
    return result;
  }

  function moveBadgeClass(words) {
    if (words.startsWith('up')) return 'text-bg-success';
    if (words.startsWith('down')) return 'text-bg-danger';
    if (words === 'same rank') return 'text-bg-light border';
    return 'text-bg-warning';
  }

  // One hit's line: "Before reranking: #3, score 0.4123" and its move, or only the move for a hit
  // the plain search did not return.
  function beforeLine(move) {
    const line = makeElement('div', 'rerank-before small mt-1 d-flex flex-wrap align-items-center gap-2');
    if (move.rankBefore !== null) {
      const score = move.scoreBefore === null ? '' : `, score ${fourDecimals(move.scoreBefore)}`;
      line.append(makeElement('span', 'text-muted', `Before reranking: #${move.rankBefore}${score}`));
    }
    line.append(makeElement('span', `badge rerank-move ${moveBadgeClass(move.words)}`, move.words));
    return line;
  }

  // After the results are shown: a line under each hit's text (`cards` in the order of `hits`),
  // and a note before the first card that says what the lines compare with, or why they are
  // missing.
  function showOn(cards, hits, input) {
    const plain = plainOutcomes.get(input);
    if (!plain || cards.length === 0) return;
    const firstCard = cards[0].closest('.card');
    if (plain.error) {
      firstCard.before(
        alertBox(
          'alert-warning small rerank-before-note',
          'bi-exclamation-triangle',
          `Scores before reranking could not be read: ${workErrorMessage(plain.error)}`,
        ),
      );
      return;
    }
    firstCard.before(
      mutedLine(
        `Before reranking: the same query without the reranker, top ${input.topK}.`,
        'small mb-2 rerank-before-note',
      ),
    );
    const moves = RerankMoves.moves(hits, plain.hits, input.topK);
    cards.forEach((card, index) => {
      if (index < moves.length) card.append(beforeLine(moves[index]));
    });
  }

  return Object.freeze({ search, showOn });
})();
