"""KD_Tree against scipy.spatial.cKDTree: building, and single queries called from Python.

Run: python bench/bench_kd_tree.py
Ratios are tessaroid's time over cKDTree's (below 1 means tessaroid is faster).
"""

from __future__ import annotations

import numpy as np
from common import best_time, print_table
from scipy.spatial import cKDTree

from _tessaroid import KD_Tree

N_QUERIES = 10_000
K = 10


def main() -> None:
    rng = np.random.default_rng(2026)
    rows = []
    for n in (100_000, 1_000_000):
        states = np.asfortranarray(rng.random((n, 2)))
        ours = best_time(lambda s=states: KD_Tree(s))
        # leafsize=1 would be closer to one state per node, but users keep the default.
        theirs = best_time(lambda s=states: cKDTree(s))
        rows.append((f"build {n:,} states", ours, theirs, "≤ 1.5" if n == 1_000_000 else ""))

    states = rng.random((100_000, 2))
    tree = KD_Tree(states)
    reference = cKDTree(states)
    queries = list(rng.random((N_QUERIES, 2)))

    def ours_nearest() -> None:
        for q in queries:
            tree.nearest_neighbor(q)

    def theirs_nearest() -> None:
        for q in queries:
            reference.query(q)

    def ours_k() -> None:
        for q in queries:
            tree.k_nearest_neighbors(q, K)

    def theirs_k() -> None:
        for q in queries:
            reference.query(q, K)

    rows.append(
        (
            f"{N_QUERIES:,} single nearest queries",
            best_time(ours_nearest),
            best_time(theirs_nearest),
            "≤ 0.2",
        )
    )
    rows.append(
        (f"{N_QUERIES:,} single k={K} queries", best_time(ours_k), best_time(theirs_k), "≤ 0.2")
    )
    print_table("KD_Tree vs scipy.spatial.cKDTree (2-D, uniform in the unit square)", rows, "")


if __name__ == "__main__":
    main()
