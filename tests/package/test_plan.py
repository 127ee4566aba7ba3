"""Planning from any start to any goal: validity, no path, refusals, reuse, seeds."""

from __future__ import annotations

import numpy as np
import pytest
import shapely
from shapely.geometry import LineString
from shapely.geometry import Polygon as ShapelyPolygon

import tessaroid
from tessaroid import Plan, World, WorldError, plan

# A room whose wall has one door, so the two halves connect only through it.
ROOM = World(
    bounds=((0.0, 20.0), (0.0, 10.0)),
    obstacles=[
        [[9.0, 0.0], [11.0, 0.0], [11.0, 4.0], [9.0, 4.0]],
        [[9.0, 6.0], [11.0, 6.0], [11.0, 10.0], [9.0, 10.0]],
    ],
    start=(2.0, 5.0),
    goal=(18.0, 5.0),
    name="door",
)
# The same room with the door closed.
CLOSED = World(
    bounds=((0.0, 20.0), (0.0, 10.0)),
    obstacles=[[[9.0, 0.0], [11.0, 0.0], [11.0, 10.0], [9.0, 10.0]]],
    start=(2.0, 5.0),
    goal=(18.0, 5.0),
)


def blocked_by(world: World) -> shapely.Geometry:
    """The occupied region of ``world``, as shapely sees it (closed sets)."""
    (x0, x1), (y0, y1) = world.bounds
    region = shapely.unary_union([ShapelyPolygon(ring) for ring in world.obstacles])
    if world.boundary is not None:
        box = shapely.box(x0 - 1, y0 - 1, x1 + 1, y1 + 1)
        region = region.union(box.difference(ShapelyPolygon(world.boundary)))
    return region


def assert_valid_path(result: Plan, world: World) -> None:
    blocked = blocked_by(world)
    path = result.path
    assert path.shape[1] == 2
    np.testing.assert_array_equal(path[0], result.start)
    np.testing.assert_array_equal(path[-1], result.goal)
    for a, b in zip(path[:-1], path[1:]):
        segment = LineString([a, b]) if not np.array_equal(a, b) else shapely.Point(a)
        assert not segment.intersects(blocked), (a, b)


@pytest.mark.parametrize("simplify", [True, False])
def test_path_is_valid_and_goes_through_the_door(simplify: bool) -> None:
    result = plan(ROOM, nodes=600, seed=1, simplify=simplify)
    assert result.found
    assert_valid_path(result, ROOM)
    assert result.length == pytest.approx(tessaroid.path_length(result.path))
    # Both roadmap and shortened paths cross x = 10 within the door.
    crossing = [
        a + (b - a) * (10 - a[0]) / (b[0] - a[0])
        for a, b in zip(result.path[:-1], result.path[1:])
        if (a[0] - 10) * (b[0] - 10) < 0
    ]
    assert crossing and all(4 < point[1] < 6 for point in crossing)


def test_shortened_path_is_near_the_straight_line_through_the_door() -> None:
    result = plan(ROOM, nodes=1500, seed=3)
    # The shortest path from (2, 5) to (18, 5) through the door is the straight line.
    assert result.length == pytest.approx(16.0, rel=1e-3)
    assert result.length <= tessaroid.path_length(result.roadmap_path) + 1e-12
    assert result.cost == pytest.approx(result.length)


def test_no_path_is_a_result() -> None:
    result = plan(CLOSED, nodes=300, seed=0)
    assert not result.found
    assert result.path.shape == (0, 2)
    assert result.length == float("inf") and result.cost == float("inf")


@pytest.mark.parametrize(
    ("start", "message"),
    [
        ((10.0, 2.0), "start"),  # inside the wall
        ((-1.0, 5.0), "start"),  # outside the bounds
        ((np.nan, 5.0), "start"),
    ],
)
def test_occupied_or_outside_start_is_refused(start: tuple[float, float], message: str) -> None:
    with pytest.raises(WorldError, match=message):
        plan(ROOM, start=start, nodes=50, seed=0)


def test_missing_endpoints_are_refused() -> None:
    bare = World(bounds=((0.0, 1.0), (0.0, 1.0)))
    with pytest.raises(WorldError, match="no start"):
        plan(bare, goal=(0.5, 0.5))


@pytest.mark.parametrize(("nodes", "k"), [(0, 10), (10, 0)])
def test_counts_below_one_are_refused(nodes: int, k: int) -> None:
    with pytest.raises(ValueError, match="at least 1"):
        plan(ROOM, nodes=nodes, k=k, seed=0)


def test_same_seed_same_roadmap_and_path_bit_for_bit() -> None:
    first = plan(ROOM, nodes=500, seed=42)
    second = plan(ROOM, nodes=500, seed=42)
    other = plan(ROOM, nodes=500, seed=43)
    assert first.seed == second.seed == 42
    np.testing.assert_array_equal(first.roadmap.states, second.roadmap.states)
    for a, b in zip(first.roadmap.nodes, second.roadmap.nodes):
        np.testing.assert_array_equal(a.neighbors, b.neighbors)
        np.testing.assert_array_equal(a.costs, b.costs)
    assert first.path.tobytes() == second.path.tobytes()
    assert not np.array_equal(first.roadmap.states, other.roadmap.states)


def test_unseeded_runs_report_a_seed_that_repeats_them() -> None:
    first = plan(ROOM, nodes=300)
    assert first.seed is not None
    again = plan(ROOM, nodes=300, seed=first.seed)
    assert first.path.tobytes() == again.path.tobytes()


def test_roadmap_is_built_with_the_nodes_asked_for() -> None:
    result = plan(ROOM, nodes=400, seed=5)
    # The start and the goal join the search only, unless asked to stay.
    assert result.roadmap.n_states == 400
    kept = plan(ROOM, nodes=400, seed=5, keep_endpoints=True)
    assert kept.roadmap.n_states == 402


def test_many_queries_on_one_roadmap() -> None:
    first = plan(ROOM, nodes=800, seed=7)
    roadmap = first.roadmap
    queries = [((1.0, 1.0), (19.0, 9.0)), ((5.0, 9.0), (15.0, 1.0)), ((2.0, 5.0), (3.0, 5.0))]
    for start, goal in queries:
        result = plan(ROOM, start, goal, roadmap=roadmap)
        assert result.roadmap is roadmap
        assert result.found
        assert result.build_time == 0.0 and result.seed is None
        assert_valid_path(result, ROOM)
    assert roadmap.n_states <= 802 + 2 * len(queries)


def test_start_equal_to_goal() -> None:
    result = plan(ROOM, (3.0, 3.0), (3.0, 3.0), nodes=50, seed=0)
    assert result.found
    np.testing.assert_array_equal(result.path, [[3.0, 3.0]])
    assert result.length == 0.0


def test_squared_cost_is_available() -> None:
    result = plan(ROOM, nodes=600, seed=1, cost="squared", simplify=False)
    assert result.found
    squares = np.sum(np.diff(result.path, axis=0) ** 2)
    assert result.cost == pytest.approx(squares)


def test_planar_roadmap_required() -> None:
    roadmap = tessaroid.Roadmap(3)
    roadmap.add_node(np.zeros(3), np.zeros((0, 3)), np.zeros(0))
    with pytest.raises(ValueError, match="planar"):
        plan(ROOM, roadmap=roadmap)
