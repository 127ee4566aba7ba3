"""The whole pipeline among polygons: sample, connect, search, with no Python-side space."""

from __future__ import annotations

import numpy as np
import pytest

from _tessaroid import (
    Polygon,
    PolygonSpace,
    Roadmap,
    build_prm,
    dijkstra,
    inside_polygon,
    segment_intersects_polygon,
)

# A walled room (hollow boundary) with two solid blocks that leave a winding corridor.
BOUNDARY = [[0.0, 0.0], [0.0, 10.0], [10.0, 10.0], [10.0, 0.0]]  # clockwise: hollow
BLOCKS = [
    [[2.0, 0.0], [4.0, 0.0], [4.0, 7.0], [2.0, 7.0]],
    [[6.0, 3.0], [8.0, 3.0], [8.0, 10.0], [6.0, 10.0]],
]


@pytest.fixture(scope="module")
def world() -> tuple[PolygonSpace, list[Polygon]]:
    polygons = [Polygon(np.array(BOUNDARY))] + [Polygon(np.array(b)) for b in BLOCKS]
    assert polygons[0].is_hollow and all(p.is_solid for p in polygons[1:])
    return PolygonSpace(polygons, (-1.0, 11.0), (-1.0, 11.0)), polygons


@pytest.fixture(scope="module")
def roadmap(world) -> Roadmap:
    space, _ = world
    return build_prm(3000, 50, 10, space)


def occupied(point: np.ndarray, polygons: list[Polygon]) -> bool:
    return any(inside_polygon(point, p) for p in polygons)


def test_every_roadmap_state_is_free_and_every_edge_is_clear(world, roadmap) -> None:
    _, polygons = world
    assert roadmap.state_size == 2
    for node in roadmap.nodes:
        assert not occupied(node.state, polygons)
        for neighbor, cost in zip(node.neighbors, node.costs, strict=True):
            assert all(segment_intersects_polygon((node.state, neighbor), p) == 0 for p in polygons)
            assert cost == pytest.approx(float(np.sum((node.state - neighbor) ** 2)))


def test_dijkstra_threads_the_corridor(world, roadmap) -> None:
    space, polygons = world
    states = roadmap.states
    # The free states nearest the lower-left and the upper-right corners of the room.
    start = roadmap.state_nearest(np.array([0.5, 9.5]))
    goal = roadmap.state_nearest(np.array([9.5, 0.5]))
    assert start.tolist() != goal.tolist()
    path = dijkstra(roadmap, start, goal)
    assert path.shape[0] >= 3 and path.shape[1] == 2
    np.testing.assert_array_equal(path[0], start)
    np.testing.assert_array_equal(path[-1], goal)
    stored = {tuple(s) for s in states}
    for a, b in zip(path, path[1:]):
        assert space.valid_transition(a, b)
        assert tuple(a) in stored and tuple(b) in stored
    assert not any(occupied(p, polygons) for p in path)
    # The corridor forces the path over the top of the first block and under the second.
    assert path[:, 1].max() > 7.0 and path[:, 1].min() < 3.0


def test_a_python_subclass_cannot_change_what_the_builder_runs(world) -> None:
    _, polygons = world

    class Permissive(PolygonSpace):
        def valid_transition(self, a, b) -> bool:
            return True

    space = Permissive(polygons, (-1.0, 11.0), (-1.0, 11.0))
    assert space.valid_transition(np.array([1.0, 1.0]), np.array([9.0, 1.0]))
    built = build_prm(500, 20, 5, space)
    for node in built.nodes:
        for neighbor in node.neighbors:
            assert all(segment_intersects_polygon((node.state, neighbor), p) == 0 for p in polygons)
