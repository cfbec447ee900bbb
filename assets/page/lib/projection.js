// Principal components of a few embedding vectors, for the Search tab's map of the results. Pure
// figures, no DOM. The points are centred and the eigenvectors of their Gram matrix (n x n, the
// dot products of the centred points) give the coordinates: for the few dozen points a map shows,
// each of hundreds of dimensions, that matrix is far smaller than the covariance (d x d) and has
// the same non-zero eigenvalues. A cyclic Jacobi solver finds every eigenpair of a symmetric
// matrix to working precision and does the same thing on the same input every time.

const Projection = (() => {
  const PROJECTION_MAX_SWEEPS = 60;
  // Below this share of the total spread an axis is noise from rounding: its coordinates become 0.
  const PROJECTION_NEGLIGIBLE = 1e-12;

  // The mean of the vectors subtracted from each; throws when they are not all arrays of finite
  // numbers of one length.
  function centredVectors(vectors) {
    if (!Array.isArray(vectors) || vectors.length === 0) throw new Error('No vectors to project.');
    const dim = Array.isArray(vectors[0]) ? vectors[0].length : -1;
    if (dim <= 0) throw new Error('Vector 1 is not a list of numbers.');
    const mean = new Array(dim).fill(0);
    vectors.forEach((vector, i) => {
      if (!Array.isArray(vector) || vector.length !== dim)
        throw new Error(`Vector ${i + 1} has ${Array.isArray(vector) ? vector.length : 'no'} values, not ${dim}.`);
      for (let k = 0; k < dim; k++) {
        if (typeof vector[k] !== 'number' || !Number.isFinite(vector[k]))
          throw new Error(`Vector ${i + 1} holds a value that is not a number.`);
        mean[k] += vector[k] / vectors.length;
      }
    });
    return vectors.map((vector) => vector.map((value, k) => value - mean[k]));
  }

  function gramMatrix(rows) {
    const n = rows.length;
    const gram = Array.from({ length: n }, () => new Array(n).fill(0));
    for (let i = 0; i < n; i++) {
      for (let j = i; j < n; j++) {
        let dot = 0;
        for (let k = 0; k < rows[i].length; k++) dot += rows[i][k] * rows[j][k];
        gram[i][j] = dot;
        gram[j][i] = dot;
      }
    }
    return gram;
  }

  /**
   * Eigenvalues and unit eigenvectors of a symmetric matrix by cyclic Jacobi rotations, largest
   * eigenvalue first: { values: [λ...], vectors: [[component...] per eigenvalue] }.
   */
  function symmetricEigen(matrix) {
    const n = matrix.length;
    const a = matrix.map((row) => row.slice());
    const v = Array.from({ length: n }, (_, i) => Array.from({ length: n }, (_, j) => (i === j ? 1 : 0)));
    let scale = 0;
    for (const row of a) for (const x of row) scale += x * x;
    for (let sweep = 0; sweep < PROJECTION_MAX_SWEEPS; sweep++) {
      let off = 0;
      for (let p = 0; p < n; p++) for (let q = p + 1; q < n; q++) off += a[p][q] * a[p][q];
      if (off <= scale * 1e-30) break;
      for (let p = 0; p < n - 1; p++) {
        for (let q = p + 1; q < n; q++) {
          if (a[p][q] === 0) continue;
          // The rotation in the (p, q) plane that makes a[p][q] zero.
          const theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
          const t = (theta >= 0 ? 1 : -1) / (Math.abs(theta) + Math.sqrt(theta * theta + 1));
          const c = 1 / Math.sqrt(t * t + 1);
          const s = t * c;
          for (let k = 0; k < n; k++) {
            const akp = a[k][p];
            const akq = a[k][q];
            a[k][p] = c * akp - s * akq;
            a[k][q] = s * akp + c * akq;
          }
          for (let k = 0; k < n; k++) {
            const apk = a[p][k];
            const aqk = a[q][k];
            a[p][k] = c * apk - s * aqk;
            a[q][k] = s * apk + c * aqk;
            const vkp = v[k][p];
            const vkq = v[k][q];
            v[k][p] = c * vkp - s * vkq;
            v[k][q] = s * vkp + c * vkq;
          }
        }
      }
    }
    // Largest first; equal eigenvalues keep the solver's order, so the result stays repeatable.
    const order = a.map((row, i) => i).sort((i, j) => a[j][j] - a[i][i] || i - j);
    return { values: order.map((i) => a[i][i]), vectors: order.map((i) => v.map((row) => row[i])) };
  }

  // An axis has no direction of its own: it points so that its largest coordinate is positive (the
  // first point's, among coordinates of the same size), so the same points always draw the same map.
  function orientAxis(coordinates) {
    let largest = 0;
    for (const x of coordinates) largest = Math.max(largest, Math.abs(x));
    const lead = coordinates.find((x) => Math.abs(x) >= largest * (1 - 1e-9));
    return lead < 0 ? coordinates.map((x) => -x || 0) : coordinates;
  }

  /**
   * The first two principal components of the vectors: { points: [[x, y] per vector], explained:
   * [share of the spread along x, along y] }. Points that differ in one direction only get y = 0;
   * identical points (or a single one) all sit at [0, 0] with nothing explained. Throws an Error
   * with a message for vectors that cannot be compared.
   */
  function principalComponents2D(vectors) {
    const centred = centredVectors(vectors);
    const { values, vectors: eigenvectors } = symmetricEigen(gramMatrix(centred));
    const total = values.reduce((sum, value) => sum + Math.max(0, value), 0);
    const axes = [0, 1].map((axis) => {
      const value = values[axis] ?? 0;
      if (total === 0 || value <= total * PROJECTION_NEGLIGIBLE) return { share: 0, coordinates: centred.map(() => 0) };
      const length = Math.sqrt(value);
      return { share: value / total, coordinates: orientAxis(eigenvectors[axis].map((u) => u * length)) };
    });
    return {
      points: centred.map((_, i) => [axes[0].coordinates[i], axes[1].coordinates[i]]),
      explained: axes.map((axis) => axis.share),
    };
  }

  return Object.freeze({ principalComponents2D });
})();
