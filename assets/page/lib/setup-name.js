// The name a search setup goes by wherever it is shown (Compare's columns, Evaluate's table, the
// runs' chart, legend and alerts): its namespace, with " + rerank" when reranking is on. Kept apart
// from the searches so that the runs read back from the store can be named without the DOM.
function setupName(namespace, rerank) {
  return rerank ? `${namespace} + rerank` : namespace;
}
