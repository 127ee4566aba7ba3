"""Roadmap building and Dijkstra against scipy.sparse.csgraph and networkx.

A roadmap of 10^4 random planar states, each joined to its 10 nearest earlier states at
Euclidean cost, is built with `Roadmap.add_node` and, from the same edge lists, as a networkx
graph; scipy gets the same graph as a sparse matrix. Then one least-cost path between two
far-apart states is searched by each. Run as `python bench/bench_roadmap.py`.
"""

from __future__ import annotations

import math
import time
from collections.abc import Callable

import networkx as nx
import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

import tessaroid as ts

N_STATES = 10_000
N_NEIGHBORS = 10
BUILD_REPEATS = 3
SEARCH_REPEATS = 15
SEED = 7


def best_time(run: Callable[[], object], repeats: int) -> float:
    best = math.inf
    for _ in range(repeats):
        began = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - began)
    return best


def earlier_neighbors(states: np.ndarray) -> list[np.ndarray]:
    """For every state, the indices of its nearest earlier states, nearest first."""
    found = []
    for i in range(len(states)):
        if i == 0:
            found.append(np.zeros(0, dtype=np.intp))
            continue
        distances = np.sum((states[:i] - states[i]) ** 2, axis=1)
        count = min(N_NEIGHBORS, i)
        nearest = np.argpartition(distances, count - 1)[:count]
        found.append(nearest[np.argsort(distances[nearest], kind="stable")])
    return found


def build_roadmap(states: np.ndarray, neighbors: list[np.ndarray], costs: list[np.ndarray]):
    roadmap = ts.Roadmap(2)
    for state, rows, row_costs in zip(states, neighbors, costs):
        roadmap.add_node(state, rows, row_costs)
    return roadmap


def build_networkx(neighbors: list[np.ndarray], costs: list[np.ndarray]) -> nx.Graph:
    graph = nx.Graph()
    for i, (nearest, row_costs) in enumerate(zip(neighbors, costs)):
        graph.add_node(i)
        for j, cost in zip(nearest.tolist(), row_costs.tolist()):
            graph.add_edge(i, j, weight=cost)
    return graph


def scipy_path(graph: scipy.sparse.csr_matrix, states: np.ndarray, start: int, goal: int):
    distances, predecessors = scipy.sparse.csgraph.dijkstra(
        graph, directed=True, indices=start, return_predecessors=True
    )
    if math.isinf(distances[goal]):
        return distances[goal], np.zeros((0, 0))
    walk = [goal]
    while walk[-1] != start:
        walk.append(int(predecessors[walk[-1]]))
    return distances[goal], states[walk[::-1]]


def main() -> None:
    rng = np.random.default_rng(SEED)
    states = rng.random((N_STATES, 2))
    nearest = earlier_neighbors(states)
    neighbor_rows = [states[indices] for indices in nearest]
    costs = [
        np.sqrt(np.sum((rows - state) ** 2, axis=1)) for rows, state in zip(neighbor_rows, states)
    ]

    weights: dict[tuple[int, int], float] = {}
    for i, (indices, row_costs) in enumerate(zip(nearest, costs)):
        for j, cost in zip(indices.tolist(), row_costs.tolist()):
            weights[(i, j)] = weights[(j, i)] = cost
    rows, cols = zip(*weights)
    sparse = scipy.sparse.csr_matrix((list(weights.values()), (rows, cols)), shape=(N_STATES,) * 2)

    start = int(np.argmin(np.sum(states**2, axis=1)))
    goal = int(np.argmin(np.sum((states - 1.0) ** 2, axis=1)))

    roadmap_time = best_time(lambda: build_roadmap(states, neighbor_rows, costs), BUILD_REPEATS)
    networkx_build_time = best_time(lambda: build_networkx(nearest, costs), BUILD_REPEATS)
    roadmap = build_roadmap(states, neighbor_rows, costs)
    graph = build_networkx(nearest, costs)

    path = ts.dijkstra(roadmap, states[start], states[goal])
    scipy_cost, scipy_states = scipy_path(sparse, states, start, goal)
    networkx_states = states[nx.dijkstra_path(graph, start, goal, weight="weight")]
    index = {tuple(state): i for i, state in enumerate(states)}
    path_cost = 0.0
    for here, there in zip(path[:-1], path[1:]):
        path_cost += weights[(index[tuple(here)], index[tuple(there)])]

    search_time = best_time(
        lambda: ts.dijkstra(roadmap, states[start], states[goal]), SEARCH_REPEATS
    )
    scipy_time = best_time(lambda: scipy_path(sparse, states, start, goal), SEARCH_REPEATS)
    networkx_time = best_time(
        lambda: nx.dijkstra_path(graph, start, goal, weight="weight"), SEARCH_REPEATS
    )

    print(f"{N_STATES} states, {len(weights) // 2} edges; path of {len(path)} states")
    print(f"path cost {path_cost!r}, scipy {scipy_cost!r}: ", end="")
    print("bit-equal" if path_cost == scipy_cost else "DIFFERENT")
    print(f"same states as scipy: {np.array_equal(path, scipy_states)}, ", end="")
    print(f"as networkx: {np.array_equal(path, networkx_states)}")
    print()
    print(f"{'task':<34}{'time [ms]':>12}{'vs tessaroid':>14}   goal")
    table = [
        ("build: Roadmap.add_node", roadmap_time, ""),
        ("build: networkx.Graph.add_edge", networkx_build_time, ""),
        ("search: tessaroid.dijkstra", search_time, ""),
        ("search: scipy csgraph + path", scipy_time, "tessaroid at most 2x its time"),
        ("search: networkx.dijkstra_path", networkx_time, "at least 20x tessaroid's time"),
    ]
    for task, seconds, goal_text in table:
        reference = roadmap_time if task.startswith("build") else search_time
        print(f"{task:<34}{seconds * 1e3:>12.3f}{seconds / reference:>13.2f}x   {goal_text}")
    print()
    verdicts = [
        ("dijkstra within 2x scipy", search_time <= 2.0 * scipy_time),
        ("dijkstra 20x faster than networkx", networkx_time >= 20.0 * search_time),
        ("path cost equal to scipy's", path_cost == scipy_cost),
    ]
    for text, met in verdicts:
        print(f"{text:<36}{'met' if met else 'NOT MET'}")


if __name__ == "__main__":
    main()
