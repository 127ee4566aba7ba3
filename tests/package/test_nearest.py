"""Batched nearest queries: brute force, tie order, threads, and changes from other threads."""

from __future__ import annotations

import threading
import time

import numpy as np
import pytest

import tessaroid
from tessaroid import KD_Tree, Roadmap, nearest


def brute_force(states: np.ndarray, queries: np.ndarray, k: int) -> np.ndarray:
    """Squared distances of the k nearest, by scanning every state."""
    squared = ((queries[:, None, :] - states[None, :, :]) ** 2).sum(axis=2)
    return np.sort(squared, axis=1)[:, :k]


@pytest.mark.parametrize("dimension", [1, 2, 3, 5])
@pytest.mark.parametrize("k", [1, 4, 30])
@pytest.mark.parametrize("workers", [1, 2, -1])
def test_kd_tree_batches_match_brute_force(dimension: int, k: int, workers: int) -> None:
    rng = np.random.default_rng(dimension * 100 + k)
    states = rng.random((500, dimension))
    queries = rng.random((300, dimension)) * 1.2 - 0.1
    tree = KD_Tree(states)
    result = nearest(tree, queries, k, workers=workers)
    np.testing.assert_allclose(result.squared_distances, brute_force(states, queries, k))
    # Indices are rows of the matrix the tree was built from.
    np.testing.assert_array_equal(result.states, states[result.indices])
    np.testing.assert_allclose(
        ((result.states - queries[:, None, :]) ** 2).sum(axis=2), result.squared_distances
    )


def test_batched_ties_come_in_the_single_query_order() -> None:
    # An integer grid with duplicates: many states at equal distances from integer queries.
    rng = np.random.default_rng(7)
    states = rng.integers(0, 6, size=(400, 2)).astype(float)
    tree = KD_Tree(states)
    for extra in rng.integers(0, 6, size=(50, 2)).astype(float):
        tree.append_state(extra)
    queries = rng.integers(-1, 7, size=(200, 2)).astype(float)
    result = nearest(tree, queries, 12, workers=2)
    for query, answer in zip(queries, result.states):
        np.testing.assert_array_equal(answer, tree.k_nearest_neighbors(query, 12))


def test_more_neighbours_than_states_are_padded() -> None:
    tree = KD_Tree(np.array([[0.0, 0.0], [1.0, 0.0]]))
    result = nearest(tree, [0.2, 0.0], 4)
    np.testing.assert_array_equal(result.indices, [[0, 1, -1, -1]])
    assert np.isinf(result.squared_distances[0, 2:]).all()
    assert np.isnan(result.states[0, 2:]).all()


def test_roadmap_batches_use_node_ids_and_match_single_queries() -> None:
    roadmap = tessaroid.plan(tessaroid.load_world("open-field"), nodes=1500, seed=4).roadmap
    queries = np.random.default_rng(1).random((400, 2)) * 100
    result = nearest(roadmap, queries, 6, workers=2)
    arrays = tessaroid.roadmap_arrays(roadmap)
    np.testing.assert_array_equal(result.states, arrays.states[result.indices])
    for query, answer in zip(queries, result.states):
        np.testing.assert_array_equal(answer, roadmap.k_states_nearest(query, 6))


@pytest.mark.parametrize(
    ("queries", "k", "workers", "error", "message"),
    [
        (np.zeros((3, 3)), 1, 1, tessaroid.BadStateSizeException, "same size"),
        (np.zeros((3, 2)), 0, 1, ValueError, "k must be at least 1"),
        (np.zeros((3, 2)), 1, 0, ValueError, "workers"),
        (np.full((3, 2), np.nan), 1, 1, ValueError, "NaN"),
        (np.zeros((2, 2, 2)), 1, 1, ValueError, "2-D"),
    ],
)
def test_refusals(queries: np.ndarray, k: int, workers: int, error: type, message: str) -> None:
    tree = KD_Tree(np.zeros((4, 2)))
    with pytest.raises(error, match=message):
        nearest(tree, queries, k, workers=workers)


def test_empty_index_is_refused() -> None:
    with pytest.raises(tessaroid.EmptyTreeException):
        nearest(Roadmap(2), np.zeros((1, 2)))


@pytest.mark.parametrize("kind", ["tree", "roadmap"])
def test_change_from_another_thread_is_refused_not_torn(kind: str) -> None:
    rng = np.random.default_rng(3)
    states = rng.random((20000, 2))
    if kind == "tree":
        index: KD_Tree | Roadmap = KD_Tree(states)

        def change() -> None:
            index.append_state(np.array([100.0, 100.0]))  # type: ignore[union-attr]
    else:
        index = Roadmap(2)
        for state in states:
            index.add_node(state, np.zeros((0, 2)), np.zeros(0))

        def change() -> None:
            index.add_node(np.array([100.0, 100.0]), np.zeros((0, 2)), np.zeros(0))  # type: ignore[union-attr]

    queries = rng.random((400000, 2))
    expected = nearest(index, queries[:2000], 8)
    results: list[tessaroid.Nearest] = []
    worker = threading.Thread(target=lambda: results.append(nearest(index, queries, 8, workers=2)))
    refusals = 0
    worker.start()
    # Changes far from every query are attempted until the batch ends: refused while it runs,
    # let through before it starts or after it ends, and never seen by its answers.
    while worker.is_alive():
        try:
            change()
        except RuntimeError as error:
            assert "being read by another thread" in str(error)
            refusals += 1
        time.sleep(0.001)
    worker.join()
    assert refusals > 0
    # The batch saw the index as it was: its answers equal those of a quiet call.
    np.testing.assert_array_equal(results[0].states[:2000], expected.states)
