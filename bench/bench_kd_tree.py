"""KD_Tree beside scipy's cKDTree and pykdtree: building, queries and memory per state.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_kd_tree.py
Times are medians; ratios are tessaroid's over the other's (below 1: tessaroid is faster).
Single queries run in a child process with one OpenMP thread, since pykdtree would otherwise
open a parallel region for each one. Batched queries use every core on every side: cKDTree
with workers=-1, pykdtree with its OpenMP threads (as many as OMP_NUM_THREADS allows: leave it
unset), tessaroid with `tessaroid._planning.query(tree, queries, k, workers=-1)`; where that
module is not built, tessaroid's batched rows show n/a.
"""

from __future__ import annotations

import json
import sys
from collections.abc import Callable
from functools import partial

import numpy as np
from pykdtree.kdtree import KDTree
from scipy.spatial import cKDTree

from _tessaroid import KD_Tree
from common import (
    QUIET_ENV,
    fmt,
    fmt_bytes,
    median_time,
    peak_kib,
    print_markdown,
    ratio,
    run_json,
)

SEED = 2026
N_SINGLE = 10_000
N_BATCH = 100_000
N_MEMORY = 1_000_000
K = 10
LIBRARIES = ("tessaroid", "cKDTree", "pykdtree")

Row = tuple[str, float | None, float, float, str]


def tessaroid_batched(tree: KD_Tree) -> Callable[[np.ndarray, int], object] | None:
    """Our batched k-nearest query on `tree`, on every core; None without the native module."""
    try:
        from tessaroid import _planning
    except ImportError:
        return None
    return lambda queries, k: _planning.query(tree, queries, k, workers=-1)


def build_rows(rng: np.random.Generator) -> list[Row]:
    rows: list[Row] = []
    for n in (100_000, 1_000_000):
        states = np.asfortranarray(rng.random((n, 2)))
        contiguous = np.ascontiguousarray(states)
        rows.append(
            (
                f"build {n:,} states",
                median_time(partial(KD_Tree, states), 3),
                # leafsize=1 would be closer to one state per node, but users keep the default.
                median_time(partial(cKDTree, contiguous), 3),
                median_time(partial(KDTree, contiguous), 3),
                "≤ 1.5" if n == 1_000_000 else "",
            )
        )
    return rows


def single_rows(rng: np.random.Generator, n: int) -> list[Row]:
    """N_SINGLE queries, one call each, as a planner written in Python makes them."""
    states = rng.random((n, 2))
    ours, scipy_tree, pyk_tree = KD_Tree(states), cKDTree(states), KDTree(states)
    queries = list(rng.random((N_SINGLE, 2)))
    # pykdtree takes a matrix of queries only.
    rows_of_one = [q.reshape(1, 2) for q in queries]

    rows: list[Row] = []
    for k in (1, K):
        ours_query: Callable[[np.ndarray], object] = (
            ours.nearest_neighbor if k == 1 else lambda q: ours.k_nearest_neighbors(q, K)
        )
        rows.append(
            (
                f"{N_SINGLE:,} single k={k} queries, {n:,} states",
                median_time(each(ours_query, queries), 3),
                median_time(each(partial(scipy_tree.query, k=k), queries), 3),
                median_time(each(partial(pyk_tree.query, k=k), rows_of_one), 3),
                "≤ 0.2",
            )
        )
    return rows


def each(call: Callable[[np.ndarray], object], items: list[np.ndarray]) -> Callable[[], None]:
    """A run that calls `call` once per item, from Python."""

    def run() -> None:
        for item in items:
            call(item)

    return run


def batched_rows(rng: np.random.Generator) -> list[Row]:
    states = rng.random((1_000_000, 2))
    queries = rng.random((N_BATCH, 2))
    scipy_tree, pyk_tree = cKDTree(states), KDTree(states)
    ours = tessaroid_batched(KD_Tree(states))
    rows: list[Row] = []
    for k in (1, K):
        rows.append(
            (
                f"batched {N_BATCH:,} k={k} queries, 1,000,000 states",
                None if ours is None else median_time(partial(ours, queries, k)),
                median_time(partial(scipy_tree.query, queries, k, workers=-1)),
                median_time(partial(pyk_tree.query, queries, k)),
                "",
            )
        )
    return rows


def memory_child(library: str) -> None:
    """Build one tree of N_MEMORY states in this fresh process; print its peak growth."""
    states = np.random.default_rng(SEED).random((N_MEMORY, 2))
    before = peak_kib()
    if library == "tessaroid":
        tree: object = KD_Tree(states)
    elif library == "cKDTree":
        tree = cKDTree(states)
    else:
        tree = KDTree(states)
    print(json.dumps({"peak_kib": peak_kib() - before}))
    del tree


def memory_per_state() -> dict[str, float]:
    """Bytes of peak memory per 2-D state beyond the input array, each tree in its own process."""
    return {
        library: run_json([sys.executable, __file__, "--memory-child", library])["peak_kib"]
        * 1024
        / N_MEMORY
        for library in LIBRARIES
    }


def seconds_or_na(seconds: float | None) -> str:
    return "n/a" if seconds is None else fmt(seconds)


def single_rows_one_thread() -> list[Row]:
    """The single-query rows, measured in a child process whose OpenMP runs one thread.

    A single query has nothing to share between threads, yet pykdtree opens a parallel region
    for every call, and on a busy machine its threads' hand-over costs a millisecond a call.
    """
    command = [sys.executable, __file__, "--single-child"]
    rows = run_json(command, env={**QUIET_ENV, "OMP_NUM_THREADS": "1"})["rows"]
    return [(case, ours, scipy, pyk, goal) for case, ours, scipy, pyk, goal in rows]


def single_child() -> None:
    rng = np.random.default_rng(SEED + 1)
    print(json.dumps({"rows": single_rows(rng, 100_000) + single_rows(rng, 1_000_000)}))


def main() -> None:
    rng = np.random.default_rng(SEED)
    rows = build_rows(rng) + single_rows_one_thread() + batched_rows(rng)
    print_markdown(
        "KD_Tree beside scipy.spatial.cKDTree and pykdtree (2-D, uniform in the unit square)",
        ["case", "tessaroid", "cKDTree", "pykdtree", "/ cKDTree", "/ pykdtree", "goal / cKDTree"],
        [
            [
                case,
                seconds_or_na(ours),
                fmt(scipy),
                fmt(pyk),
                ratio(ours, scipy),
                ratio(ours, pyk),
                goal,
            ]
            for case, ours, scipy, pyk, goal in rows
        ],
    )
    if rows[-1][1] is None:
        print("tessaroid._planning is not importable here: tessaroid's batched rows are n/a.")

    memory = memory_per_state()
    print_markdown(
        f"Peak memory per 2-D state, a tree of {N_MEMORY:,} states built in a fresh process",
        ["structure", "bytes per state", "tessaroid / it"],
        [
            [library, fmt_bytes(memory[library]), ratio(memory["tessaroid"], memory[library])]
            for library in LIBRARIES
        ],
    )


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--memory-child":
        memory_child(sys.argv[2])
    elif sys.argv[1:] == ["--single-child"]:
        single_child()
    else:
        main()
