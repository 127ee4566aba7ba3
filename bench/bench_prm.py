"""build_prm with a search space written in Python, against the same PRM in plain Python.

Run: python bench/bench_prm.py
The reference loop uses scipy.spatial.cKDTree for the nearest queries (rebuilt once per
batch, with the samples of the running batch checked directly) and the very same space.
"""

from __future__ import annotations

import time

import numpy as np
from common import best_time, fmt, print_table
from scipy.spatial import cKDTree

from _tessaroid import SearchSpace, build_prm

BATCH = 100
K = 10


class UnitSquare(SearchSpace):
    """Uniform samples in the unit square, every transition valid, squared-distance cost."""

    def __init__(self, seed: int = 0) -> None:
        super().__init__(2)
        self.rng = np.random.default_rng(seed)
        self.callback_seconds = 0.0

    def sample_free_space(self, n: int) -> np.ndarray:
        return self.rng.random((n, 2))

    def valid_transition(self, a: np.ndarray, b: np.ndarray) -> bool:
        return True

    def transition_cost(self, a: np.ndarray, b: np.ndarray) -> float:
        d = a - b
        return float(d @ d)


class TimedUnitSquare(UnitSquare):
    """The same space, adding up the time spent inside its own methods."""

    def sample_free_space(self, n: int) -> np.ndarray:
        start = time.perf_counter()
        try:
            return super().sample_free_space(n)
        finally:
            self.callback_seconds += time.perf_counter() - start

    def valid_transition(self, a: np.ndarray, b: np.ndarray) -> bool:
        start = time.perf_counter()
        try:
            return super().valid_transition(a, b)
        finally:
            self.callback_seconds += time.perf_counter() - start

    def transition_cost(self, a: np.ndarray, b: np.ndarray) -> float:
        start = time.perf_counter()
        try:
            return super().transition_cost(a, b)
        finally:
            self.callback_seconds += time.perf_counter() - start


def python_prm(target: int, batch_size: int, k: int, space: UnitSquare) -> dict:
    """The same loop in plain Python: adjacency lists keyed by node index."""
    states = [s for s in space.sample_free_space(batch_size)[:batch_size]]
    edges: list[list[tuple[int, float]]] = [[] for _ in states]
    count = batch_size
    while count < target:
        tree = cKDTree(np.array(states))
        old = len(states)
        for sample in space.sample_free_space(batch_size):
            found_d, found_i = tree.query(sample, min(k, old))
            candidates = list(zip(np.atleast_1d(found_d), np.atleast_1d(found_i)))
            for i in range(old, len(states)):  # this batch's earlier samples
                d = states[i] - sample
                candidates.append((float(np.sqrt(d @ d)), i))
            candidates.sort(key=lambda c: c[0])
            accepted = []
            for _, i in candidates[:k]:
                if not space.valid_transition(sample, states[i]):
                    continue
                accepted.append((int(i), space.transition_cost(sample, states[i])))
                count += 1
                if count >= target:
                    break
            index = len(states)
            states.append(sample)
            edges.append(accepted)
            for i, cost in accepted:
                edges[i].append((index, cost))
    return {"states": states, "edges": edges}


def main() -> None:
    rows = []
    shares = []
    for target in (1_000, 10_000):
        ours = best_time(lambda t=target: build_prm(t, BATCH, K, UnitSquare()))
        theirs = best_time(lambda t=target: python_prm(t, BATCH, K, UnitSquare()))
        rows.append((f"build_prm, {target:,} target edges", ours, theirs, "report"))

        timed = TimedUnitSquare()
        start = time.perf_counter()
        build_prm(target, BATCH, K, timed)
        total = time.perf_counter() - start
        shares.append((target, total, timed.callback_seconds))
    print_table(
        f"build_prm vs plain-Python PRM with cKDTree (batch {BATCH}, k {K}, Python space)",
        rows,
        "",
    )
    print("\nWhere build_prm's time goes (one instrumented run each):")
    print("| target edges | total | inside Python callbacks | share | native rest |")
    print("|---|---:|---:|---:|---:|")
    for target, total, inside in shares:
        print(
            f"| {target:,} | {fmt(total)} | {fmt(inside)} | {inside / total:.0%} |"
            f" {fmt(total - inside)} |"
        )


if __name__ == "__main__":
    main()
