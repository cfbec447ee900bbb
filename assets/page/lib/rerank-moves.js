// Where each reranked hit stood before reranking, in the words the Search results show: "up 2",
// "down 1", "same rank", or "not in the top 10 before reranking". No DOM here (hitIds, firstRanks
// and relationWords come from ranking-metrics.js).
const RerankMoves = Object.freeze({
  // For each hit of `reranked`, in order: { rankBefore, scoreBefore, words } against `plain`, the
  // same query's hits without reranking at the same Top K `k`. Rank and score are null for a hit
  // the plain search did not return; a repeated id is placed by its first copy.
  moves(reranked, plain, k) {
    const plainRanks = RankingMetrics.firstRanks(RankingMetrics.hitIds(plain));
    return RankingMetrics.hitIds(reranked).map((id, index) => {
      const rankBefore = plainRanks.get(id) ?? null;
      const score = rankBefore === null ? null : plain[rankBefore - 1]?.score;
      return {
        rankBefore,
        scoreBefore: typeof score === 'number' ? score : null,
        words:
          rankBefore === null
            ? `not in the top ${k} before reranking`
            : RankingMetrics.relationWords(index + 1, rankBefore, 'the list before reranking'),
      };
    });
  },
});
