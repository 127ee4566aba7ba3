"""The point robot on the configuration-space seam: validity against shapely, the nearest
index's tie rule, seeds, and every returned path checked against the world."""

from __future__ import annotations

import itertools

import numpy as np
import pytest
import shapely
from shapely.geometry import LineString
from shapely.geometry import Polygon as ShapelyPolygon
from test_plan import ROOM, assert_valid_path

import tessaroid
from tessaroid import World, _planning, plan

SQUARES = World(
    bounds=((0.0, 10.0), (0.0, 10.0)),
    obstacles=[
        [[2.0, 2.0], [4.0, 2.0], [4.0, 4.0], [2.0, 4.0]],
        [[6.0, 5.0], [8.0, 5.0], [7.0, 8.0]],
    ],
    start=(1.0, 1.0),
    goal=(9.0, 9.0),
)


def point_space(world: World) -> _planning.NativeSpace:
    (x0, x1), (y0, y1) = world.bounds
    return _planning.point_space(tessaroid.world_space(world, seed=0), (x0, x1), (y0, y1))


def test_point_states_follow_the_closed_obstacle_rule() -> None:
    space = point_space(SQUARES)
    blocked = shapely.unary_union([ShapelyPolygon(ring) for ring in SQUARES.obstacles])
    rng = np.random.default_rng(5)
    # Random points, and points exactly on faces and corners, which are not free.
    on_boundary = [(2.0, 3.0), (4.0, 2.0), (3.0, 4.0), (6.0, 5.0), (7.0, 5.0), (7.0, 8.0)]
    points = np.vstack([rng.uniform(0, 10, (400, 2)), np.array(on_boundary)])
    expected = [not blocked.intersects(shapely.Point(p)) for p in points]
    np.testing.assert_array_equal(space.valid_states(points), expected)
    assert not space.valid_states(np.array(on_boundary)).any()


def test_point_motions_agree_with_shapely() -> None:
    space = point_space(SQUARES)
    blocked = shapely.unary_union([ShapelyPolygon(ring) for ring in SQUARES.obstacles])
    rng = np.random.default_rng(6)
    starts = rng.uniform(0, 10, (300, 2))
    ends = rng.uniform(0, 10, (300, 2))
    # Grazing motions: along a face and through a corner touch the obstacle.
    starts = np.vstack([starts, [[0.0, 2.0], [1.0, 1.0], [4.5, 0.5]]])
    ends = np.vstack([ends, [[5.0, 2.0], [5.0, 5.0], [4.5, 9.5]]])
    free = space.valid_states(starts)
    starts, ends = starts[free], ends[free]
    expected = [not LineString([a, b]).intersects(blocked) for a, b in zip(starts, ends)]
    np.testing.assert_array_equal(space.valid_motions(starts, ends), expected)


def test_nearest_ties_go_to_the_lower_node_id() -> None:
    # A grid whose points are inserted in a shuffled order: many states lie at exactly the same
    # distance from the grid's centre, and the k-th place is shared.
    grid = np.array(list(itertools.product(range(-3, 4), repeat=2)), dtype=np.float64)
    order = np.random.default_rng(7).permutation(len(grid))
    roadmap = tessaroid.Roadmap(2)
    for state in grid[order]:
        roadmap.add_node(state, np.zeros((0, 2)), np.zeros(0))
    states = _planning.roadmap_parts(roadmap)["states"]
    space = _planning.point_space(
        tessaroid.PolygonSpace([], (-3.0, 3.0), (-3.0, 3.0)), (-3.0, 3.0), (-3.0, 3.0)
    )
    for query in ([0.0, 0.0], [0.5, 0.5], [0.5, 0.0], [3.0, 3.0]):
        squared = np.sum((states - np.array(query)) ** 2, axis=1)
        brute = sorted(range(len(states)), key=lambda i: (squared[i], i))
        for k in (1, 4, 5, 8, 9, 13, 49, 60):
            found = space.nearest_nodes(roadmap, np.array(query), k)
            np.testing.assert_array_equal(found, brute[:k])


def test_same_seed_same_roadmap_and_path() -> None:
    first = plan(SQUARES, nodes=300, seed=11)
    second = plan(SQUARES, nodes=300, seed=11)
    a = _planning.roadmap_parts(first.roadmap)
    b = _planning.roadmap_parts(second.roadmap)
    for key in a:
        np.testing.assert_array_equal(a[key], b[key])
    np.testing.assert_array_equal(first.path, second.path)
    assert first.status == "found" and first.nodes_expanded > 0


@pytest.mark.parametrize("world_name", ["maze", "bugtrap", "narrow-passage", "open-field"])
@pytest.mark.parametrize("simplify", [True, False])
def test_bundled_world_paths_are_collision_free(world_name: str, simplify: bool) -> None:
    world = tessaroid.load_world(world_name)
    result = plan(world, nodes=1500, seed=2, simplify=simplify)
    assert result.found, result.status
    assert_valid_path(result, world)
    assert result.length == pytest.approx(tessaroid.path_length(result.path))
    assert result.length <= tessaroid.path_length(result.roadmap_path) * (1 + 1e-12)
    assert result.path.shape[0] <= result.roadmap_path.shape[0]


def test_closed_room_spends_the_budget() -> None:
    closed = World(
        bounds=((0.0, 20.0), (0.0, 10.0)),
        obstacles=[[[9.0, 0.0], [11.0, 0.0], [11.0, 10.0], [9.0, 10.0]]],
        start=(2.0, 5.0),
        goal=(18.0, 5.0),
    )
    result = plan(closed, nodes=200, seed=0)
    assert not result.found and result.status == "budget_spent"
    assert result.path.shape == (0, 2)
    assert result.cost == result.length == float("inf")


def test_time_limit_stops_the_build() -> None:
    result = plan(ROOM, nodes=10**6, seed=1, time_limit=0.0)
    assert result.roadmap.n_states == 0
    assert result.status == "budget_spent" or result.found
    if result.found:  # only the straight motion could join the endpoints
        assert result.path.shape[0] == 2
        assert_valid_path(result, ROOM)
