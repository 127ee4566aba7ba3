"""The roadmap builder's neighbours, asked for a whole batch at once and shared among threads:
in open space every node is joined to exactly its k nearest earlier nodes (brute force, ties
by id), for any number of workers."""

from __future__ import annotations

from typing import Any

import numpy as np
import pytest

import tessaroid
from tessaroid import World, plan

OPEN = World(((0.0, 10.0), (0.0, 10.0)), [], start=(0.5, 0.5), goal=(9.5, 9.5))


def assert_joined_to_k_nearest_earlier(roadmap: Any, k: int) -> None:
    """Every node's edges to earlier nodes go to exactly its k nearest earlier nodes, by brute
    force: nearest first, the smaller id first among equals."""
    arrays = tessaroid.roadmap_arrays(roadmap)
    states = arrays.states
    earlier: dict[int, set[int]] = {i: set() for i in range(len(states))}
    for a, b in arrays.edges:
        earlier[int(max(a, b))].add(int(min(a, b)))
    for i in range(1, len(states)):
        squared = ((states[:i] - states[i]) ** 2).sum(axis=1)
        order = np.lexsort((np.arange(i), squared))
        assert earlier[i] == set(order[:k].tolist()), i


@pytest.mark.parametrize("workers", [1, 2, 3])
@pytest.mark.parametrize("k", [1, 7, 15])
def test_each_node_is_joined_to_its_k_nearest_earlier_nodes(workers: int, k: int) -> None:
    result = plan(OPEN, nodes=450, k=k, seed=11, workers=workers, simplify=False)
    assert_joined_to_k_nearest_earlier(result.roadmap, k)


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
