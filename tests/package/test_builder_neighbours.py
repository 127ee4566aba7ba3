"""The roadmap builder's neighbours, asked for a whole batch at once and shared among threads:
in open space every node is joined to exactly its k nearest earlier nodes (brute force, ties
by id), for any number of workers."""

from __future__ import annotations

from typing import Any

import numpy as np
import pytest
import shapely
from test_plan import assert_valid_path, blocked_by
from test_planners import parts_equal

import tessaroid
from tessaroid import World, plan

OPEN = World(((0.0, 10.0), (0.0, 10.0)), [], start=(0.5, 0.5), goal=(9.5, 9.5))


def assert_joined_to_k_nearest_earlier(roadmap: Any, k: int, first: int = 1) -> None:
    """Every node from id `first` on has its edges to earlier nodes go to exactly its k nearest
    earlier nodes, by brute force: nearest first, the smaller id first among equals."""
    arrays = tessaroid.roadmap_arrays(roadmap)
    states = arrays.states
    earlier: dict[int, set[int]] = {i: set() for i in range(len(states))}
    for a, b in arrays.edges:
        earlier[int(max(a, b))].add(int(min(a, b)))
    for i in range(max(first, 1), len(states)):
        squared = ((states[:i] - states[i]) ** 2).sum(axis=1)
        order = np.lexsort((np.arange(i), squared))
        assert earlier[i] == set(order[:k].tolist()), i


@pytest.mark.parametrize("workers", [1, 2, 3])
@pytest.mark.parametrize("k", [1, 7, 15])
def test_each_node_is_joined_to_its_k_nearest_earlier_nodes(workers: int, k: int) -> None:
    result = plan(OPEN, nodes=450, k=k, seed=11, workers=workers, simplify=False)
    assert_joined_to_k_nearest_earlier(result.roadmap, k)


@pytest.mark.parametrize("k", [1, 4, 9, 40])
# A roadmap of tens of nodes is searched node by node; one of hundreds, ring by ring of the
# planar grid's cells.
@pytest.mark.parametrize(("side", "nodes"), [(5, 80), (16, 400)])
def test_draws_at_equal_distances_and_on_the_bounds_join_their_k_nearest(
    k: int, side: int, nodes: int
) -> None:
    # Nodes drawn at the points of a lattice (a deviation far below the rounding of the points
    # leaves them exact) and at the centres of the lattice's squares, some on the square's
    # upper sides: a centre is as far from four lattice points as from one, so the k-th place
    # is shared again and again.
    from tessaroid import _planning

    extent = 2.0 * side
    odd = [2.0 * i + 1.0 for i in range(side)]
    even = [2.0 * i + 2.0 for i in range(side)]
    lattice = [(x, y) for x in odd for y in odd]
    centres = [(x, y) for x in even for y in even]
    corners = np.array(lattice + centres)
    world = World(((0.0, extent), (0.0, extent)), [])
    space = _planning.point_space(world._native_space(), (0.0, extent), (0.0, extent))
    outcome = _planning.solve(space, np.array([0.5, 0.5]), np.array([extent - 0.5] * 2),
                              nodes=nodes, k=k, seed=2, simplify=False, sampler="corners",
                              corners=corners, corner_deviation=1e-300, batch_size=7)  # fmt: skip
    states = tessaroid.roadmap_arrays(outcome["roadmap"]).states
    drawn_at = (states[:, None, :] == corners[None, :, :]).all(axis=2).any(axis=0)
    assert drawn_at[: len(lattice)].sum() >= min(20, nodes // 4)
    assert drawn_at[len(lattice) :].sum() >= min(20, nodes // 4)
    assert len(states) >= 0.9 * nodes
    assert_joined_to_k_nearest_earlier(outcome["roadmap"], k)


@pytest.mark.parametrize("workers", [1, 2, 3])
def test_batches_large_enough_to_share_among_threads_join_the_same_neighbours(
    workers: int,
) -> None:
    from tessaroid import _planning

    grid_world = World.from_grid(["." * 20] * 20, name="open")
    assert grid_world.grid is not None
    space = _planning.raster_point_space(grid_world.grid.raster)
    k = 9
    outcome = _planning.solve(
        space,
        np.array([0.5, 0.5]),
        np.array([19.5, 19.5]),
        nodes=2400,
        batch_size=1200,
        k=k,
        seed=5,
        simplify=False,
        workers=workers,
    )
    assert_joined_to_k_nearest_earlier(outcome["roadmap"], k)


def earlier_edges(roadmap: Any) -> tuple[np.ndarray, dict[int, set[int]]]:
    arrays = tessaroid.roadmap_arrays(roadmap)
    earlier: dict[int, set[int]] = {i: set() for i in range(len(arrays.states))}
    for a, b in arrays.edges:
        earlier[int(max(a, b))].add(int(min(a, b)))
    return arrays.states, earlier


def test_thousands_of_nodes_shared_among_threads_join_their_free_k_nearest_earlier_nodes() -> None:
    """Builds of several groups of draws: the same roadmap for any number of workers, and each
    node joined to exactly those of its k nearest earlier nodes (brute force, ties by id) that
    shapely sees a free segment to."""
    world = tessaroid.load_world("narrow-passage")
    k = 10
    results = [
        plan(world, nodes=5000, k=k, seed=21, workers=workers, simplify=False)
        for workers in (1, 2, 3)
    ]
    for other in results[1:]:
        assert parts_equal(results[0].roadmap, other.roadmap)
    states, earlier = earlier_edges(results[0].roadmap)
    assert len(states) == 5000
    blocked = blocked_by(world)
    shapely.prepare(blocked)
    owners, candidates, lines = [], [], []
    for i in range(1, len(states)):
        squared = ((states[:i] - states[i]) ** 2).sum(axis=1)
        for j in np.lexsort((np.arange(i), squared))[:k]:
            owners.append(i)
            candidates.append(int(j))
            lines.append([states[i], states[j]])
    free = ~shapely.intersects(blocked, shapely.linestrings(np.array(lines)))
    expected: dict[int, set[int]] = {i: set() for i in range(len(states))}
    for i, j, ok in zip(owners, candidates, free, strict=True):
        if ok:
            expected[i].add(j)
    assert earlier == expected
    assert_valid_path(results[0], world)


def test_grid_corners_shared_among_threads_give_the_same_roadmap_of_free_edges() -> None:
    """Corner draws on a grid sit at equal distances from many others, so the tie rule decides
    neighbours all the time: the roadmaps of 1 to 3 workers agree bit for bit over several
    groups of draws, and shapely finds every edge clear of the blocked cells."""
    rng = np.random.default_rng(4)
    cells = np.where(rng.random((40, 40)) < 0.25, "@", ".")
    cells[[0, 0, -1, -1], [0, -1, 0, -1]] = "."
    rows = ["".join(row) for row in cells]
    world = World.from_grid(rows, name="scattered")
    results = [
        plan(world, (0.5, 0.5), (39.5, 39.5), nodes=4500, k=12, seed=2, sampler="corners",
             workers=workers, simplify=False)
        for workers in (1, 2, 3)
    ]  # fmt: skip
    for other in results[1:]:
        assert parts_equal(results[0].roadmap, other.roadmap)
    arrays = tessaroid.roadmap_arrays(results[0].roadmap)
    assert len(arrays.states) == 4500
    assert len(arrays.edges) > len(arrays.states)
    blocked = blocked_by(world)
    shapely.prepare(blocked)
    lines = shapely.linestrings(arrays.states[np.asarray(arrays.edges)])
    assert not shapely.intersects(blocked, lines).any()


def test_roadmaps_built_by_several_workers_answer_nearest_queries_alike() -> None:
    """The roadmap's own nearest queries after builds whose states were stored beside the edge
    lists by another thread: on grid corners, where many states tie, the answers and their
    order are those of the roadmap built on one thread, at the brute-force distances."""
    cells = np.array(
        [["@" if (3 * r + 5 * c) % 11 == 0 else "." for c in range(30)] for r in range(30)]
    )
    for r in (0, 1, -2, -1):
        cells[r, [0, 1, -2, -1]] = "."
    rows = ["".join(row) for row in cells]
    world = World.from_grid(rows, name="dotted")
    roadmaps = [
        plan(world, (1.5, 1.5), (28.5, 28.5), nodes=3000, k=10, seed=5, sampler="corners",
             workers=workers, simplify=False).roadmap
        for workers in (1, 2)
    ]  # fmt: skip
    states = tessaroid.roadmap_arrays(roadmaps[0]).states
    rng = np.random.default_rng(8)
    queries = np.vstack([rng.integers(0, 31, size=(40, 2)), rng.uniform(0, 30, size=(20, 2))])
    for query in queries.astype(float):
        one, two = (roadmap.k_states_nearest(query, 12) for roadmap in roadmaps)
        assert np.array_equal(one, two)
        squared = np.sort(((states - query) ** 2).sum(axis=1))[:12]
        assert np.array_equal(((one - query) ** 2).sum(axis=1), squared)
