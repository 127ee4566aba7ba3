"""Queries on a reused roadmap: the native query (overlay, A* or Dijkstra, no roadmap change)
against the Python connect + ``dijkstra`` of before, and a numpy Space against a per-call
SearchSpace.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_query.py [--quick]

Part 1, on the maze with a 6e4-node roadmap (built once): per query, the native query
(``_planning.query``, A* and Dijkstra) and the old path (``connect`` twice, each endpoint
joined by about 60 native calls and added to the roadmap, then ``dijkstra``), run on a copy
so that it does not grow the roadmap the others use; scipy's csgraph Dijkstra on the same
graph (search only, the endpoints stored) as the outside baseline. Part 2: a 1e4-node roadmap,
build time against query time. Part 3: a numpy Space (batched checks) against the same
obstacles as a SearchSpace (one Python call per sample and transition), time per node.
"""

from __future__ import annotations

import argparse
import copy
import time
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra as csgraph_dijkstra

import tessaroid
from tessaroid import _planning
from tessaroid.planner import connect

FloatArray = npt.NDArray[np.float64]
BoolArray = npt.NDArray[np.bool_]


def point_space(world: tessaroid.World) -> _planning.NativeSpace:
    (x0, x1), (y0, y1) = world.bounds
    return _planning.point_space(tessaroid.world_space(world, seed=0), (x0, x1), (y0, y1))


def free_pairs(
    world: tessaroid.World, count: int, seed: int
) -> list[tuple[FloatArray, FloatArray]]:
    (x0, x1), (y0, y1) = world.bounds
    rng = np.random.default_rng(seed)
    points: list[FloatArray] = []
    while len(points) < 2 * count:
        p = np.array([rng.uniform(x0, x1), rng.uniform(y0, y1)])
        if world.is_free(p):
            points.append(p)
    return list(zip(points[::2], points[1::2]))


def part_queries(nodes: int, queries: int) -> None:
    world = tessaroid.load_world("maze")
    space = point_space(world)
    began = time.perf_counter()
    roadmap = tessaroid.plan(world, nodes=nodes, seed=1, simplify=False).roadmap
    print(f"maze roadmap: {roadmap.n_states} nodes, built in {time.perf_counter() - began:.2f} s")
    pairs = free_pairs(world, queries, seed=2)
    old_roadmap = copy.deepcopy(roadmap)
    old_space = tessaroid.world_space(world, seed=0)
    totals = {"astar": 0.0, "dijkstra": 0.0, "old": 0.0}
    expanded = {"astar": 0, "dijkstra": 0}
    for start, goal in pairs:
        for search in ("astar", "dijkstra"):
            began = time.perf_counter()
            result = _planning.query_path(space, roadmap, start, goal, search=search)
            totals[search] += time.perf_counter() - began
            expanded[search] += int(result["nodes_expanded"])
        began = time.perf_counter()
        connect(old_roadmap, old_space, start)
        connect(old_roadmap, old_space, goal, also=start)
        tessaroid.dijkstra(old_roadmap, start, goal)
        totals["old"] += time.perf_counter() - began
    n = len(pairs)
    print(f"per query over {n} queries (ms):")
    for name in ("astar", "dijkstra", "old"):
        print(f"  {name:9s} {totals[name] / n * 1e3:8.3f}")
    print(
        f"  nodes expanded per query: A* {expanded['astar'] / n:.0f}, "
        f"Dijkstra {expanded['dijkstra'] / n:.0f}"
    )
    print(f"  ratio new A* / old: {totals['astar'] / totals['old']:.3f}")

    # The outside baseline: scipy's Dijkstra from one stored node to another, search only.
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    graph = csr_matrix((costs, (sources, targets)), shape=(roadmap.n_states,) * 2)
    states = _planning.roadmap_parts(roadmap)["states"]
    rng = np.random.default_rng(3)
    ours = theirs = 0.0
    for _ in range(n):
        a, b = rng.choice(roadmap.n_states, size=2, replace=False)
        began = time.perf_counter()
        csgraph_dijkstra(graph, indices=int(a), min_only=True)
        theirs += time.perf_counter() - began
        began = time.perf_counter()
        _planning.query_path(space, roadmap, states[a], states[b], search="dijkstra")
        ours += time.perf_counter() - began
    print(
        f"  stored endpoints, ours (Dijkstra) / scipy csgraph Dijkstra: {ours / theirs:.3f} "
        f"({ours / n * 1e3:.3f} ms vs {theirs / n * 1e3:.3f} ms)"
    )


def part_build_vs_query(nodes: int, queries: int) -> None:
    world = tessaroid.load_world("maze")
    space = point_space(world)
    began = time.perf_counter()
    roadmap = tessaroid.plan(world, nodes=nodes, seed=4, simplify=False).roadmap
    build_time = time.perf_counter() - began
    total = 0.0
    pairs = free_pairs(world, queries, seed=5)
    for start, goal in pairs:
        began = time.perf_counter()
        _planning.query_path(space, roadmap, start, goal)
        total += time.perf_counter() - began
    per_query = total / len(pairs)
    print(
        f"{nodes}-node roadmap: build {build_time * 1e3:.1f} ms, query {per_query * 1e3:.3f} ms "
        f"({per_query / build_time:.2e} of a build)"
    )


BALLS = [((0.3, 0.5), 0.15), ((0.7, 0.3), 0.15), ((0.7, 0.75), 0.12)]


def segment_clear(
    starts: FloatArray, ends: FloatArray, centre: FloatArray, radius: float
) -> BoolArray:
    direction = ends - starts
    length2 = np.einsum("ij,ij->i", direction, direction)
    safe = np.where(length2 > 0, length2, 1.0)
    t = np.clip(np.einsum("ij,ij->i", centre - starts, direction) / safe, 0.0, 1.0)
    closest = starts + t[:, None] * direction
    return np.asarray(np.linalg.norm(closest - centre, axis=1) > radius)


class NumpyBalls(tessaroid.Space):
    bounds: Sequence[tuple[float, float]] = [(0.0, 1.0), (0.0, 1.0)]

    def valid_states(self, states: FloatArray) -> BoolArray:
        free = np.ones(states.shape[0], dtype=bool)
        for centre, radius in BALLS:
            free &= np.linalg.norm(states - np.array(centre), axis=1) > radius
        return free

    def valid_motions(self, starts: FloatArray, ends: FloatArray) -> BoolArray:
        free = np.ones(starts.shape[0], dtype=bool)
        for centre, radius in BALLS:
            free &= segment_clear(starts, ends, np.array(centre), radius)
        return free


class PerCallBalls(tessaroid.SearchSpace):
    def __init__(self) -> None:
        super().__init__(2)
        self.rng = np.random.default_rng(0)
        self.batched = NumpyBalls()

    def sample_free_space(self, n: int) -> FloatArray:
        out: list[FloatArray] = []
        while len(out) < n:
            p = self.rng.uniform(0, 1, (1, 2))
            if self.batched.valid_states(p)[0]:
                out.append(p[0])
        return np.array(out)

    def valid_transition(self, a: FloatArray, b: FloatArray) -> bool:
        return bool(self.batched.valid_motions(a[None, :], b[None, :])[0])

    def transition_cost(self, a: FloatArray, b: FloatArray) -> float:
        return float(np.linalg.norm(b - a))


def part_user_space(nodes: int) -> None:
    start, goal = np.array([0.05, 0.5]), np.array([0.95, 0.5])
    began = time.perf_counter()
    ours = tessaroid.plan(NumpyBalls(), start, goal, nodes=nodes, seed=1)
    ours_time = time.perf_counter() - began
    began = time.perf_counter()
    theirs = tessaroid.plan(PerCallBalls(), start, goal, nodes=nodes, seed=1, simplify=False)
    theirs_time = time.perf_counter() - began
    print(
        f"user space, {nodes} nodes: numpy Space {ours_time / nodes * 1e6:.1f} us/node "
        f"(found {ours.found}), per-call SearchSpace {theirs_time / nodes * 1e6:.1f} us/node "
        f"(found {theirs.found}); ratio {ours_time / theirs_time:.3f}"
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller roadmaps, fewer queries")
    arguments = parser.parse_args()
    big, queries = (10_000, 10) if arguments.quick else (60_000, 20)
    part_queries(big, queries)
    part_build_vs_query(10_000, queries)
    part_user_space(1000 if arguments.quick else 2000)


if __name__ == "__main__":
    main()
