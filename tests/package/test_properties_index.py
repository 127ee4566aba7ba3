"""Property tests of the kd-tree, the roadmap and Dijkstra under any argument a caller can give.

Each call either meets its invariants, checked against brute force and scipy, or raises an
ordinary exception with a message; an object on which a call failed shows exactly what it
showed before.
"""

from __future__ import annotations

from typing import Any

import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra as scipy_dijkstra
from strategies import assert_clear_error as clear
from strategies import (
    brute_force_sq,
    edge_ints,
    examples,
    float_matrices,
    hostile_arrays,
    layouts,
    roadmap_snapshot,
    tree_snapshot,
)

from tessaroid import KD_Tree, Roadmap, _planning, dijkstra, nearest

grid_values = st.integers(-3, 3).map(float)
dims = st.integers(1, 4)


@st.composite
def tree_and_queries(draw: st.DrawFn) -> tuple[np.ndarray, np.ndarray]:
    """States on a small grid, so that ties and duplicates are common, and queries near them."""
    d = draw(dims)
    stored = draw(float_matrices(st.integers(0, 25), st.just(d), grid_values))
    queries = draw(
        float_matrices(st.integers(1, 6), st.just(d), st.integers(-8, 8).map(lambda v: v / 2))
    )
    return stored, queries


def built_tree(stored: np.ndarray, appended: int) -> KD_Tree:
    """A tree over the first rows of ``stored``, the last ``appended`` rows inserted one by one."""
    split = max(len(stored) - appended, 0)
    tree = KD_Tree(stored[:split])
    for row in stored[split:]:
        tree.append_state(row)
    return tree


# ------------------------------------------------------------------------------------ kd-tree


@settings(max_examples=examples(48))
@given(data=st.data(), case=tree_and_queries(), appended=st.integers(0, 10))
def test_kd_tree_queries_equal_a_brute_force_scan(data, case, appended) -> None:
    stored, queries = case
    tree = built_tree(stored, appended)
    assert tree.count_states() == len(stored)
    assert sorted(map(tuple, np.vstack([tree.at_depth(i) for i in range(30)]).tolist())) == sorted(
        map(tuple, stored.tolist())
    )
    if len(stored) == 0:
        return
    k = data.draw(st.integers(1, len(stored) + 3), label="k")
    for query in queries:
        exact = np.sort(brute_force_sq(stored, query))
        found = tree.k_nearest_neighbors(query, k)
        assert found.shape == (min(k, len(stored)), stored.shape[1])
        assert brute_force_sq(found, query).tolist() == exact[:k].tolist()
        assert brute_force_sq(tree.nearest_neighbor(query)[np.newaxis], query)[0] == exact[0]
    # The batched query answers row by row what k_nearest_neighbors answers, ties included.
    ids, squared = _planning.query(tree, data.draw(layouts(queries)), k, workers=2)
    assert ids.shape == squared.shape == (len(queries), k)
    for row, query in enumerate(queries):
        found = tree.k_nearest_neighbors(query, k)
        real = ids[row] >= 0
        assert stored[ids[row][real]].tolist() == found.tolist()
        assert squared[row][real].tolist() == brute_force_sq(found, query).tolist()
        assert (ids[row][~real] == -1).all() and np.isinf(squared[row][~real]).all()
        assert real.sum() == min(k, len(stored))


@settings(max_examples=examples(60))
@given(states=hostile_arrays())
def test_kd_tree_construction_accepts_or_refuses_anything(states) -> None:
    try:
        tree = KD_Tree(states)
    except Exception as error:
        clear(error)
        return
    matrix = np.asarray(states, dtype=np.float64)
    matrix = matrix.reshape(-1, 1) if matrix.ndim == 1 else matrix
    assert tree.count_states() == matrix.shape[0]
    if matrix.shape[0]:
        assert tree.nearest_neighbor(matrix[0]).shape == (matrix.shape[1],)


@settings(max_examples=examples(60))
@given(
    case=tree_and_queries(),
    argument=hostile_arrays(max_side=5),
    k=edge_ints,
    operation=st.sampled_from(
        ["append", "nearest", "k_nearest", "at_depth", "query", "nearest_py"]
    ),
)
def test_a_failed_kd_tree_call_changes_nothing(case, argument, k, operation) -> None:
    stored, _ = case
    tree = built_tree(stored, 3)
    before = tree_snapshot(tree)
    try:
        if operation == "append":
            tree.append_state(argument)
        elif operation == "nearest":
            tree.nearest_neighbor(argument)
        elif operation == "k_nearest":
            tree.k_nearest_neighbors(argument, k)
        elif operation == "at_depth":
            tree.at_depth(k)
        elif operation == "query":
            _planning.query(tree, argument, k, workers=max(min(k, 3), -1))
        else:
            nearest(tree, argument, k)
    except Exception as error:
        clear(error)
        assert tree_snapshot(tree) == before
        return
    if operation == "append":
        assert tree.count_states() == len(stored) + 1
    else:
        assert tree_snapshot(tree) == before


@settings(max_examples=examples(32))
@given(
    stored=float_matrices(st.integers(1, 12), dims, st.sampled_from([0.0, 1.0, 1e308, -1e308])),
    query=st.lists(st.sampled_from([np.nan, np.inf, -np.inf, 1e308, 5e-324]), min_size=1),
    k=st.integers(1, 20),
)
def test_kd_tree_queries_with_non_finite_numbers_stay_in_bounds(stored, query, k) -> None:
    # Distances overflow to inf or become NaN: the answer may be any stored state, but must be one.
    tree = KD_Tree(stored)
    query = np.resize(np.array(query), stored.shape[1])
    rows = {tuple(r) for r in stored.tolist()}
    try:
        result = tree.k_nearest_neighbors(query, k)
    except ValueError as error:  # a NaN query may be refused, by both forms alike
        clear(error)
        with pytest.raises(ValueError):
            _planning.query(tree, query[np.newaxis], k)
        return
    assert result.shape == (min(k, len(stored)), stored.shape[1])
    assert all(tuple(r) in rows for r in result.tolist())
    ids, _ = _planning.query(tree, query[np.newaxis], k)
    assert ((ids >= -1) & (ids < len(stored))).all()


@settings(max_examples=examples(48))
@given(stored=float_matrices(st.integers(0, 15), dims, grid_values), data=st.data())
def test_kd_tree_parts_round_trip_and_forged_parts_are_refused(stored, data) -> None:
    tree = built_tree(stored, data.draw(st.integers(0, 5)))
    parts = _planning.kd_tree_parts(tree)
    assert tree_snapshot(_planning.kd_tree_from_parts(**parts)) == tree_snapshot(tree)
    n = len(stored)
    # Forge one part: links out of range, cycles, shared children, a wrong root, wrong sizes.
    key = data.draw(st.sampled_from(["left", "right", "root", "state_size", "states"]))
    forged: dict[str, Any] = {name: np.array(value, copy=True) for name, value in parts.items()}
    forged["root"], forged["state_size"] = parts["root"], parts["state_size"]
    if key in ("left", "right"):
        if n == 0:
            forged[key] = np.array([0])
        else:
            at = data.draw(st.integers(0, n - 1))
            forged[key][at] = data.draw(st.sampled_from([at, parts["root"], n, -2, 2**31 - 1]))
    elif key == "root":
        forged["root"] = data.draw(edge_ints)
    elif key == "state_size":
        forged["state_size"] = data.draw(edge_ints)
    else:
        forged["states"] = data.draw(hostile_arrays())
    try:
        rebuilt = _planning.kd_tree_from_parts(**forged)
    except Exception as error:
        clear(error)
        return
    # Accepted parts must describe a proper tree: every state reachable exactly once.
    count = rebuilt.count_states()
    levels = [rebuilt.at_depth(i) for i in range(count + 1)]
    assert sum(len(level) for level in levels) == count
    if count:
        rebuilt.k_nearest_neighbors(levels[0][0], count)


# ------------------------------------------------------------------------------------ roadmap


def assert_roadmap_invariants(roadmap: Roadmap, *, symmetric: bool = True) -> None:
    """Nodes sorted and unique, every edge held on both ends, ids consistent.

    Parts rebuilt from arrays are checked for structure only: their costs are the caller's.
    """
    n = roadmap.n_states
    if n == 0:
        return
    states = roadmap.states
    nodes = roadmap.nodes
    assert states.shape == (n, roadmap.state_size) and len(nodes) == n
    keys = [tuple(row) for row in states.tolist()]
    assert keys == sorted(keys) and len(set(keys)) == n
    costs_of: dict[tuple[Any, ...], set[float]] = {}
    ends = 0
    for node, key in zip(nodes, keys):
        assert tuple(node.state.tolist()) == key
        assert len(node.costs) >= len(node.neighbors)
        for row, cost in zip(node.neighbors.tolist(), node.costs.tolist()):
            assert tuple(row) in set(keys)
            costs_of.setdefault((key, tuple(row)), set()).add(cost)
            ends += 1
    # A neighbour named in several rows gets one back edge, so compare pairs, not multisets;
    # the back edge's cost is one of the costs the other end lists.
    for (a, b), costs in costs_of.items():
        if not symmetric:
            break
        assert (b, a) in costs_of, (a, b)
        assert costs & costs_of[b, a] or any(c != c for c in costs), (a, b)
    sources, targets, _ = _planning.roadmap_edges(roadmap)
    assert len(sources) == len(targets) == ends
    added = _planning.roadmap_parts(roadmap)["states"]
    assert sorted(map(tuple, added.tolist())) == keys
    assert ((sources >= 0) & (sources < n) & (targets >= 0) & (targets < n)).all()


class RoadmapModel:
    """What add_node does to a roadmap of distinct states, written out plainly in Python."""

    def __init__(self) -> None:
        self.rows: dict[tuple[float, ...], list[tuple[float, ...]]] = {}
        self.costs: dict[tuple[float, ...], list[float]] = {}

    def add(self, state: np.ndarray, neighbors: np.ndarray, costs: np.ndarray) -> None:
        key = tuple(state.tolist())
        rows = [tuple(row) for row in neighbors.tolist()]
        last = {row: float(costs[i]) for i, row in enumerate(rows)}
        for row, cost in last.items():  # one back edge per neighbour, its last row's cost
            self.costs[row] = [*self.costs[row][: len(self.rows[row])], cost]
            self.rows[row].append(key)
        self.rows[key] = rows
        self.costs[key] = costs.tolist()

    def assert_matches(self, roadmap: Roadmap) -> None:
        assert roadmap.n_states == len(self.rows)
        for node in roadmap.nodes:
            key = tuple(node.state.tolist())
            if self.rows[key]:
                assert [tuple(r) for r in node.neighbors.tolist()] == self.rows[key]
            else:
                assert node.neighbors.shape[0] == 0
            assert np.array_equal(node.costs, self.costs[key], equal_nan=True)


@st.composite
def roadmap_operations(draw: st.DrawFn) -> tuple[int, list[tuple[Any, Any, Any]]]:
    """A state size (maybe unfixed) and add_node arguments, mostly sound, some hostile."""
    d = draw(st.integers(1, 3))
    size = draw(st.sampled_from([d, -1, -(2**31)]))
    operations = []
    pool: list[list[float]] = []
    for _ in range(draw(st.integers(1, 14))):
        if draw(st.integers(0, 4)) == 0:
            operations.append(
                (draw(hostile_arrays()), draw(hostile_arrays()), draw(hostile_arrays()))
            )
            continue
        state = draw(st.lists(grid_values, min_size=d, max_size=d))
        chosen = draw(st.lists(st.sampled_from(pool), max_size=4)) if pool else []
        if draw(st.integers(0, 5)) == 0:
            chosen.append(draw(st.lists(grid_values, min_size=d, max_size=d)))  # maybe missing
        costs = draw(
            st.lists(st.floats(0, 10) | st.sampled_from([np.nan, -1.0, np.inf]), min_size=0)
        )
        costs = (costs + [1.0] * len(chosen))[: len(chosen) + draw(st.sampled_from([0, 0, 0, 1]))]
        neighbors = np.array(chosen, dtype=np.float64).reshape(len(chosen), d)
        operations.append((state, draw(layouts(neighbors)), np.array(costs)))
        pool.append(state)
    return size, operations


@settings(max_examples=examples(60))
@given(case=roadmap_operations())
def test_roadmap_add_node_keeps_back_edges_or_changes_nothing(case) -> None:
    size, operations = case
    roadmap = Roadmap(size)
    model: RoadmapModel | None = RoadmapModel()
    for state, neighbors, costs in operations:
        before = roadmap_snapshot(roadmap)
        try:
            roadmap.add_node(state, neighbors, costs)
        except Exception as error:
            clear(error)
            after = roadmap_snapshot(roadmap)
            if before[1] == 0 and before[0] < 0:
                # The first add_node fixes the state size even when it then fails.
                assert after[1:] == before[1:]
            else:
                assert after == before
            continue
        vector = np.asarray(state, dtype=np.float64).ravel()
        assert roadmap.node_at(vector).state.tolist() == vector.tolist()
        if model is not None and tuple(vector.tolist()) in model.rows:
            model = None  # adding a stored state again is the implementation's choice
        if model is not None:
            model.add(
                vector,
                np.asarray(neighbors, dtype=np.float64).reshape(-1, vector.size),
                np.asarray(costs, dtype=np.float64).ravel(),
            )
            model.assert_matches(roadmap)
    assert_roadmap_invariants(roadmap)


@settings(max_examples=examples(40))
@given(
    case=roadmap_operations(),
    argument=hostile_arrays(max_side=5),
    k=edge_ints,
    operation=st.sampled_from(
        [
            "node_at",
            "node_nearest",
            "k_nodes_nearest",
            "state_nearest",
            "k_states_nearest",
            "dijkstra",
            "query_roadmap",
            "states_of",
            "nearest_py",
        ]
    ),
)
def test_a_failed_roadmap_query_changes_nothing(case, argument, k, operation) -> None:
    size, operations = case
    roadmap = Roadmap(size)
    for state, neighbors, costs in operations:
        try:
            roadmap.add_node(state, neighbors, costs)
        except Exception as error:
            clear(error)
    before = roadmap_snapshot(roadmap)
    try:
        if operation == "node_at":
            roadmap.node_at(argument)
        elif operation == "node_nearest":
            roadmap.node_nearest(argument)
        elif operation == "k_nodes_nearest":
            roadmap.k_nodes_nearest(argument, k)
        elif operation == "state_nearest":
            roadmap.state_nearest(argument)
        elif operation == "k_states_nearest":
            roadmap.k_states_nearest(argument, k)
        elif operation == "dijkstra":
            dijkstra(roadmap, argument, argument)
        elif operation == "query_roadmap":
            _planning.query_roadmap(roadmap, argument, k, workers=max(min(k, 3), -1))
        elif operation == "states_of":
            ids = np.asarray(argument)
            states = _planning.roadmap_states_of(roadmap, ids)
            assert states.shape[:-1] == ids.shape
        else:
            nearest(roadmap, argument, k)
    except Exception as error:
        clear(error)
    assert roadmap_snapshot(roadmap) == before


@settings(max_examples=examples(40))
@given(case=roadmap_operations(), data=st.data())
def test_roadmap_parts_round_trip_and_forged_parts_are_refused(case, data) -> None:
    size, operations = case
    roadmap = Roadmap(size)
    for state, neighbors, costs in operations:
        try:
            roadmap.add_node(state, neighbors, costs)
        except Exception as error:
            clear(error)
    parts = _planning.roadmap_parts(roadmap)
    assert roadmap_snapshot(_planning.roadmap_from_parts(**parts)) == roadmap_snapshot(roadmap)
    forged = dict(parts)
    key = data.draw(st.sampled_from(sorted(parts)))
    if key == "state_size":
        forged[key] = data.draw(edge_ints)
    else:
        original = np.asarray(parts[key])
        if original.size and data.draw(st.booleans()):
            changed = np.array(original, copy=True)
            flat = changed.reshape(-1)
            at = data.draw(st.integers(0, flat.size - 1))
            if changed.dtype.kind == "f":
                flat[at] = data.draw(st.sampled_from([np.nan, np.inf, -1.0, 7.0, 1e308]))
            else:
                flat[at] = data.draw(st.sampled_from([-1, 2**31, 2**62, flat.size + 5, 0]))
            forged[key] = changed
        else:
            forged[key] = data.draw(hostile_arrays())
    try:
        rebuilt = _planning.roadmap_from_parts(**forged)
    except Exception as error:
        clear(error)
        return
    if rebuilt.n_states and np.isfinite(rebuilt.states).all():
        assert_roadmap_invariants(rebuilt, symmetric=False)
        for node in rebuilt.nodes[:3]:
            try:
                dijkstra(rebuilt, node.state, rebuilt.states[-1])
            except ValueError as error:  # negative or NaN costs are refused
                clear(error)


# ----------------------------------------------------------------------------------- dijkstra


@st.composite
def weighted_roadmaps(draw: st.DrawFn) -> Roadmap:
    """A roadmap of distinct grid points with random positive edge costs."""
    points = draw(
        st.lists(
            st.tuples(st.integers(0, 6), st.integers(0, 6)), min_size=1, max_size=25, unique=True
        )
    )
    roadmap = Roadmap(2)
    for i, point in enumerate(points):
        chosen = draw(st.lists(st.integers(0, i - 1), max_size=3, unique=True)) if i else []
        costs = draw(st.lists(st.integers(0, 9).map(float), min_size=len(chosen)))
        neighbors = np.array([points[j] for j in chosen], dtype=np.float64).reshape(-1, 2)
        roadmap.add_node(np.array(point, dtype=np.float64), neighbors, costs[: len(chosen)])
    return roadmap


@settings(max_examples=examples(60))
@given(roadmap=weighted_roadmaps(), data=st.data())
def test_dijkstra_finds_a_least_cost_path_of_neighbours(roadmap, data) -> None:
    states = roadmap.states
    index = {tuple(row): i for i, row in enumerate(states.tolist())}
    n = len(states)
    weights: dict[tuple[int, int], float] = {}
    for i, node in enumerate(roadmap.nodes):
        for row, cost in zip(node.neighbors.tolist(), node.costs.tolist()):
            j = index[tuple(row)]
            weights[i, j] = min(weights.get((i, j), np.inf), cost)
    # scipy treats stored zeros as absent edges; a tiny offset keeps zero-cost edges present.
    graph = csr_matrix(
        (
            [w if w else 1e-300 for w in weights.values()],
            ([i for i, _ in weights], [j for _, j in weights]),
        ),
        shape=(n, n),
    )
    start, goal = data.draw(st.integers(0, n - 1)), data.draw(st.integers(0, n - 1))
    least = scipy_dijkstra(graph, indices=start)[goal]
    path = dijkstra(roadmap, states[start], states[goal])
    if not np.isfinite(least):
        assert path.shape == (0, 0)
        return
    assert path[0].tolist() == states[start].tolist()
    assert path[-1].tolist() == states[goal].tolist()
    total = 0.0
    for a, b in zip(path[:-1], path[1:]):
        total += weights[index[tuple(a)], index[tuple(b)]]
    assert total == pytest.approx(least, abs=1e-9)


@settings(max_examples=examples(32))
@given(case=roadmap_operations(), pick=st.data())
def test_dijkstra_with_any_costs_returns_a_walk_or_nothing(case, pick) -> None:
    # Negative, infinite and NaN costs void the least-cost promise, not safety: the answer is
    # still a walk along stored edges from start to goal, or empty, and nothing changes.
    size, operations = case
    roadmap = Roadmap(size)
    for state, neighbors, costs in operations:
        try:
            roadmap.add_node(state, neighbors, costs)
        except Exception as error:
            clear(error)
    assume(roadmap.n_states > 0)
    states = roadmap.states
    assume(np.isfinite(states).all())
    before = roadmap_snapshot(roadmap)
    start = states[pick.draw(st.integers(0, len(states) - 1))]
    goal = states[pick.draw(st.integers(0, len(states) - 1))]
    try:
        path = dijkstra(roadmap, start, goal)
    except ValueError as error:  # a search may refuse negative or NaN costs
        clear(error)
        assert "dijkstra" in str(error)
        assert roadmap_snapshot(roadmap) == before
        return
    assert roadmap_snapshot(roadmap) == before
    if path.size == 0:
        return
    assert path[0].tolist() == start.tolist() and path[-1].tolist() == goal.tolist()
    for a, b in zip(path[:-1], path[1:]):
        assert b.tolist() in roadmap.node_at(a).neighbors.tolist()


@settings(max_examples=examples(30))
@given(roadmap=weighted_roadmaps(), queries=hostile_arrays(), k=edge_ints)
def test_roadmap_batched_queries_equal_brute_force(roadmap, queries, k) -> None:
    added = _planning.roadmap_parts(roadmap)["states"]
    try:
        ids, squared = _planning.query_roadmap(roadmap, queries, k)
    except Exception as error:
        clear(error)
        return
    assert ids.shape == squared.shape and ids.shape[1:] == (k,)
    if len(ids) == 0:
        return
    matrix = np.asarray(queries, dtype=np.float64).reshape(len(ids), -1)
    for row, query in enumerate(matrix):
        real = ids[row] >= 0
        exact = np.sort(brute_force_sq(added, query))
        if np.isfinite(query).all():
            assert squared[row][real].tolist() == exact[: real.sum()].tolist()
            assert (
                squared[row][real].tolist() == brute_force_sq(added[ids[row][real]], query).tolist()
            )
    states = _planning.roadmap_states_of(roadmap, ids)
    assert np.isnan(states[ids < 0]).all()
