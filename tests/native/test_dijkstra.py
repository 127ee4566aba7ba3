"""dijkstra over roadmaps: paths, failures, tie order and costs against independent searches."""

from __future__ import annotations

import math
from typing import Any

import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

import tessaroid as ts

NO_NEIGHBORS = np.zeros((0, 2))
NO_COSTS = np.zeros(0)
S, A, B, C, D, G = ([float(i), 0.0] for i in range(6))


def roadmap_from(edges: list[tuple[list[float], list[list[float]], list[float]]]) -> ts.Roadmap:
    roadmap = ts.Roadmap(2)
    for state, neighbors, costs in edges:
        roadmap.add_node(state, np.array(neighbors, dtype=float).reshape(-1, 2), costs)
    return roadmap


def path_of(roadmap: ts.Roadmap, start: list[float], goal: list[float]) -> list[list[float]]:
    return ts.dijkstra(roadmap, np.array(start), np.array(goal)).tolist()


def snapshot(roadmap: ts.Roadmap) -> list[Any]:
    return [(n.state.tolist(), n.neighbors.tolist(), n.costs.tolist()) for n in roadmap.nodes]


# --- a re-implementation of the search, keyed by state, for pinning its exact result ---


class Frontier:
    """Binary min-heap on cost alone whose sift order is that of a standard-library priority
    queue: a pop moves the hole to the bottom (into the right child on equal costs) and then
    moves the former last entry up while its parent costs strictly more."""

    def __init__(self) -> None:
        self.heap: list[tuple[np.ndarray, float]] = []

    def __bool__(self) -> bool:
        return bool(self.heap)

    def _sift_up(self, hole: int, entry: tuple[np.ndarray, float]) -> None:
        heap = self.heap
        while hole > 0:
            parent = (hole - 1) // 2
            if not heap[parent][1] > entry[1]:
                break
            heap[hole] = heap[parent]
            hole = parent
        heap[hole] = entry

    def push(self, entry: tuple[np.ndarray, float]) -> None:
        self.heap.append(entry)
        self._sift_up(len(self.heap) - 1, entry)

    def pop(self) -> tuple[np.ndarray, float]:
        heap = self.heap
        top = heap[0]
        last = heap.pop()
        size = len(heap)
        if size == 0:
            return top
        hole = child = 0
        while child < (size - 1) // 2:
            child = 2 * (child + 1)
            if heap[child][1] > heap[child - 1][1]:
                child -= 1
            heap[hole] = heap[child]
            hole = child
        if size % 2 == 0 and child == (size - 2) // 2:
            child = 2 * (child + 1)
            heap[hole] = heap[child - 1]
            hole = child - 1
        self._sift_up(hole, last)
        return top


def same(a: np.ndarray, b: np.ndarray) -> bool:
    return all(a[i] == b[i] for i in range(len(a)))


def reference_dijkstra(
    nodes: dict[tuple[float, ...], ts.RoadmapNode], start: np.ndarray, goal: np.ndarray
) -> np.ndarray:
    # Tuples of floats are keys that hold -0.0 and 0.0 as one, like the roadmap's ordering.
    distance = dict.fromkeys(nodes, math.inf)
    distance[tuple(start)] = 0.0
    predecessor: dict[tuple[float, ...], np.ndarray] = {}
    frontier = Frontier()
    frontier.push((start, 0.0))
    while frontier:
        current, cost = frontier.pop()
        if same(current, goal):
            path = []
            walked = goal
            while not same(walked, start):
                path.append(walked)
                walked = predecessor[tuple(walked)]
            path.append(start)
            return np.array(path[::-1])
        node = nodes[tuple(current)]
        for neighbor, edge_cost in zip(node.neighbors, node.costs):
            candidate = cost + edge_cost
            if distance[tuple(neighbor)] > candidate:
                distance[tuple(neighbor)] = candidate
                predecessor[tuple(neighbor)] = current
                frontier.push((neighbor, candidate))
    return np.zeros((0, 0))


def random_roadmap(
    rng: np.random.Generator, n: int, grid: int, costs: Any, max_degree: int
) -> tuple[ts.Roadmap, list[list[float]]]:
    """Roadmap over distinct grid states, each joined to random earlier ones. Neighbour rows
    carry zeros of random sign, a few neighbours are named twice and a few states are added
    again, so every way of storing an edge is exercised."""
    cells = rng.choice(grid * grid, size=n, replace=False)
    states = [[float(c // grid - grid // 2), float(c % grid - grid // 2)] for c in cells]
    roadmap = ts.Roadmap(2)
    for i, state in enumerate(states):
        degree = int(rng.integers(0, min(i, max_degree) + 1))
        picked = [states[j] for j in rng.integers(0, i, size=degree)] if i else []
        rows = np.array(picked, dtype=float).reshape(-1, 2)
        rows[(rows == 0.0) & (rng.random(rows.shape) < 0.5)] = -0.0
        roadmap.add_node(state, rows, costs(rng, len(rows)))
        if i > 2 and rng.random() < 0.05:
            again = states[int(rng.integers(0, i))]
            roadmap.add_node(again, [state], costs(rng, 1))
    return roadmap, states


def integer_costs(rng: np.random.Generator, count: int) -> np.ndarray:
    return rng.integers(0, 3, size=count).astype(float)


def real_costs(rng: np.random.Generator, count: int) -> np.ndarray:
    return rng.uniform(0.1, 1.0, size=count)


# --- cases ---


@pytest.mark.parametrize(
    ("roadmap", "state"),
    [
        (roadmap_from([(S, [], []), (A, [S], [1.0])]), S),
        (roadmap_from([(S, [], []), (A, [S], [1.0])]), [7.0, 7.0]),
        (ts.Roadmap(2), S),
        (ts.Roadmap(-1), [1.0, 2.0, 3.0]),
        # A roadmap without nodes has no state to compare the length with.
        (ts.Roadmap(3), [1.0]),
    ],
)
def test_start_equal_to_goal_is_a_one_row_path(roadmap: ts.Roadmap, state: list[float]) -> None:
    assert path_of(roadmap, state, state) == [state]


def test_start_and_goal_rows_are_the_arguments_themselves() -> None:
    roadmap = roadmap_from([([0.0, 1.0], [], []), (A, [[0.0, 1.0]], [1.0])])
    path = ts.dijkstra(roadmap, np.array([-0.0, 1.0]), np.array([0.0, 1.0]))
    assert np.signbit(path).tolist() == [[True, False]]
    path = ts.dijkstra(roadmap, np.array([-0.0, 1.0]), np.array([1.0, -0.0]))
    assert path.tolist() == [[0.0, 1.0], A]
    assert np.signbit(path).tolist() == [[True, False], [False, True]]


@pytest.fixture
def diamond() -> ts.Roadmap:
    # S-G directly costs 10; S-A-G costs 2; B and C form a separate part.
    return roadmap_from(
        [
            (S, [], []),
            (G, [S], [10.0]),
            (A, [S, G], [1.0, 1.0]),
            (B, [], []),
            (C, [B], [1.0]),
        ]
    )


@pytest.mark.parametrize(
    ("start", "goal", "path"),
    [
        (S, G, [S, A, G]),
        (G, S, [G, A, S]),
        (A, G, [A, G]),
        (B, C, [B, C]),
        (S, C, []),
        (S, [9.0, 9.0], []),
        (S, [np.nan, 0.0], []),
    ],
)
def test_paths(diamond: ts.Roadmap, start: Any, goal: Any, path: list[list[float]]) -> None:
    before = snapshot(diamond)
    result = ts.dijkstra(diamond, np.array(start), np.array(goal))
    assert result.tolist() == path
    assert result.shape == ((len(path), 2) if path else (0, 0))
    assert snapshot(diamond) == before


@pytest.mark.parametrize("start", [[9.0, 9.0], [np.nan, 0.0], [np.nan, np.nan]])
def test_start_that_is_not_stored(diamond: ts.Roadmap, start: list[float]) -> None:
    with pytest.raises(ts.MissingStateRoadmapException) as raised:
        path_of(diamond, start, G)
    assert str(raised.value) == "Given state is missing from the Roadmap"
    with pytest.raises(ts.MissingStateRoadmapException):
        path_of(ts.Roadmap(2), start, G)


@pytest.mark.parametrize(
    ("roadmap", "start", "goal", "message"),
    [
        (ts.Roadmap(2), [0.0, 0.0, 0.0], [0.0, 0.0], "start has 3 coordinates but goal has 2"),
        (ts.Roadmap(-1), [0.0], [0.0, 0.0], "start has 1 coordinates but goal has 2"),
        (
            roadmap_from([(S, [], [])]),
            [0.0, 0.0, 0.0],
            [0.0, 0.0, 0.0],
            "start and goal have 3 coordinates but the roadmap's states have 2",
        ),
        (
            roadmap_from([(S, [], [])]),
            [0.0],
            [1.0],
            "start and goal have 1 coordinates but the roadmap's states have 2",
        ),
    ],
)
def test_lengths_must_match(
    roadmap: ts.Roadmap, start: list[float], goal: list[float], message: str
) -> None:
    with pytest.raises(ts.BadStateSizeException) as raised:
        path_of(roadmap, start, goal)
    assert str(raised.value) == f"dijkstra: {message}"


@pytest.mark.parametrize(
    ("edges", "path"),
    [
        # An edge of infinite cost never relaxes, so its far end stays unreached.
        ([(S, [], []), (G, [S], [math.inf])], []),
        ([(S, [], []), (A, [S], [math.inf]), (G, [S, A], [5.0, 1.0])], [S, G]),
        # Neither does a NaN cost.
        ([(S, [], []), (G, [S], [math.nan])], []),
        # A zero-cost edge is an ordinary one.
        ([(S, [], []), (A, [S], [0.0]), (G, [A], [0.0])], [S, A, G]),
        # Parallel edges: the cheaper one decides.
        ([(S, [], []), (A, [S], [3.0]), (G, [A, S, A], [1.0, 4.5, 0.5])], [S, A, G]),
    ],
)
def test_special_costs(edges: Any, path: list[list[float]]) -> None:
    assert path_of(roadmap_from(edges), S, G) == path


def test_negative_cost_is_refused_when_met() -> None:
    roadmap = roadmap_from([(S, [], []), (A, [S], [1.0]), (B, [A], [-1.0]), (G, [B], [1.0])])
    with pytest.raises(ValueError) as raised:
        path_of(roadmap, S, G)
    assert str(raised.value) == "dijkstra: edge of negative cost -1 from [1, 0] to [2, 0]"
    # The goal is popped before the negative edge is looked at.
    assert path_of(roadmap, G, B) == [G, B]


def test_equal_cost_paths_keep_the_first_relaxation() -> None:
    # S reaches A, B, C and D at cost 1 each. After A is popped, the heap's sift brings C to
    # the top ahead of B, so G is first reached, and kept, through C.
    roadmap = roadmap_from(
        [
            (S, [], []),
            (A, [S], [1.0]),
            (B, [S], [1.0]),
            (C, [S], [1.0]),
            (D, [S], [1.0]),
            (G, [B, C], [1.0, 1.0]),
        ]
    )
    assert path_of(roadmap, S, G) == [S, C, G]
    nodes = {tuple(node.state): node for node in roadmap.nodes}
    assert reference_dijkstra(nodes, np.array(S), np.array(G)).tolist() == [S, C, G]


@pytest.mark.parametrize("seed", range(12))
def test_matches_the_reference_search_exactly(seed: int) -> None:
    rng = np.random.default_rng(seed)
    roadmap, states = random_roadmap(rng, n=40, grid=7, costs=integer_costs, max_degree=4)
    nodes = {tuple(node.state): node for node in roadmap.nodes}
    outside = [[100.0, 100.0]]
    for _ in range(20):
        start = np.array(states[int(rng.integers(len(states)))])
        goal = np.array((states + outside)[int(rng.integers(len(states) + 1))])
        start[(start == 0.0) & (rng.random(2) < 0.5)] = -0.0
        expected = reference_dijkstra(nodes, start, goal)
        result = ts.dijkstra(roadmap, start, goal)
        assert result.tolist() == expected.tolist()
        # Signed zeros show which stored rows the path walked.
        assert np.signbit(result).tolist() == np.signbit(expected).tolist()


def edge_cost(node: ts.RoadmapNode, neighbor: np.ndarray) -> float:
    return min(c for row, c in zip(node.neighbors, node.costs) if same(row, neighbor))


@pytest.mark.parametrize("seed", range(6))
def test_path_cost_matches_scipy(seed: int) -> None:
    rng = np.random.default_rng(100 + seed)
    roadmap, _ = random_roadmap(rng, n=150, grid=20, costs=real_costs, max_degree=5)
    states = roadmap.states
    index = {tuple(state): i for i, state in enumerate(states)}
    weights: dict[tuple[int, int], float] = {}
    for i, node in enumerate(roadmap.nodes):
        for row, cost in zip(node.neighbors, node.costs):
            key = (i, index[tuple(row)])
            weights[key] = min(cost, weights.get(key, math.inf))
    rows, cols = zip(*weights)
    graph = scipy.sparse.csr_matrix((list(weights.values()), (rows, cols)), shape=(150, 150))

    for start_index in rng.integers(0, 150, size=6):
        distances = scipy.sparse.csgraph.dijkstra(graph, directed=True, indices=start_index)
        for goal_index in rng.integers(0, 150, size=10):
            start, goal = states[start_index], states[goal_index]
            path = ts.dijkstra(roadmap, start, goal)
            if math.isinf(distances[goal_index]):
                assert path.shape == (0, 0)
                continue
            assert path[0].tolist() == start.tolist()
            assert path[-1].tolist() == goal.tolist()
            total = 0.0
            for here, there in zip(path[:-1], path[1:]):
                total += edge_cost(roadmap.node_at(here), there)
            assert total == distances[goal_index]


def rare_tie_costs(rng: np.random.Generator, count: int) -> np.ndarray:
    """Mostly distinct real costs, with now and then one from a small set, so that equal
    path costs occur somewhere in a large search but not everywhere."""
    common = rng.choice([0.25, 0.5, 0.75], size=count)
    return np.where(rng.random(count) < 0.1, common, rng.random(count))


@pytest.mark.parametrize("costs", [real_costs, rare_tie_costs, integer_costs])
@pytest.mark.parametrize("seed", range(3))
def test_large_searches_match_the_reference_exactly(costs: Any, seed: int) -> None:
    rng = np.random.default_rng(100 + seed)
    roadmap, states = random_roadmap(rng, n=600, grid=40, costs=costs, max_degree=6)
    nodes = {tuple(node.state): node for node in roadmap.nodes}
    for _ in range(6):
        start = np.array(states[int(rng.integers(len(states)))])
        goal = np.array(states[int(rng.integers(len(states)))])
        expected = reference_dijkstra(nodes, start, goal)
        result = ts.dijkstra(roadmap, start, goal)
        assert result.tobytes() == expected.tobytes()
        assert result.shape == expected.shape
