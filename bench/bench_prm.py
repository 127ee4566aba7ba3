"""build_prm with a search space written in Python, against the same PRM in plain Python.

Run: python bench/bench_prm.py
The reference loop uses scipy.spatial.cKDTree for the nearest queries (rebuilt once per
batch, with the samples of the running batch checked directly) and the very same space.
"""

from __future__ import annotations

import numpy as np
from scipy.spatial import cKDTree

from _tessaroid import PolygonSpace, SearchSpace, build_prm
from common import best_time, fmt, print_table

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


class NullSquare(UnitSquare):
    """The same sampling with callbacks that do next to nothing: what remains of their time is
    the cost of crossing from native code into Python and back."""

    def valid_transition(self, a: np.ndarray, b: np.ndarray) -> bool:
        return True

    def transition_cost(self, a: np.ndarray, b: np.ndarray) -> float:
        return 1.0


class CountingSquare(UnitSquare):
    """Counts the callbacks a build makes."""

    def __init__(self) -> None:
        super().__init__()
        self.calls = 0

    def sample_free_space(self, n: int) -> np.ndarray:
        self.calls += 1
        return super().sample_free_space(n)

    def valid_transition(self, a: np.ndarray, b: np.ndarray) -> bool:
        self.calls += 1
        return True

    def transition_cost(self, a: np.ndarray, b: np.ndarray) -> float:
        self.calls += 1
        return super().transition_cost(a, b)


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
    split = []
    for target in (1_000, 10_000):
        ours = best_time(lambda t=target: build_prm(t, BATCH, K, UnitSquare()))
        theirs = best_time(lambda t=target: python_prm(t, BATCH, K, UnitSquare()))
        rows.append((f"build_prm, {target:,} target edges", ours, theirs, "report"))

        # The same build with the same world as a native space: the native work alone.
        native = best_time(
            lambda t=target: build_prm(t, BATCH, K, PolygonSpace([], (0.0, 1.0), (0.0, 1.0)))
        )
        null = best_time(lambda t=target: build_prm(t, BATCH, K, NullSquare()))
        counting = CountingSquare()
        build_prm(target, BATCH, K, counting)
        split.append((target, ours, native, null, counting.calls))
    print_table(
        f"build_prm vs plain-Python PRM with cKDTree (batch {BATCH}, k {K}, Python space)",
        rows,
        "",
    )
    print("\nWhere build_prm's time goes with the Python space:")
    print(
        "| target edges | total | native work | crossings into Python | callback bodies |"
        " callbacks | crossing per callback |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|")
    for target, total, native, null, calls in split:
        crossing = max(null - native, 0.0)
        bodies = max(total - null, 0.0)
        print(
            f"| {target:,} | {fmt(total)} | {fmt(native)} ({native / total:.0%}) |"
            f" {fmt(crossing)} ({crossing / total:.0%}) | {fmt(bodies)} ({bodies / total:.0%}) |"
            f" {calls:,} | {fmt(crossing / calls)} |"
        )
    print(
        "native work: the same build with the same world as a native PolygonSpace;"
        " crossings: a Python space whose callbacks do nothing, minus the native work;"
        " callback bodies: the rest."
    )


if __name__ == "__main__":
    main()
