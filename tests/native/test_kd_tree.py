"""kd-tree: construction shapes, appends, per-depth listing and exact nearest queries."""

from __future__ import annotations

import threading
from dataclasses import dataclass

import numpy as np
import pytest
from strategies import assert_stopped_early, child_report

from _tessaroid import BadStateSizeException, EmptyTreeException, KD_Tree

DIAGONAL = np.array([[0.0, 0.0], [1.0, 1.0], [2.0, 2.0], [3.0, 3.0]])


def levels(tree: KD_Tree) -> list[list[list[float]]]:
    """Every level of the tree, top down, as nested lists."""
    out = []
    depth = 0
    while (level := tree.at_depth(depth)).shape[0]:
        out.append(level.tolist())
        depth += 1
    return out


# --- construction and appends -------------------------------------------------------------


def test_balanced_construction_splits_at_upper_median() -> None:
    tree = KD_Tree(DIAGONAL)
    assert levels(tree) == [[[2, 2]], [[1, 1], [3, 3]], [[0, 0]]]
    assert tree.at_depth(3).shape == (0, 2)
    assert tree.count_states() == 4


@pytest.mark.parametrize(
    ("appended", "expected_depth2"),
    [
        # 2 is not greater than 2.5, so right at the root; 3 is greater than 0, so left there.
        ([2.5, 0.0], [[0, 0], [2.5, 0]]),
        # A coordinate equal to the node's goes right: past (2, 2), then left of (3, 3).
        ([2.0, 2.5], [[0, 0], [2, 2.5]]),
    ],
)
def test_append_goes_left_only_when_node_is_strictly_greater(appended, expected_depth2) -> None:
    tree = KD_Tree(DIAGONAL)
    tree.append_state(np.array(appended))
    assert tree.at_depth(2).tolist() == expected_depth2
    assert tree.count_states() == 5


def test_two_rows_root_is_larger_with_left_child_only() -> None:
    tree = KD_Tree(np.array([[5.0, 0.0], [1.0, 9.0]]))
    assert levels(tree) == [[[5, 0]], [[1, 9]]]
    # The single child is on the left: a state equal on axis 0 is placed to its right.
    tree.append_state(np.array([5.0, -1.0]))
    assert tree.at_depth(1).tolist() == [[1, 9], [5, -1]]


@pytest.mark.parametrize("columns", [0, 2, 5])
def test_empty_tree_takes_its_size_from_the_first_append(columns: int) -> None:
    tree = KD_Tree(np.zeros((0, columns)))
    assert tree.count_states() == 0
    assert tree.at_depth(0).shape == (0, 0)
    tree.append_state(np.array([1.0, 2.0, 3.0]))
    assert tree.count_states() == 1
    assert tree.at_depth(0).tolist() == [[1, 2, 3]]
    with pytest.raises(BadStateSizeException):
        tree.append_state(np.array([1.0, 2.0]))
    assert tree.count_states() == 1


def test_duplicates_are_all_stored_and_negative_depth_is_empty() -> None:
    tree = KD_Tree(np.ones((7, 3)))
    assert tree.count_states() == 7
    assert tree.at_depth(-1).shape == (0, 3)
    assert sum(len(level) for level in levels(tree)) == 7


def test_one_dimensional_input_is_one_state_per_entry() -> None:
    tree = KD_Tree(np.array([3.0, 1.0, 2.0]))
    assert levels(tree) == [[[2]], [[1], [3]]]


@pytest.mark.parametrize(
    "convert",
    [
        pytest.param(lambda a: np.asfortranarray(a), id="fortran"),
        pytest.param(lambda a: np.ascontiguousarray(a), id="c-order"),
        pytest.param(lambda a: a.astype(np.int64), id="integer"),
        pytest.param(lambda a: a.tolist(), id="nested-list"),
        pytest.param(lambda a: np.ascontiguousarray(a.T).T[::1], id="transposed-view"),
    ],
)
def test_any_layout_builds_the_same_tree_and_leaves_input_alone(convert) -> None:
    base = np.array([[4, 1], [0, 3], [2, 2], [7, 5], [6, 0]], dtype=float)
    given = convert(base)
    snapshot = np.array(given, copy=True)
    assert levels(KD_Tree(given)) == levels(KD_Tree(np.asfortranarray(base)))
    np.testing.assert_array_equal(np.asarray(given), snapshot)


def test_tree_does_not_alias_the_callers_array() -> None:
    states = np.asfortranarray(DIAGONAL.copy())
    tree = KD_Tree(states)
    states[:] = -1.0
    assert tree.at_depth(0).tolist() == [[2, 2]]


# --- refusals decided for this tree -------------------------------------------------------


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_states_are_refused_and_leave_the_tree_unchanged(bad: float) -> None:
    with pytest.raises(ValueError, match="NaN or infinity"):
        KD_Tree(np.array([[0.0, 1.0], [bad, 2.0]]))
    tree = KD_Tree(DIAGONAL)
    with pytest.raises(ValueError, match="append_state"):
        tree.append_state(np.array([1.0, bad]))
    assert levels(tree) == levels(KD_Tree(DIAGONAL))
    empty = KD_Tree(np.zeros((0, 2)))
    with pytest.raises(ValueError):
        empty.append_state(np.array([bad, 0.0]))
    assert empty.count_states() == 0


def test_states_without_coordinates_are_refused() -> None:
    with pytest.raises(ValueError, match="at least one coordinate"):
        KD_Tree(np.zeros((3, 0)))
    tree = KD_Tree(np.zeros((0, 0)))
    with pytest.raises(ValueError, match="at least one coordinate"):
        tree.append_state(np.zeros(0))
    assert tree.count_states() == 0


# --- queries: answers, the order of ties, and refusals -----------------------------------


@pytest.mark.parametrize(
    ("rows", "query", "k", "expected"),
    [
        # Equidistant: the root is met first and wins; the other follows it.
        ([[0, 0], [2, 0]], [1, 0], 2, [[2, 0], [0, 0]]),
        # On the root's splitting plane the search still finds the far side's winner.
        ([[0, 0], [1, 1], [2, 2]], [1, 5], 1, [[2, 2]]),
        ([[0, 0], [1, 1], [2, 2]], [0.9, 0.9], 2, [[1, 1], [0, 0]]),
        ([[0, 0], [1, 1], [2, 2]], [0.9, 0.9], 5, [[1, 1], [0, 0], [2, 2]]),
        # Equal distances keep the order in which the search met them.
        ([[5, 0], [0, 5], [3, 3]], [0, 0], 3, [[3, 3], [0, 5], [5, 0]]),
        ([[1, 1], [1, 1], [0, 0]], [1, 1], 3, [[1, 1], [1, 1], [0, 0]]),
    ],
)
def test_query_answers_and_the_order_of_their_ties(rows, query, k, expected) -> None:
    stored = np.array(rows, dtype=float)
    tree = KD_Tree(stored)
    got = tree.k_nearest_neighbors(np.array(query, dtype=float), k)
    # The distances are brute force's; the rows pin which of equally near states comes first.
    nearest_first = np.sort(((stored - np.array(query, dtype=float)) ** 2).sum(axis=1))
    np.testing.assert_array_equal(((got - np.array(query)) ** 2).sum(axis=1), nearest_first[:k])
    assert got.tolist() == expected
    assert tree.nearest_neighbor(np.array(query, dtype=float)).tolist() == expected[0]


def test_query_errors_come_in_order_empty_size_then_k() -> None:
    empty = KD_Tree(np.zeros((0, 2)))
    with pytest.raises(EmptyTreeException):
        empty.nearest_neighbor(np.zeros(5))
    with pytest.raises(EmptyTreeException):
        empty.k_nearest_neighbors(np.zeros(5), 0)
    tree = KD_Tree(DIAGONAL)
    with pytest.raises(BadStateSizeException):
        tree.nearest_neighbor(np.zeros(3))
    with pytest.raises(BadStateSizeException):
        tree.k_nearest_neighbors(np.zeros(3), 0)
    for k in (0, -4):
        with pytest.raises(ValueError, match="k must be at least 1"):
            tree.k_nearest_neighbors(np.zeros(2), k)


def test_nan_queries_are_refused() -> None:
    tree = KD_Tree(DIAGONAL)
    with pytest.raises(ValueError, match="nearest_neighbor"):
        tree.nearest_neighbor(np.array([np.nan, 0.0]))
    with pytest.raises(ValueError, match="k_nearest_neighbors"):
        tree.k_nearest_neighbors(np.array([0.0, np.nan]), 2)


def test_overflowing_distances_still_give_complete_answers() -> None:
    states = np.array([[1e200, 0.0], [-1e200, 0.0], [0.0, 1e200], [0.0, -1e200], [5.0, 5.0]])
    tree = KD_Tree(states)
    stored = {tuple(s) for s in states}
    for query in ([1e200, 1e200], [-1e200, -1e200], [np.inf, 0.0]):
        q = np.array(query)
        assert tuple(tree.nearest_neighbor(q)) in stored
        for k in (1, 3, 5, 9):
            got = tree.k_nearest_neighbors(q, k)
            assert got.shape == (min(k, 5), 2)
            assert {tuple(r) for r in got} <= stored
            assert len({tuple(r) for r in got}) == got.shape[0]
    # A finite distance still beats the overflowed ones.
    assert tree.nearest_neighbor(np.array([1e200, 1e150])).tolist() == [1e200, 0.0]


@pytest.fixture(params=["built", "appended"])
def random_tree(request) -> tuple[KD_Tree, np.ndarray]:
    rng = np.random.default_rng(1234)
    states = rng.uniform(-10, 10, size=(400, 3))
    if request.param == "built":
        return KD_Tree(states), states
    tree = KD_Tree(np.zeros((0, 3)))
    for s in states:
        tree.append_state(s)
    return tree, states


def test_queries_match_brute_force(random_tree) -> None:
    tree, states = random_tree
    rng = np.random.default_rng(99)
    for query in rng.uniform(-12, 12, size=(60, 3)):
        distances = ((states - query) ** 2).sum(axis=1)
        order = np.argsort(distances, kind="stable")
        np.testing.assert_array_equal(tree.nearest_neighbor(query), states[order[0]])
        for k in (1, 7, 400, 1000):
            got = tree.k_nearest_neighbors(query, k)
            np.testing.assert_array_equal(got, states[order[: min(k, 400)]])


# A direct model of the tree, grown by appends, with recursive searches: it pins the
# visiting order, so it decides which of several equally distant states comes first.
@dataclass
class ModelNode:
    state: tuple[float, ...]
    left: ModelNode | None = None
    right: ModelNode | None = None


def model_insert(root: ModelNode | None, state: tuple[float, ...]) -> ModelNode:
    if root is None:
        return ModelNode(state)
    node, depth = root, 0
    while True:
        axis = depth % len(state)
        side = "left" if node.state[axis] > state[axis] else "right"
        child = getattr(node, side)
        if child is None:
            setattr(node, side, ModelNode(state))
            return root
        node, depth = child, depth + 1


def model_k_nearest(root: ModelNode, query: tuple[float, ...], k: int) -> list[tuple]:
    best: list[tuple[float, tuple]] = []

    def offer(dist: float, state: tuple) -> None:
        if len(best) == k and not dist < best[-1][0]:
            return
        i = next((i for i, (d, _) in enumerate(best) if d > dist), len(best))
        best.insert(i, (dist, state))
        del best[k:]

    def bound() -> float:
        return best[-1][0] if len(best) == k else float("inf")

    def search(node: ModelNode, depth: int) -> None:
        offer(sum((a - b) ** 2 for a, b in zip(query, node.state)), node.state)
        axis = depth % len(query)
        near, far = (
            (node.left, node.right) if query[axis] < node.state[axis] else (node.right, node.left)
        )
        if near is not None:
            search(near, depth + 1)
            if far is not None and (query[axis] - node.state[axis]) ** 2 < bound():
                search(far, depth + 1)
        elif far is not None:
            search(far, depth + 1)

    search(root, 0)
    return [s for _, s in best]


def test_ties_resolve_in_visiting_order() -> None:
    rng = np.random.default_rng(7)
    # Small integer grids are full of equal coordinates and equal distances.
    states = rng.integers(0, 4, size=(150, 2)).astype(float)
    tree = KD_Tree(np.zeros((0, 2)))
    root = None
    for s in states:
        tree.append_state(s)
        root = model_insert(root, tuple(s))
    for query in rng.integers(-1, 5, size=(80, 2)).astype(float):
        q = tuple(query)
        for k in (1, 4, 25):
            expected = model_k_nearest(root, q, k)
            assert [tuple(r) for r in tree.k_nearest_neighbors(query, k)] == expected
        assert tuple(tree.nearest_neighbor(query)) == model_k_nearest(root, q, 1)[0]


# --- depth is not bounded by the stack ------------------------------------------------------


def test_sorted_appends_form_a_chain_that_every_walk_survives_on_a_small_stack() -> None:
    n = 50_000
    results: dict[str, object] = {}

    def work() -> None:
        tree = KD_Tree(np.zeros((0, 2)))
        for i in range(n):
            tree.append_state(np.array([i, i], dtype=float))
        results["count"] = tree.count_states()
        results["deepest"] = tree.at_depth(n - 1).tolist()
        results["below"] = tree.at_depth(n).shape
        results["nearest"] = tree.nearest_neighbor(np.array([n + 5.0, n + 5.0])).tolist()
        results["k"] = tree.k_nearest_neighbors(np.array([-1.0, -1.0]), 3).tolist()
        del tree  # releasing the chain must not recurse either
        results["done"] = True

    previous = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert results == {
        "count": n,
        "deepest": [[n - 1, n - 1]],
        "below": (0, 2),
        "nearest": [n - 1, n - 1],
        "k": [[0, 0], [1, 1], [2, 2]],
        "done": True,
    }


# --- long calls stop on Ctrl-C ----------------------------------------------------------------

# Run in a child process: a timer raises KeyboardInterrupt from its signal handler while the
# native call runs. The child prices the whole call in processor time (a tenth of the build,
# or the whole query run once to the end) and reports what the interrupted call spent.
INTERRUPT_SCRIPT = """
import numpy as np
from _tessaroid import KD_Tree

rng = np.random.default_rng(5)
report = {}
if sys.argv[1] == "build":
    states = rng.random((10_000_000, 2))
    work = lambda: KD_Tree(states)
    # A build takes a little more than linear time: ten times a tenth is less than the whole.
    report["asked"] = 10 * cpu_of(lambda: KD_Tree(states[:1_000_000]))
    delay = 0.3
else:
    n = 1_000_000
    states = rng.random((n, 2))
    tree = KD_Tree(states)
    query = np.array([0.5, 0.5])
    work = lambda: tree.k_nearest_neighbors(query, n)
    report["asked"] = cpu_of(work)
    # Well inside the work on an idle machine too: the whole query takes about 0.3 s there.
    delay = 0.03
report["stopped"], report["spent"] = interrupted(work, delay)
if sys.argv[1] == "query":
    # The tree is as it was: same size, same exact answers.
    report["count"] = tree.count_states()
    near = tree.k_nearest_neighbors(query, 3)
    order = np.argsort(((states - query) ** 2).sum(axis=1), kind="stable")[:3]
    report["intact"] = bool(np.array_equal(near, states[order]))
print(json.dumps(report))
"""


@pytest.mark.parametrize("call", ["build", "query"])
def test_long_calls_stop_early_on_a_signal(call: str) -> None:
    report = child_report(INTERRUPT_SCRIPT, call)
    assert_stopped_early(report)
    if call == "query":
        assert report["count"] == 1_000_000
        assert report["intact"]


# --- sizes that cannot be served are refused before any work -----------------------------------


# The sanitizer's allocator stops the process on a request it cannot serve instead of failing it.
NO_HUGE_ALLOCATIONS = pytest.mark.not_under_sanitizer("a failed huge allocation ends the process")


def test_a_huge_k_is_clamped_to_the_stored_states() -> None:
    tree = KD_Tree(DIAGONAL)
    got = tree.k_nearest_neighbors(np.array([0.2, 0.0]), 2**31 - 1)
    assert got.tolist() == [[0, 0], [1, 1], [2, 2], [3, 3]]


@pytest.mark.parametrize(
    ("shape", "error", "match"),
    [
        # Broadcast arrays are read in place, so only their sizes are at stake here.
        ((2**31, 2), ValueError, "too many states"),
        ((3, 2**31), ValueError, "too many states"),
        pytest.param(
            (2**30, 64),
            MemoryError,
            "not enough memory for 1073741824 states of 64 coordinates",
            marks=NO_HUGE_ALLOCATIONS,
        ),
        pytest.param(
            (2**31 - 1, 2**20), MemoryError, "not enough memory", marks=NO_HUGE_ALLOCATIONS
        ),
    ],
)
def test_trees_too_large_are_refused_at_once(shape, error, match) -> None:
    with pytest.raises(error, match=match):
        KD_Tree(np.broadcast_to(np.zeros(1), shape))
