// Figures over ranked lists of document ids: how much two result lists agree (Compare) and how well
// one list finds the documents judged relevant to its query (Evaluate). No DOM here.
//
// Conventions shared by every figure:
// - A hit's rank is its position in the daemon's list, from 1. Hits with equal scores keep the
//   order the daemon gave them: ties are neither re-sorted nor given a shared rank.
// - Ids are compared as text, so 7 and "7" name the same document.
// - An id that a list holds twice counts at its first position only; the later copy adds nothing
//   (no second gain, no second match).

const RankingMetrics = (() => {
  // The ids of a list of hits as text, in order; a hit without an id reads "".
  function hitIds(hits) {
    return hits.map((hit) => String(hit?.id ?? ''));
  }

  // Rank (from 1) of each id at its first position in `ids`.
  function firstRanks(ids) {
    const ranks = new Map();
    ids.forEach((id, index) => {
      if (!ranks.has(id)) ranks.set(id, index + 1);
    });
    return ranks;
  }

  // Number of distinct ids found in both lists.
  function overlapCount(a, b) {
    const inB = new Set(b);
    return new Set(a.filter((id) => inB.has(id))).size;
  }

  // Size of the intersection over the size of the union of the two lists' ids; null when both lists
  // are empty (nothing to agree or disagree on).
  function jaccardIndex(a, b) {
    const union = new Set([...a, ...b]).size;
    return union === 0 ? null : overlapCount(a, b) / union;
  }

  // The depth the two lists are compared at: the longer one's length. A shorter list has simply
  // ended, so its missing positions match nothing.
  function comparisonDepth(a, b) {
    return Math.max(a.length, b.length);
  }

  // Rank-biased overlap, extrapolated form for lists compared at one depth k:
  //   RBO = (X_k / k) p^k + ((1 - p) / p) * sum_{d=1..k} (X_d / d) p^d
  // where X_d is the number of distinct ids the first d positions of both lists share. Identical
  // lists give 1, disjoint ones 0; p = 0.9 weighs the first ten ranks most. Null when both are empty.
  function rankBiasedOverlap(a, b, p = 0.9) {
    const k = comparisonDepth(a, b);
    if (k === 0) return null;
    const seenA = new Set();
    const seenB = new Set();
    let shared = 0;
    let sum = 0;
    for (let d = 1; d <= k; d++) {
      shared += countNewMatch(a[d - 1], seenA, seenB) + countNewMatch(b[d - 1], seenB, seenA);
      sum += (shared / d) * p ** d;
    }
    return (shared / k) * p ** k + ((1 - p) / p) * sum;
  }

  // Adds the id at the next position of one list (undefined past its end) to that list's seen set;
  // 1 when this makes it a newly shared id.
  function countNewMatch(id, own, other) {
    if (id === undefined || own.has(id)) return 0;
    own.add(id);
    return other.has(id) ? 1 : 0;
  }

  // How a hit at `ownRank` relates to the same id in the other list (`otherRank`, undefined when the
  // other list lacks it), in the words the page shows: "only in A", "same rank", "up 2", "down 3".
  // "up" means this list places it higher (a smaller rank) than the other does.
  function relationWords(ownRank, otherRank, ownLabel) {
    if (otherRank === undefined) return `only in ${ownLabel}`;
    if (ownRank === otherRank) return 'same rank';
    return ownRank < otherRank ? `up ${otherRank - ownRank}` : `down ${ownRank - otherRank}`;
  }

  // Relation words for every position of `own` against `other`.
  function listRelations(own, other, ownLabel) {
    const otherRanks = firstRanks(other);
    return own.map((id, index) => relationWords(index + 1, otherRanks.get(id), ownLabel));
  }

  // --- Judged relevance --------------------------------------------------------------------------
  // `grades` is a Map from id to a grade above 0 (1 for every id of a plain list of relevant ids);
  // ids not in it are not relevant. A query set never holds a query without a relevant id.

  // Share of the relevant ids found in the first k hits; null when no id is relevant.
  function recallAtK(ids, grades, k) {
    if (grades.size === 0) return null;
    const found = new Set(ids.slice(0, k).filter((id) => grades.has(id)));
    return found.size / grades.size;
  }

  // 1 / rank of the first relevant hit within the first k, 0 when there is none.
  function reciprocalRank(ids, grades, k) {
    const index = ids.slice(0, k).findIndex((id) => grades.has(id));
    return index < 0 ? 0 : 1 / (index + 1);
  }

  // Discounted cumulative gain of gains listed by rank: sum of gain_i / log2(i + 1).
  function discountedGain(gains) {
    return gains.reduce((sum, gain, index) => sum + gain / Math.log2(index + 2), 0);
  }

  // nDCG@k: the gain of a hit is its grade (with a plain list, 1 for a relevant hit, 0 otherwise),
  // and the ideal DCG takes the highest grades over the first min(relevant, k) positions. Null when
  // no id is relevant.
  function ndcgAtK(ids, grades, k) {
    const counted = new Set();
    const gains = ids.slice(0, k).map((id) => {
      if (!grades.has(id) || counted.has(id)) return 0;
      counted.add(id);
      return grades.get(id);
    });
    const ideal = discountedGain([...grades.values()].sort((x, y) => y - x).slice(0, k));
    return ideal === 0 ? null : discountedGain(gains) / ideal;
  }

  // The three figures of one query's hits.
  function queryFigures(ids, grades, k) {
    return {
      recall: recallAtK(ids, grades, k),
      reciprocalRank: reciprocalRank(ids, grades, k),
      ndcg: ndcgAtK(ids, grades, k),
    };
  }

  // Arithmetic mean; null for no values.
  function meanOf(values) {
    return values.length === 0 ? null : values.reduce((sum, v) => sum + v, 0) / values.length;
  }

  // Nearest-rank percentile: the smallest value with at least `percent` % of the values at or below
  // it (the value at position ceil(percent / 100 * n) of the sorted list). Always one of the
  // measured values, never interpolated. Null for no values.
  function nearestRankPercentile(values, percent) {
    if (values.length === 0) return null;
    const sorted = [...values].sort((x, y) => x - y);
    const position = Math.max(1, Math.ceil((percent / 100) * sorted.length));
    return sorted[position - 1];
  }

  // A figure with two decimals ("n/a" when it is not defined); rounding first keeps -0 away.
  function twoDecimals(value) {
    return value === null || value === undefined ? 'n/a' : (Math.round(value * 100) / 100 || 0).toFixed(2);
  }

  // A latency in whole milliseconds: "12 ms" ("n/a" when none was measured).
  function millisecondsText(value) {
    return value === null || value === undefined ? 'n/a' : `${Math.round(value)} ms`;
  }

  return Object.freeze({
    hitIds,
    firstRanks,
    overlapCount,
    jaccardIndex,
    comparisonDepth,
    rankBiasedOverlap,
    relationWords,
    listRelations,
    queryFigures,
    meanOf,
    nearestRankPercentile,
    twoDecimals,
    millisecondsText,
  });
})();
