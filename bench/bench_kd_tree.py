"""KD_Tree against scipy.spatial.cKDTree: building, its memory, single and batched queries.

Run: python bench/bench_kd_tree.py
Ratios are tessaroid's time over cKDTree's (below 1 means tessaroid is faster).
"""

from __future__ import annotations

import json
import subprocess
import sys

import numpy as np
from common import best_time, print_table
from scipy.spatial import cKDTree

from _tessaroid import KD_Tree

N_QUERIES = 10_000
K = 10
BATCH_STATES = 1_000_000
BATCH_QUERIES = 100_000
MEMORY_STATES = 1_000_000

# Run in a fresh process per measurement: the growth of the resident set while one tree is
# built from 2-D states, at its peak and once built, in bytes per state (Linux only).
MEMORY_SCRIPT = """
import json, sys
import numpy as np
which, order, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
if which == "ours":
    from _tessaroid import KD_Tree as build
else:
    from scipy.spatial import cKDTree as build
states = np.random.default_rng(0).random((n, 2))
states = np.asfortranarray(states) if order == "F" else np.ascontiguousarray(states)

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak to the present resident set
before = status("VmRSS:")
tree = build(states)
peak, kept = status("VmHWM:") - before, status("VmRSS:") - before
print(json.dumps({"peak": peak / n, "kept": kept / n}))
"""


def memory_per_state(which: str, order: str) -> dict[str, float]:
    done = subprocess.run(
        [sys.executable, "-c", MEMORY_SCRIPT, which, order, str(MEMORY_STATES)],
        capture_output=True,
        text=True,
        check=True,
    )
    return json.loads(done.stdout)


def print_memory_table() -> None:
    print(f"\nMemory while building from {MEMORY_STATES:,} 2-D states, bytes per state")
    print("| case | tessaroid | reference | ratio | goal |")
    print("|---|---:|---:|---:|---|")
    for order, name in (("F", "Fortran-ordered"), ("C", "C-ordered")):
        ours, theirs = memory_per_state("ours", order), memory_per_state("theirs", order)
        for key, what in (("peak", "peak growth"), ("kept", "kept")):
            goal = "≤ 48 B" if key == "peak" else ""
            print(
                f"| {what}, {name} input | {ours[key]:.1f} B | {theirs[key]:.1f} B | "
                f"{ours[key] / theirs[key]:.3f} | {goal} |"
            )


def batched_rows(rng: np.random.Generator) -> list[tuple[str, float, float, str]]:
    """Many queries in one call, on every hardware thread: the package's batched query."""
    from tessaroid import _planning

    states = rng.random((BATCH_STATES, 2))
    queries = rng.random((BATCH_QUERIES, 2))
    tree = KD_Tree(states)
    reference = cKDTree(states)
    rows = []
    for k in (1, 10):
        ours = best_time(lambda k=k: _planning.query(tree, queries, k, workers=-1))
        theirs = best_time(lambda k=k: reference.query(queries, k, workers=-1))
        rows.append(
            (
                f"{BATCH_QUERIES:,} batched k={k} queries on {BATCH_STATES:,} states",
                ours,
                theirs,
                "≤ 0.5",
            )
        )
    return rows


def main() -> None:
    rng = np.random.default_rng(2026)
    rows = []
    for n in (100_000, 1_000_000):
        states = np.asfortranarray(rng.random((n, 2)))
        ours = best_time(lambda s=states: KD_Tree(s))
        # leafsize=1 would be closer to one state per node, but users keep the default.
        theirs = best_time(lambda s=states: cKDTree(s))
        rows.append((f"build {n:,} states", ours, theirs, "≤ 0.7" if n == 1_000_000 else ""))
    states = np.ascontiguousarray(rng.random((1_000_000, 2)))
    rows.append(
        (
            "build 1,000,000 states, C-ordered",
            best_time(lambda: KD_Tree(states)),
            best_time(lambda: cKDTree(states)),
            "≤ 0.7",
        )
    )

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
    rows.extend(batched_rows(rng))
    print_table("KD_Tree vs scipy.spatial.cKDTree (2-D, uniform in the unit square)", rows, "")
    print_memory_table()


if __name__ == "__main__":
    main()
