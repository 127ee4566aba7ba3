"""Roadmap store: add_node with its back edges and failures, lookups, reads, nearest queries."""

from __future__ import annotations

from typing import Any

import numpy as np
import pytest

import tessaroid as ts

STATE_SIZE_MESSAGE = "Given state does not have the same size as the Roadmap's state space"
NEIGHBOR_SIZE_MESSAGE = (
    "Given neighbor state does not have the same size as the Roadmap's state space"
)
MISSING_MESSAGE = "Given state is missing from the Roadmap"
EMPTY_MESSAGE = "Cannot perform this operation on an empty tree."
TREE_SIZE_MESSAGE = "Given state does not have the same size as data structure's state."

A = [0.0, 0.0]
B = [1.0, 0.0]
C = [0.0, 1.0]
NO_NEIGHBORS = np.zeros((0, 2))
NO_COSTS = np.zeros(0)
FAR_AWAY = [100.0, 100.0]


def node_lists(node: ts.RoadmapNode) -> tuple[list[float], list[list[float]], list[float]]:
    return node.state.tolist(), node.neighbors.tolist(), node.costs.tolist()


def everything(roadmap: ts.Roadmap) -> dict[str, Any]:
    """All that a roadmap shows, including what its kd-tree holds."""
    seen: dict[str, Any] = {
        "state_size": roadmap.state_size,
        "n_states": roadmap.n_states,
        "states": roadmap.states.tolist(),
        "nodes": [node_lists(node) for node in roadmap.nodes],
    }
    if roadmap.n_states > 0:
        held = roadmap.k_states_nearest(np.zeros(roadmap.state_size), 1000)
        seen["indexed"] = sorted(map(tuple, held.tolist()))
    return seen


@pytest.fixture
def abc() -> ts.Roadmap:
    roadmap = ts.Roadmap(2)
    roadmap.add_node(A, NO_NEIGHBORS, NO_COSTS)
    roadmap.add_node(B, [A], [1.5])
    roadmap.add_node(C, [A, B], [2.0, 3.0])
    return roadmap


@pytest.mark.parametrize(("state_size", "states_shape"), [(2, (0, 2)), (-1, (0, 0)), (-5, (0, 0))])
def test_new_roadmap_is_empty(state_size: int, states_shape: tuple[int, int]) -> None:
    roadmap = ts.Roadmap(state_size)
    assert roadmap.state_size == state_size
    assert roadmap.n_states == 0
    assert roadmap.nodes == []
    assert roadmap.states.shape == states_shape


def test_first_add_node_fixes_state_size() -> None:
    roadmap = ts.Roadmap(-1)
    roadmap.add_node([1, 2], np.zeros((0, 0)), NO_COSTS)
    assert (roadmap.state_size, roadmap.n_states) == (2, 1)
    assert roadmap.states.tolist() == [[1.0, 2.0]]
    with pytest.raises(ts.BadStateSizeException, match=STATE_SIZE_MESSAGE):
        roadmap.add_node([1, 2, 3], NO_NEIGHBORS, NO_COSTS)


@pytest.mark.parametrize(
    ("state", "neighbors", "costs", "error", "message"),
    [
        pytest.param(
            [1, 2],
            [[3, 4]],
            [1.0],
            ts.MissingStateRoadmapException,
            MISSING_MESSAGE,
            id="missing-neighbor",
        ),
        pytest.param(
            [1, np.nan], NO_NEIGHBORS, NO_COSTS, ValueError, "NaN or infinity", id="nan-state"
        ),
        pytest.param(
            [1, 2], [[3, 4]], NO_COSTS, ValueError, "0 costs given for 1 neighbor", id="few-costs"
        ),
    ],
)
def test_first_add_node_fixes_state_size_even_when_it_fails(
    state: list[float], neighbors: Any, costs: Any, error: Any, message: str
) -> None:
    roadmap = ts.Roadmap(-1)
    with pytest.raises(error, match=message):
        roadmap.add_node(state, neighbors, costs)
    assert roadmap.nodes == []
    assert roadmap.n_states == 0
    assert roadmap.state_size == 2
    assert roadmap.states.shape[1] == 2


@pytest.mark.parametrize("state_size", [-1, 0])
def test_state_without_coordinates_is_refused(state_size: int) -> None:
    roadmap = ts.Roadmap(state_size)
    with pytest.raises(ValueError, match="add_node: a state must have at least one coordinate"):
        roadmap.add_node(np.zeros(0), np.zeros((0, 0)), NO_COSTS)
    assert roadmap.state_size == state_size
    assert roadmap.n_states == 0


@pytest.mark.parametrize(
    ("state", "neighbors", "costs", "error", "message"),
    [
        ([5, 5, 5], NO_NEIGHBORS, NO_COSTS, ts.BadStateSizeException, STATE_SIZE_MESSAGE),
        ([5], NO_NEIGHBORS, NO_COSTS, ts.BadStateSizeException, STATE_SIZE_MESSAGE),
        ([5, 5], [[0, 0, 0]], [1.0], ts.BadStateSizeException, NEIGHBOR_SIZE_MESSAGE),
        # A one-dimensional neighbour array is read as one column per row.
        ([5, 5], [0.0, 0.0], [1.0, 1.0], ts.BadStateSizeException, NEIGHBOR_SIZE_MESSAGE),
        ([5, 5], [[7, 7]], [1.0], ts.MissingStateRoadmapException, MISSING_MESSAGE),
        # The first rows are found; the last one is not, so no back edge may remain.
        ([5, 5], [A, B, [7, 7]], [1, 2, 3], ts.MissingStateRoadmapException, MISSING_MESSAGE),
        # A state that is not stored yet cannot be its own neighbour.
        ([5, 5], [A, [5, 5]], [1, 2], ts.MissingStateRoadmapException, MISSING_MESSAGE),
        ([5, 5], [A, B], [1.0], ValueError, r"add_node: 1 costs given for 2 neighbor states"),
        ([5, 5], [A], NO_COSTS, ValueError, r"add_node: 0 costs given for 1 neighbor states"),
        ([5, np.nan], [A], [1.0], ValueError, "add_node: state must not contain NaN or inf"),
        ([np.inf, 5], [A], [1.0], ValueError, "add_node: state must not contain NaN or inf"),
        ([5, 5], [A, [np.nan, 0]], [1, 2], ValueError, "neighbor states must not contain NaN"),
        ([5, 5], [A, [0, -np.inf]], [1, 2], ValueError, "neighbor states must not contain NaN"),
        # The same failures on a state that is already stored, which would otherwise merge.
        (A, [C, [7, 7]], [1, 2], ts.MissingStateRoadmapException, MISSING_MESSAGE),
        (A, [C, B], [1.0], ValueError, r"1 costs given for 2 neighbor states"),
        (A, [[0, 0, 0]], [1.0], ts.BadStateSizeException, NEIGHBOR_SIZE_MESSAGE),
    ],
)
def test_failed_add_node_changes_nothing(
    abc: ts.Roadmap, state: Any, neighbors: Any, costs: Any, error: Any, message: str
) -> None:
    before = everything(abc)
    with pytest.raises(error, match=message) as raised:
        abc.add_node(state, neighbors, costs)
    if error is not ValueError:
        assert str(raised.value) == message
    assert everything(abc) == before


def test_back_edges(abc: ts.Roadmap) -> None:
    assert node_lists(abc.node_at(A)) == (A, [B, C], [1.5, 2.0])
    assert node_lists(abc.node_at(B)) == (B, [A, C], [1.5, 3.0])
    assert node_lists(abc.node_at(C)) == (C, [A, B], [2.0, 3.0])

    # A neighbour named twice keeps both forward rows but gets one back edge, from its last row.
    abc.add_node([5, 5], [A, B, A], [4.0, 6.0, 5.0])
    assert node_lists(abc.node_at([5, 5])) == ([5, 5], [A, B, A], [4.0, 6.0, 5.0])
    assert node_lists(abc.node_at(A)) == (A, [B, C, [5, 5]], [1.5, 2.0, 5.0])
    assert node_lists(abc.node_at(B)) == (B, [A, C, [5, 5]], [1.5, 3.0, 6.0])
    assert abc.n_states == 4


def test_lists_without_rows_are_stored_as_given_and_widened_by_a_back_edge() -> None:
    roadmap = ts.Roadmap(2)
    roadmap.add_node(A, np.zeros((0, 3)), [7.0, 8.0, 9.0])
    stored = roadmap.node_at(A)
    assert stored.neighbors.shape == (0, 3)
    assert stored.costs.tolist() == [7.0, 8.0, 9.0]

    # Surplus costs give way, so that each cost stays with its row.
    roadmap.add_node(B, [A], [1.0, 2.0, 3.0])
    assert node_lists(roadmap.node_at(A)) == (A, [B], [1.0])
    assert node_lists(roadmap.node_at(B)) == (B, [A], [1.0, 2.0, 3.0])
    roadmap.add_node(C, [B], [4.0])
    assert node_lists(roadmap.node_at(B)) == (B, [A, C], [1.0, 4.0])


def test_reads_are_copies(abc: ts.Roadmap) -> None:
    reads = [abc.node_at(A), abc.nodes[0], abc.node_nearest(A), abc.k_nodes_nearest(A, 1)[0]]
    arrays = [abc.states, abc.state_nearest(A), abc.k_states_nearest(A, 2)]
    arrays += [node.neighbors for node in reads] + [node.costs for node in reads]
    for array in arrays:
        assert array.flags.writeable
        array[0] = 42.0

    abc.add_node([5, 5], [A], [9.0])
    for node in reads:
        assert node_lists(node) == (A, [B, C], [1.5, 2.0])
    assert node_lists(abc.node_at(A)) == (A, [B, C, [5, 5]], [1.5, 2.0, 9.0])
    assert abc.states.tolist() == [A, C, B, [5, 5]]
    assert abc.k_states_nearest(A, 2).tolist() == [A, B]


def test_nodes_and_states_follow_the_state_ordering() -> None:
    roadmap = ts.Roadmap(2)
    added = [[1, 0], [0, 5], [0, 1], [-1, 7], [0, -2], [-1, -7]]
    for state in added:
        roadmap.add_node(state, NO_NEIGHBORS, NO_COSTS)
    expected = [[-1, -7], [-1, 7], [0, -2], [0, 1], [0, 5], [1, 0]]
    assert roadmap.states.tolist() == expected
    assert [node.state.tolist() for node in roadmap.nodes] == expected


@pytest.mark.parametrize(
    ("query", "found"),
    [
        ([-0.0, 1.0], C),
        ([0.0, -0.0], A),
        ([0.0, 2.0], None),
        ([0.0], None),
        ([0.0, 1.0, 0.0], None),
        ([np.nan, 1.0], None),
        ([0.0, np.nan], None),
    ],
)
def test_node_at(abc: ts.Roadmap, query: list[float], found: Any) -> None:
    if found is None:
        with pytest.raises(ts.MissingStateRoadmapException, match=MISSING_MESSAGE):
            abc.node_at(query)
    else:
        assert abc.node_at(query).state.tolist() == found


def test_node_at_on_empty_roadmap() -> None:
    with pytest.raises(ts.MissingStateRoadmapException, match=MISSING_MESSAGE):
        ts.Roadmap(2).node_at(A)


def test_readding_a_state_merges_into_its_node(abc: ts.Roadmap) -> None:
    # The row naming A itself makes no edge; B is named twice, so it gets one back edge.
    abc.add_node([-0.0, 0.0], [B, A, B], [7.0, 8.0, 9.0])
    assert node_lists(abc.node_at(A)) == (A, [B, C, B, B], [1.5, 2.0, 7.0, 9.0])
    assert node_lists(abc.node_at(B)) == (B, [A, C, A], [1.5, 3.0, 9.0])
    assert node_lists(abc.node_at(C)) == (C, [A, B], [2.0, 3.0])
    assert abc.n_states == 3
    assert abc.states.tolist() == [A, C, B]
    assert abc.k_states_nearest(A, 10).shape == (3, 2)

    # Naming nothing but itself changes nothing.
    before = everything(abc)
    abc.add_node(A, [A, A], [1.0, 2.0])
    abc.add_node(A, NO_NEIGHBORS, [5.0])
    assert everything(abc) == before


def test_roadmap_node_defaults_and_read_only_properties() -> None:
    node = ts.RoadmapNode()
    assert node.state.shape == (0,)
    assert node.neighbors.shape == (0, 0)
    assert node.costs.shape == (0,)
    for name in ("state", "neighbors", "costs"):
        with pytest.raises(AttributeError):
            setattr(node, name, np.zeros(1))
    roadmap = ts.Roadmap(2)
    for name in ("state_size", "n_states", "nodes", "states"):
        with pytest.raises(AttributeError):
            setattr(roadmap, name, 1)


def public_members(cls: type) -> set[str]:
    return {name for name in vars(cls) if not name.startswith("_")}


def test_python_surface() -> None:
    assert public_members(ts.RoadmapNode) == {"state", "neighbors", "costs"}
    assert public_members(ts.Roadmap) == {
        "state_size", "n_states", "nodes", "states", "add_node", "node_at",
        "node_nearest", "k_nodes_nearest", "state_nearest", "k_states_nearest",
    }  # fmt: skip
    roadmap = ts.Roadmap(2)
    with pytest.raises(TypeError):
        ts.Roadmap(state_size=2)
    with pytest.raises(TypeError):
        roadmap.add_node(state=A, neighbors=NO_NEIGHBORS, costs=NO_COSTS)
    with pytest.raises(TypeError):
        ts.Roadmap(2.0)


@pytest.fixture
def three() -> ts.Roadmap:
    roadmap = ts.Roadmap(2)
    roadmap.add_node([0, 0], NO_NEIGHBORS, NO_COSTS)
    roadmap.add_node([1, 0], [[0, 0]], [1.0])
    roadmap.add_node([5, 5], [[1, 0]], [2.0])
    return roadmap


def test_nearest_queries(three: ts.Roadmap) -> None:
    assert three.state_nearest([0.9, 0.1]).tolist() == [1.0, 0.0]
    assert node_lists(three.node_nearest([0.9, 0.1])) == (
        [1.0, 0.0], [[0.0, 0.0], [5.0, 5.0]], [1.0, 2.0],
    )  # fmt: skip
    assert three.k_states_nearest([0.1, 0.2], 2).tolist() == [[0, 0], [1, 0]]
    nodes = three.k_nodes_nearest([0.1, 0.2], 5)
    assert [node_lists(node) for node in nodes] == [
        ([0, 0], [[1, 0]], [1.0]),
        ([1, 0], [[0, 0], [5, 5]], [1.0, 2.0]),
        ([5, 5], [[1, 0]], [2.0]),
    ]
    # A query equal to a stored state gets it first.
    assert three.k_states_nearest([5, 5], 1).tolist() == [[5, 5]]


QUERIES = {
    "node_nearest": lambda roadmap, state, k: roadmap.node_nearest(state),
    "k_nodes_nearest": lambda roadmap, state, k: roadmap.k_nodes_nearest(state, k),
    "state_nearest": lambda roadmap, state, k: roadmap.state_nearest(state),
    "k_states_nearest": lambda roadmap, state, k: roadmap.k_states_nearest(state, k),
}
K_QUERIES = ["k_nodes_nearest", "k_states_nearest"]


@pytest.mark.parametrize("query", QUERIES)
@pytest.mark.parametrize("state", [[0.0, 0.0], [0.0, 0.0, 0.0], [np.nan, 0.0]])
@pytest.mark.parametrize("k", [0, 2])
def test_nearest_queries_on_empty_roadmap(query: str, state: list[float], k: int) -> None:
    roadmap = ts.Roadmap(2)
    # A failed first add fixes the state size but stores nothing.
    with pytest.raises(ts.MissingStateRoadmapException):
        roadmap.add_node(A, [B], [1.0])
    with pytest.raises(ts.EmptyTreeException) as raised:
        QUERIES[query](roadmap, state, k)
    assert str(raised.value) == EMPTY_MESSAGE


@pytest.mark.parametrize("query", QUERIES)
@pytest.mark.parametrize(
    ("state", "error", "message"),
    [
        ([0.0, 0.0, 0.0], ts.BadStateSizeException, TREE_SIZE_MESSAGE),
        ([0.0], ts.BadStateSizeException, TREE_SIZE_MESSAGE),
        ([np.nan, 0.0], ValueError, "{query}: query must not contain NaN"),
    ],
)
def test_nearest_query_errors(
    three: ts.Roadmap, query: str, state: list[float], error: Any, message: str
) -> None:
    with pytest.raises(error) as raised:
        QUERIES[query](three, state, 0)
    assert str(raised.value) == message.format(query=query)


@pytest.mark.parametrize("query", K_QUERIES)
@pytest.mark.parametrize("k", [0, -3])
def test_k_below_one_is_refused(three: ts.Roadmap, query: str, k: int) -> None:
    with pytest.raises(ValueError) as raised:
        QUERIES[query](three, [0.0, 0.0], k)
    assert str(raised.value) == f"{query}: k must be at least 1"


def test_hub_gains_one_row_per_spoke_in_order() -> None:
    hub = [0.5, 0.5]
    roadmap = ts.Roadmap(2)
    roadmap.add_node(hub, NO_NEIGHBORS, NO_COSTS)
    spokes = np.random.default_rng(5).random((3000, 2)) + 1.0
    for i, spoke in enumerate(spokes):
        roadmap.add_node(spoke, [hub], [float(i)])
    node = roadmap.node_at(hub)
    assert node.neighbors.tobytes() == spokes.tobytes()
    assert node.costs.tolist() == [float(i) for i in range(len(spokes))]
    assert node_lists(roadmap.node_at(spokes[7])) == (spokes[7].tolist(), [hub], [7.0])


class ReferenceRoadmap:
    """The add_node rules written out plainly: every node keeps its own rows and costs."""

    def __init__(self) -> None:
        self.nodes: dict[tuple[float, ...], list[Any]] = {}  # key -> [state, rows, costs]

    def add_node(self, state: np.ndarray, neighbors: np.ndarray, costs: np.ndarray) -> None:
        key = tuple(state.tolist())  # -0.0 == 0.0, so zeros of either sign are one key
        rows = [neighbors[i] for i in range(neighbors.shape[0])]
        targets = [tuple(row.tolist()) for row in rows]
        assert all(target in self.nodes for target in targets)
        if key in self.nodes:
            kept = [i for i, target in enumerate(targets) if target != key]
            if not kept:
                return
            node = self.nodes[key]
            node[1] = self.grown(node[1]) + [rows[i] for i in kept]
            node[2] = node[2][: len(node[1]) - len(kept)] + [costs[i] for i in kept]
            named = [targets[i] for i in kept]
            row_of = {target: i for i, target in zip(kept, named)}  # the last row wins
        else:
            self.nodes[key] = [state, neighbors, list(costs)]
            row_of = {target: i for i, target in enumerate(targets)}
        for target, i in row_of.items():
            other = self.nodes[target]
            old_rows = self.grown(other[1])
            other[2] = [*other[2][: len(old_rows)], costs[i]]
            other[1] = [*old_rows, state]

    @staticmethod
    def grown(rows: Any) -> list[np.ndarray]:
        return list(rows) if isinstance(rows, list) else [rows[i] for i in range(rows.shape[0])]

    def expected(self, key: tuple[float, ...]) -> tuple[bytes, bytes, tuple[int, int], bytes]:
        state, rows, costs = self.nodes[key]
        if isinstance(rows, np.ndarray):
            matrix = rows
        else:
            matrix = np.array(rows, dtype=float).reshape(len(rows), 2)
        return state.tobytes(), matrix.tobytes(), matrix.shape, np.array(costs, float).tobytes()


def test_rows_costs_and_shapes_match_a_plain_reference_bit_for_bit() -> None:
    rng = np.random.default_rng(17)
    grid = [np.array([x, y], float) for x in (0.0, 1.0, 2.0) for y in (0.0, 1.0, 2.0)]
    roadmap, reference = ts.Roadmap(2), ReferenceRoadmap()

    def signed(state: np.ndarray) -> np.ndarray:
        # Zeros of either sign: the same key, different bits.
        return np.where((state == 0) & (rng.random(2) < 0.5), -0.0, state)

    for _ in range(300):
        state = signed(grid[rng.integers(len(grid))])
        stored = [np.array(key) for key in reference.nodes]
        count = int(rng.integers(0, 4)) if stored else 0
        rows = [signed(stored[rng.integers(len(stored))]) for _ in range(count)]
        key = tuple(state.tolist())
        if key not in reference.nodes:
            rows = [row for row in rows if tuple(row.tolist()) != key]
        width = 2 if rows else int(rng.choice([0, 2, 5]))
        neighbors = np.array(rows, float).reshape(len(rows), width)
        costs = rng.integers(0, 9, size=len(rows) + int(rng.integers(0, 3))).astype(float)
        roadmap.add_node(state, neighbors, costs)
        reference.add_node(state, neighbors, costs)

    assert roadmap.n_states == len(reference.nodes)
    for key in reference.nodes:
        node = roadmap.node_at(np.array(key))
        seen = (node.state.tobytes(), node.neighbors.tobytes(), node.neighbors.shape)
        assert (*seen, node.costs.tobytes()) == reference.expected(key)
