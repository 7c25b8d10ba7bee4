#!/usr/bin/python3
# Writes centroid-linkage-reference.txt: a few random, tie-free point sets
# with the centroid-linkage heights an independent implementation (SciPy)
# gives for them. Run by hand once; the tests only read its output.
#
# Format: per case a line "case <n> <d>", n lines of d coordinates, then
# n - 1 lines "<child> <child> <height> <size>".
import numpy as np
from scipy.cluster.hierarchy import linkage

cases = [(5, 2, 1), (12, 3, 2), (30, 8, 3), (40, 16, 4)]
with open("centroid-linkage-reference.txt", "w") as f:
    for n, d, seed in cases:
        rng = np.random.default_rng(seed)
        points = np.round(rng.normal(size=(n, d)), 6)
        if d >= 8:
            # Like speaker embeddings: unit length.
            points = points / np.linalg.norm(points, axis=1, keepdims=True)
        z = linkage(points, method="centroid", metric="euclidean")
        f.write(f"case {n} {d}\n")
        for row in points:
            f.write(" ".join(repr(float(v)) for v in row) + "\n")
        for a, b, h, s in z:
            f.write(f"{int(a)} {int(b)} {float(h)!r} {int(s)}\n")
