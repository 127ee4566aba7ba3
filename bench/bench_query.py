"""Queries on a reused roadmap: ``tessaroid.plan(world, start, goal, roadmap=...)`` split into
joining the endpoints, searching and shortening, on the maze and on a random grid world, against
scipy's csgraph Dijkstra on the same graph, with the figures measured before the query was
reworked for comparison.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_query.py [--quick]

Part 1, per world (the maze; a 512 x 512 grid with 10% of its cells blocked at random, checked on
its cells; the same grid as ~22,000 merged rectangles, checked as polygons): one roadmap built
once, then plans between random free points. The first plan on a roadmap searches its own
lists; the second lays out its search graph and computes its landmarks, kept for later plans.
Both are reported apart; the medians are over the plans after them. Part 2: a 1e4-node
maze roadmap, build time against query time. Part 3: a numpy Space (batched checks) against
the same obstacles as a SearchSpace (one Python call per sample and transition), time per node.

The machine is shared: medians, and few runs.
"""

from __future__ import annotations

import argparse
import statistics
import time
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra as csgraph_dijkstra

import tessaroid
from tessaroid import _planning

FloatArray = npt.NDArray[np.float64]
BoolArray = npt.NDArray[np.bool_]

# Measured at the commit before the rework (A* over the roadmap's own lists, a new world space
# and a fingerprint per plan, obstacle grid walked over a segment's whole box), on this shared
# machine: per-query medians in ms, and the 1e4-node ratio of query to build.
BEFORE = {
    "maze 60000 search": 130.0,
    "maze 10000 query/build": 5.6e-3 / 0.67,
    "grid polygons shortening": 2000.0,
}


def random_grid(size: int, blocked: float, seed: int) -> npt.NDArray[np.bool_]:
    return np.random.default_rng(seed).random((size, size)) < blocked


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


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:8.2f}"


def part_queries(label: str, world: tessaroid.World, nodes: int, queries: int) -> None:
    pairs = free_pairs(world, queries + 3, seed=2)
    began = time.perf_counter()
    roadmap = tessaroid.plan(world, *pairs.pop(), nodes=nodes, seed=1, simplify=False).roadmap
    built = time.perf_counter() - began
    print(f"{label}: {roadmap.n_states} nodes, built in {built:.2f} s")
    rows: dict[str, list[float]] = {
        "connect": [],
        "search": [],
        "shortening": [],
        "plan()": [],
        "expanded": [],
    }
    firsts = []
    for i, (start, goal) in enumerate(pairs):
        began = time.perf_counter()
        result = tessaroid.plan(world, start, goal, roadmap=roadmap)
        whole = time.perf_counter() - began
        if i < 2:
            firsts.append(whole)
            continue
        rows["connect"].append(result.connect_time)
        rows["search"].append(result.query_time - result.connect_time)
        rows["shortening"].append(result.simplify_time)
        rows["plan()"].append(whole)
        rows["expanded"].append(result.nodes_expanded)
    print(
        f"  first plan {ms(firsts[0])} ms, second (lays out the search graph and landmarks) "
        f"{ms(firsts[1])} ms"
    )
    print(f"  medians over {len(pairs) - 2} plans (ms):", end="")
    for name in ("connect", "search", "shortening", "plan()"):
        print(f"  {name} {statistics.median(rows[name]) * 1e3:.2f}", end="")
    print(f"; nodes expanded {statistics.median(rows['expanded']):.0f}")

    # The outside baseline: scipy's Dijkstra between stored nodes, against our Dijkstra and A*.
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    graph = csr_matrix((costs, (sources, targets)), shape=(roadmap.n_states,) * 2)
    states = _planning.roadmap_parts(roadmap)["states"]
    (x0, x1), (y0, y1) = world.bounds
    space = (
        _planning.raster_point_space(world.grid.raster)
        if world.grid is not None
        else _planning.point_space(world._native_space(), (x0, x1), (y0, y1))
    )
    rng = np.random.default_rng(3)
    times: dict[str, list[float]] = {"scipy": [], "dijkstra": [], "astar": []}
    for _ in range(queries):
        a, b = rng.choice(roadmap.n_states, size=2, replace=False)
        began = time.perf_counter()
        csgraph_dijkstra(graph, indices=int(a), min_only=True)
        times["scipy"].append(time.perf_counter() - began)
        for search in ("dijkstra", "astar"):
            began = time.perf_counter()
            _planning.query_path(space, roadmap, states[a], states[b], search=search)
            times[search].append(time.perf_counter() - began)
    scipy = statistics.median(times["scipy"])
    for search in ("dijkstra", "astar"):
        ours = statistics.median(times[search])
        print(
            f"  stored endpoints, ours ({search}) / scipy csgraph Dijkstra: {ours / scipy:.3f} "
            f"({ours * 1e3:.2f} ms vs {scipy * 1e3:.2f} ms)"
        )


def part_build_vs_query(nodes: int, queries: int) -> None:
    world = tessaroid.load_world("maze")
    began = time.perf_counter()
    roadmap = tessaroid.plan(world, nodes=nodes, seed=4, simplify=False).roadmap
    build_time = time.perf_counter() - began
    searches = []
    plans = []
    for i, (start, goal) in enumerate(free_pairs(world, queries + 2, seed=5)):
        began = time.perf_counter()
        result = tessaroid.plan(world, start, goal, roadmap=roadmap, simplify=False)
        if i >= 2:
            plans.append(time.perf_counter() - began)
            searches.append(result.query_time - result.connect_time)
    search = statistics.median(searches)
    whole = statistics.median(plans)
    print(
        f"{nodes}-node maze roadmap: build {build_time * 1e3:.1f} ms; median search "
        f"{search * 1e3:.3f} ms ({search / build_time:.2e} of a build, goal <= 1e-2; before "
        f"{BEFORE['maze 10000 query/build']:.2e}); whole plan() without shortening "
        f"{whole * 1e3:.3f} ms ({whole / build_time:.2e})"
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
    parser.add_argument("--only", choices=["maze", "grid", "ratio"], help="run one part only")
    arguments = parser.parse_args()
    big, queries = (10_000, 8) if arguments.quick else (60_000, 15)
    only = arguments.only
    print(
        f"before (ms): maze 6e4 search {BEFORE['maze 60000 search']:.0f}; grid as polygons, "
        f"shortening {BEFORE['grid polygons shortening']:.0f}"
    )
    if only in (None, "maze"):
        part_queries("maze", tessaroid.load_world("maze"), big, queries)
    if only in (None, "grid"):
        grid = tessaroid.World.from_grid(random_grid(512, 0.1, 0), name="random grid")
        part_queries("512 x 512 grid, 10% blocked, on its cells", grid, big, queries)
        polygons = grid.to_polygons()
        print(f"  as polygons: {len(polygons.obstacles)} merged rectangles")
        part_queries("the same grid as polygons", polygons, 10_000, queries)
    if only in (None, "ratio"):
        part_build_vs_query(10_000, queries)
    if only is None:
        part_user_space(1000 if arguments.quick else 2000)


if __name__ == "__main__":
    main()
