"""kd-tree from the package module: batched queries, the reader guard, parts and their restore."""

from __future__ import annotations

import threading

import numpy as np
import pytest
from scipy.spatial import cKDTree
from strategies import assert_stopped_early, child_report

from tessaroid import BadStateSizeException, EmptyTreeException, KD_Tree, _planning


def grown_tree(states: np.ndarray, built: int) -> KD_Tree:
    """A tree built from the first `built` rows, the others appended one by one."""
    tree = KD_Tree(states[:built])
    for state in states[built:]:
        tree.append_state(state)
    return tree


def levels(tree: KD_Tree) -> list[bytes]:
    out = []
    depth = 0
    while (level := tree.at_depth(depth)).shape[0]:
        out.append(level.tobytes())
        depth += 1
    return out


# --- batched queries against independent answers --------------------------------------------


@pytest.mark.parametrize("dimension", [1, 2, 3, 5])
@pytest.mark.parametrize("built", [600, 250, 0])
@pytest.mark.parametrize("workers", [1, 2, -1])
def test_batch_matches_brute_force_and_scipy(dimension: int, built: int, workers: int) -> None:
    rng = np.random.default_rng(100 * dimension + built)
    states = rng.uniform(-10, 10, size=(600, dimension))
    tree = grown_tree(states, built)
    queries = rng.uniform(-12, 12, size=(300, dimension))
    reference = cKDTree(states)
    for k in (1, 7, 64, 65, 200):
        ids, distances = _planning.query(tree, queries, k, workers=workers)
        assert ids.shape == distances.shape == (300, k)
        assert ids.dtype == np.int64 and distances.dtype == np.float64
        # Continuous data has no ties: the nearest ids are exactly the brute-force ones.
        all_distances = ((queries[:, None, :] - states[None, :, :]) ** 2).sum(axis=2)
        expected = np.argsort(all_distances, axis=1, kind="stable")[:, :k]
        np.testing.assert_array_equal(ids, expected)
        np.testing.assert_allclose(
            distances, np.take_along_axis(all_distances, expected, axis=1), rtol=1e-12
        )
        scipy_distances, scipy_ids = reference.query(queries, k)
        np.testing.assert_array_equal(ids, np.asarray(scipy_ids).reshape(300, k))
        np.testing.assert_allclose(
            np.sqrt(distances), np.asarray(scipy_distances).reshape(300, k), rtol=1e-12
        )


def model_k_nearest_ids(parts: dict, query: np.ndarray, k: int) -> list[int]:
    """A direct, recursive search over the exported structure: node, near side, far side."""
    states, left, right = parts["states"], parts["left"], parts["right"]
    best: list[tuple[float, int]] = []

    def bound() -> float:
        return best[-1][0] if len(best) == k else float("inf")

    def search(node: int, depth: int) -> None:
        distance = float(sum((a - b) ** 2 for a, b in zip(query, states[node])))
        if len(best) < k or distance < bound():
            i = next((i for i, (d, _) in enumerate(best) if d > distance), len(best))
            best.insert(i, (distance, node))
            del best[k:]
        axis = depth % len(query)
        split = states[node][axis]
        near, far = (left[node], right[node]) if query[axis] < split else (right[node], left[node])
        if near >= 0:
            search(near, depth + 1)
            if far >= 0 and (query[axis] - split) ** 2 < bound():
                search(far, depth + 1)
        elif far >= 0:
            search(far, depth + 1)

    search(parts["root"], 0)
    return [node for _, node in best]


def test_batched_ties_follow_the_single_query_order() -> None:
    # Small integer grids are full of duplicates and equal distances: the batch must list tied
    # states in the order the single query meets them, which pins even which of two identical
    # states comes first.
    rng = np.random.default_rng(11)
    states = rng.integers(0, 5, size=(500, 2)).astype(float)
    for built in (500, 300, 0):
        tree = grown_tree(states, built)
        parts = _planning.kd_tree_parts(tree)
        queries = rng.integers(-1, 6, size=(40, 2)).astype(float)
        queries[20:] += 0.5
        for k in (1, 3, 30, 65, 300):
            ids, distances = _planning.query(tree, queries, k)
            shared = _planning.query(tree, queries, k, workers=2)
            np.testing.assert_array_equal(shared[0], ids)
            np.testing.assert_array_equal(shared[1], distances)
            for query, row, row_distances in zip(queries, ids, distances):
                assert row.tolist() == model_k_nearest_ids(parts, query, k)
                single = tree.k_nearest_neighbors(query, k)
                np.testing.assert_array_equal(states[row], single)
                np.testing.assert_array_equal(row_distances, ((single - query) ** 2).sum(axis=1))
                if k == 1:
                    np.testing.assert_array_equal(states[row[0]], tree.nearest_neighbor(query))


def test_more_neighbours_than_states_leave_marked_columns() -> None:
    states = np.array([[0.0, 0.0], [3.0, 4.0], [1.0, 0.0]])
    tree = KD_Tree(states)
    ids, distances = _planning.query(tree, np.array([[0.0, 0.0], [3.0, 3.0]]), 5)
    assert ids.tolist() == [[0, 2, 1, -1, -1], [1, 2, 0, -1, -1]]
    assert distances.tolist() == [[0, 1, 25, np.inf, np.inf], [1, 13, 18, np.inf, np.inf]]


def test_appended_states_have_ids_after_the_built_rows() -> None:
    tree = KD_Tree(np.array([[0.0], [10.0]]))
    tree.append_state(np.array([5.0]))
    tree.append_state(np.array([7.0]))
    ids, _ = _planning.query(tree, np.array([[6.9], [4.0], [-1.0]]), 1)
    assert ids[:, 0].tolist() == [3, 2, 0]


def test_an_empty_batch_gives_empty_answers() -> None:
    tree = KD_Tree(np.ones((4, 3)))
    ids, distances = _planning.query(tree, np.zeros((0, 3)), 2)
    assert ids.shape == distances.shape == (0, 2)


@pytest.mark.parametrize(
    ("tree_rows", "queries", "kwargs", "error", "match"),
    [
        (np.zeros((0, 2)), np.zeros((1, 2)), {}, EmptyTreeException, None),
        (np.ones((3, 2)), np.zeros((1, 3)), {}, BadStateSizeException, None),
        (np.ones((3, 2)), np.array([[0.0, np.nan]]), {}, ValueError, "NaN"),
        (np.ones((3, 2)), np.zeros((1, 2)), {"k": 0}, ValueError, "k must be at least 1"),
        (np.ones((3, 2)), np.zeros((1, 2)), {"workers": 0}, ValueError, "workers"),
        (np.ones((3, 2)), np.zeros((1, 2)), {"workers": -2}, ValueError, "workers"),
        (np.ones((3, 2)), np.zeros(2), {}, ValueError, "2-D"),
    ],
)
def test_batch_refusals(tree_rows, queries, kwargs, error, match) -> None:
    tree = KD_Tree(tree_rows)
    with pytest.raises(error, match=match):
        _planning.query(tree, queries, **kwargs)


def test_answers_that_cannot_fit_are_refused_before_any_work() -> None:
    tree = KD_Tree(np.ones((3, 2)))
    wide = np.broadcast_to(np.zeros(2), (2**40, 2))
    with pytest.raises(ValueError, match="more answers than memory can hold"):
        _planning.query(tree, wide, 2**31 - 1)
    # A k far beyond the three stored states would make rows of placeholders: 32 TiB here.
    with pytest.raises(MemoryError, match="more than this machine has"):
        _planning.query(tree, np.zeros((1000, 2)), 2**31 - 1)
    assert tree.count_states() == 3


# --- the reader guard ---------------------------------------------------------------------------


def test_appends_are_refused_while_a_batch_reads_the_tree() -> None:
    rng = np.random.default_rng(21)
    states = rng.random((20_000, 2))
    tree = KD_Tree(states)
    queries = rng.random((200_000, 2))
    refused: list[str] = []
    accepted = 0
    for _ in range(5):  # a busy machine might let a whole batch pass between two tries
        results: dict[str, object] = {}
        reader = threading.Thread(
            target=lambda results=results: results.update(answer=_planning.query(tree, queries, 8))
        )
        reader.start()
        while reader.is_alive():
            try:
                tree.append_state(np.array([2.0, 2.0]))
                accepted += 1
            except RuntimeError as error:
                refused.append(str(error))
        reader.join()
        assert "answer" in results
        if refused:
            break
    assert refused
    assert set(refused) == {"append_state: the tree is being read by another thread"}
    # Refused appends changed nothing; once the batch is over, appends work again.
    assert tree.count_states() == 20_000 + accepted
    tree.append_state(np.array([2.0, 2.0]))
    assert tree.count_states() == 20_000 + accepted + 1


# --- Ctrl-C ------------------------------------------------------------------------------------

# The child prices the whole batch in processor time by answering a tenth of it first.
BATCH_INTERRUPT_SCRIPT = """
import numpy as np
from tessaroid import KD_Tree, _planning

rng = np.random.default_rng(8)
tree = KD_Tree(rng.random((200_000, 2)))
queries = rng.random((3_000_000, 2))
report = {}
report["asked"] = 10 * cpu_of(lambda: _planning.query(tree, queries[:300_000], 16, workers=2))
work = lambda: _planning.query(tree, queries, 16, workers=2)
report["stopped"], report["spent"] = interrupted(work, 0.3)
tree.append_state(np.array([0.5, 0.5]))
report["count"] = tree.count_states()
print(json.dumps(report))
"""


def test_a_batch_stops_early_on_a_signal_and_releases_the_tree() -> None:
    report = child_report(BATCH_INTERRUPT_SCRIPT)
    assert_stopped_early(report)
    # The tree takes appends again: the interrupted batch let go of it.
    assert report["count"] == 200_001


# --- parts and their restore -----------------------------------------------------------------


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(
            lambda rng: grown_tree(rng.integers(0, 4, size=(300, 2)).astype(float), 300),
            id="built-with-ties",
        ),
        pytest.param(
            lambda rng: grown_tree(rng.integers(0, 4, size=(300, 3)).astype(float), 120),
            id="built-then-appended",
        ),
        pytest.param(lambda rng: grown_tree(rng.random((200, 4)), 0), id="appended"),
        pytest.param(lambda rng: grown_tree(np.arange(400.0).reshape(200, 2), 0), id="chain"),
        pytest.param(lambda rng: KD_Tree(np.array([[1.5]])), id="single"),
    ],
)
def test_restored_trees_have_the_same_shape_and_answers(make) -> None:
    rng = np.random.default_rng(31)
    tree = make(rng)
    parts = _planning.kd_tree_parts(tree)
    n, d = parts["states"].shape
    assert parts["state_size"] == d and n == tree.count_states()
    assert parts["left"].dtype == parts["right"].dtype == np.int32
    again = _planning.kd_tree_from_parts(**parts)
    assert levels(again) == levels(tree)
    queries = rng.integers(-1, 5, size=(40, d)).astype(float)
    for k in (1, 5, 100):
        mine, theirs = _planning.query(tree, queries, k), _planning.query(again, queries, k)
        np.testing.assert_array_equal(mine[0], theirs[0])
        np.testing.assert_array_equal(mine[1], theirs[1])
    # Both grow alike afterwards.
    for state in rng.integers(0, 4, size=(20, d)).astype(float):
        tree.append_state(state)
        again.append_state(state)
    assert levels(again) == levels(tree)


def test_parts_list_states_by_id_with_child_ids() -> None:
    # Rows (0, 0), (1, 1), (2, 2), (3, 3): root (2, 2), its children (1, 1) and (3, 3), and
    # (0, 0) below (1, 1).
    tree = KD_Tree(np.array([[0.0, 0.0], [1.0, 1.0], [2.0, 2.0], [3.0, 3.0]]))
    tree.append_state(np.array([2.5, 0.0]))
    parts = _planning.kd_tree_parts(tree)
    assert parts["states"].tolist() == [[0, 0], [1, 1], [2, 2], [3, 3], [2.5, 0]]
    assert parts["root"] == 2
    assert parts["left"].tolist() == [-1, 0, 1, 4, -1]
    assert parts["right"].tolist() == [-1, -1, 3, -1, -1]


def test_an_empty_tree_round_trips() -> None:
    parts = _planning.kd_tree_parts(KD_Tree(np.zeros((0, 4))))
    assert parts["root"] == -1 and parts["states"].shape[0] == 0
    again = _planning.kd_tree_from_parts(**parts)
    assert again.count_states() == 0
    again.append_state(np.array([1.0, 2.0]))
    assert again.count_states() == 1


def good_parts() -> dict:
    # Root 2 = (2, 2); left 1 = (1, 1) with left 0 = (0, 0); right 3 = (3, 3).
    return {
        "state_size": 2,
        "states": np.array([[0.0, 0.0], [1.0, 1.0], [2.0, 2.0], [3.0, 3.0]]),
        "left": np.array([-1, 0, 1, -1], dtype=np.int32),
        "right": np.array([-1, -1, 3, -1], dtype=np.int32),
        "root": 2,
    }


def damaged(**changes) -> dict:
    parts = good_parts()
    for key, value in changes.items():
        if isinstance(value, tuple):  # (index, new value) into an array part
            array = parts[key].copy()
            array[value[0]] = value[1]
            parts[key] = array
        else:
            parts[key] = value
    return parts


@pytest.mark.parametrize(
    ("parts", "match"),
    [
        pytest.param(damaged(state_size=3), "columns but state_size", id="state-size"),
        pytest.param(
            damaged(left=np.array([-1, 0, 1], dtype=np.int32)), "one entry per", id="short-children"
        ),
        pytest.param(damaged(root=4), "root 4 is not a node id", id="root-out-of-range"),
        pytest.param(damaged(root=-1), "root -1 is not a node id", id="no-root"),
        pytest.param(damaged(right=(1, 4)), "not a node id", id="child-out-of-range"),
        pytest.param(damaged(right=(1, -2)), "not a node id", id="negative-child"),
        pytest.param(damaged(left=(0, 2)), "reached more than once", id="cycle"),
        pytest.param(damaged(right=(0, 0)), "reached more than once", id="self-loop"),
        pytest.param(damaged(left=(3, 0)), "reached more than once", id="shared-child"),
        pytest.param(damaged(right=(2, -1)), "node 3 is not reachable", id="unreachable"),
        pytest.param(damaged(states=(3, [1.5, 3.0])), "wrong side", id="right-below-split"),
        pytest.param(damaged(states=(0, [0.0, 1.5])), "wrong side", id="below-grandparent"),
        pytest.param(damaged(states=(0, [2.5, 0.0])), "wrong side", id="beyond-root-split"),
        pytest.param(damaged(states=(1, [np.nan, 1.0])), "NaN or infinity", id="nan"),
        pytest.param(damaged(states=(1, [np.inf, 1.0])), "NaN or infinity", id="infinity"),
        pytest.param(damaged(left=np.array([-1, 0, 2**40, -1])), "is not a node id", id="wide-id"),
        pytest.param(damaged(left=np.array([-1.0, 0.0, 1.0, -1.0])), "integers", id="float-ids"),
        pytest.param(damaged(states=np.zeros(8)), "2-D array of floats", id="flat-states"),
        pytest.param(
            {
                **damaged(),
                "states": np.zeros((0, 2)),
                "left": np.zeros(0, dtype=np.int32),
                "right": np.zeros(0, dtype=np.int32),
            },
            "an empty tree has no root",
            id="empty-with-root",
        ),
    ],
)
def test_damaged_parts_are_refused(parts: dict, match: str) -> None:
    with pytest.raises(ValueError, match=match):
        _planning.kd_tree_from_parts(**parts)


def test_equal_coordinates_may_lie_on_either_side() -> None:
    # A built tree puts states equal to the split on either side; restore accepts both.
    parts = damaged(states=(1, [2.0, 1.0]), right=(1, -1))
    parts["states"][3] = [2.0, 3.0]
    tree = _planning.kd_tree_from_parts(**parts)
    assert tree.count_states() == 4
