"""The polygon workspace robots ask: capsules, points, interiors and clearance, against shapely
and against the exact segment predicates."""

from __future__ import annotations

import numpy as np
import pytest
import shapely

from tessaroid import World, segment_intersects_polygon
from tessaroid.robots import workspace_of

#: Distances this close to a capsule's radius are left out of random comparisons: rounding may
#: decide them either way, in shapely and here alike.
TIE = 1e-9


def random_world(seed: int, count: int, boundary: bool = True) -> World:
    """Triangles and rectangles scattered over [0, 10]^2, inside an optional boundary box."""
    rng = np.random.default_rng(seed)
    obstacles = []
    for _ in range(count):
        centre = rng.uniform(0.0, 10.0, 2)
        if rng.random() < 0.5:
            half = rng.uniform(0.05, 0.8, 2)
            obstacles.append(centre + np.array([[-1, -1], [1, -1], [1, 1], [-1, 1]]) * half)
        else:
            angles = np.sort(rng.uniform(0, 2 * np.pi, 3))
            obstacles.append(
                centre + rng.uniform(0.2, 1.0) * np.column_stack([np.cos(angles), np.sin(angles)])
            )
    ring = [[-1.0, -1.0], [11.0, -1.0], [11.0, 11.0], [-1.0, 11.0]] if boundary else None
    return World(((-1.0, 11.0), (-1.0, 11.0)), obstacles, boundary=ring)


def occupied_region(world: World) -> shapely.Geometry:
    """The world's occupied region: its obstacles and everything outside its boundary."""
    parts = [shapely.Polygon(r) for r in world.obstacles]
    if world.boundary is not None:
        far = shapely.box(-1e3, -1e3, 1e3, 1e3)
        parts.append(far.difference(shapely.Polygon(world.boundary)))
    region = shapely.union_all(parts)
    shapely.prepare(region)
    return region


def occupied_distance(region: shapely.Geometry, geometry: shapely.Geometry) -> float:
    """Shapely's distance from a geometry to the occupied region (0 when they meet)."""
    return float(region.distance(geometry))


# A few obstacles' edges are scanned one by one, many are looked up in a grid: both ways.
@pytest.mark.parametrize(
    ("seed", "count", "boundary"), [(1, 12, True), (2, 300, False), (3, 2, True), (4, 7, False)]
)
def test_capsule_free_equals_shapely_distance(seed: int, count: int, boundary: bool) -> None:
    world = random_world(seed, count, boundary)
    region = occupied_region(world)
    workspace = workspace_of(world)
    rng = np.random.default_rng(seed + 100)
    compared = 0
    for _ in range(400):
        a = rng.uniform(-2.0, 12.0, 2)
        b = a + rng.normal(0.0, 1.5, 2) * (rng.random() < 0.8)
        radius = float(rng.choice([0.0, rng.uniform(0.0, 0.6)]))
        line = shapely.LineString([a, b]) if not np.array_equal(a, b) else shapely.Point(a)
        distance = occupied_distance(region, line)
        if abs(distance - radius) < TIE and not distance == radius == 0.0:
            continue  # a near tie; touching at radius 0 is no tie, shapely finds it exactly
        assert workspace.capsule_free(a, b, radius) == (distance > radius), (a, b, radius)
        compared += 1
    assert compared > 350


def test_radius_zero_agrees_with_segment_predicates_on_contact() -> None:
    # Integer coordinates put many segments exactly on edges, corners and end points.
    rng = np.random.default_rng(7)
    obstacles = [[[2, 2], [5, 2], [5, 4], [2, 4]], [[6, 6], [8, 6], [7, 8]]]
    world = World(((0, 10), (0, 10)), obstacles, boundary=[[0, 0], [10, 0], [10, 10], [0, 10]])
    workspace = workspace_of(world)
    contacts = 0
    for _ in range(3000):
        a, b = rng.integers(0, 11, (2, 2)).astype(float)
        blocked = any(
            segment_intersects_polygon((a, b), polygon) > 0 for polygon in world.polygons()
        )
        contacts += blocked
        assert workspace.capsule_free(a, b, 0.0) == (not blocked), (a, b)
        assert workspace.point_free(a) == (
            not any(segment_intersects_polygon((a, a), p) > 0 for p in world.polygons())
        )
    assert 300 < contacts < 2900


@pytest.mark.parametrize(
    ("centre", "radius", "free"),
    [
        ((3.0, 1.5), 0.5, False),  # tangent to the bottom face
        ((3.0, 1.5), 0.5 - 1e-12, True),
        ((5.5, 4.5), 0.5 * np.sqrt(2.0), False),  # tangent to a corner, diagonally
        ((5.5, 4.5), 0.7, True),
        ((5.0, 3.0), 0.0, False),  # a point on an edge
        ((5.0, 4.0), 0.0, False),  # a point on a corner
        ((0.25, 5.0), 0.25, False),  # tangent to the boundary from inside
        ((0.25, 5.0), 0.2499, True),
    ],
)
def test_touching_is_collision(centre: tuple[float, float], radius: float, free: bool) -> None:
    world = World(
        ((0, 10), (0, 10)),
        [[[2, 2], [5, 2], [5, 4], [2, 4]]],
        boundary=[[0, 0], [10, 0], [10, 10], [0, 10]],
    )
    workspace = workspace_of(world)
    point = np.array(centre)
    assert workspace.capsule_free(point, point, radius) == free
    # The same disc swept along a short segment ending there is no freer.
    assert not (workspace.capsule_free(point + np.array([0.0, 3.0]), point, radius) and not free)


def test_segment_through_a_corner_and_along_a_face() -> None:
    world = World(((0, 10), (0, 10)), [[[2, 2], [5, 2], [5, 4], [2, 4]]])
    workspace = workspace_of(world)
    assert not workspace.capsule_free(np.array([1.0, 5.0]), np.array([3.0, 3.0]), 0.0)
    assert not workspace.capsule_free(np.array([1.0, 4.0]), np.array([9.0, 4.0]), 0.0)
    assert workspace.capsule_free(np.array([1.0, 4.0 + 1e-9]), np.array([9.0, 4.0 + 1e-9]), 0.0)
    assert not workspace.capsule_free(np.array([1.0, 5.0]), np.array([9.0, 5.0]), 1.0)


def test_interior_free_finds_obstacles_inside_a_ring() -> None:
    world = random_world(3, 40, boundary=True)
    workspace = workspace_of(world)
    obstacles = [shapely.Polygon(r) for r in world.obstacles]
    rng = np.random.default_rng(4)
    checked = inside = 0
    for _ in range(1500):
        centre = rng.uniform(0.0, 10.0, 2)
        angles = np.sort(rng.uniform(0.0, 2 * np.pi, 6))
        ring = centre + rng.uniform(0.3, 2.5) * np.column_stack([np.cos(angles), np.sin(angles)])
        ring = ring[::-1] if rng.random() < 0.5 else ring  # either orientation
        n = len(ring)
        if not all(workspace.capsule_free(ring[i], ring[(i + 1) % n], 0.0) for i in range(n)):
            continue
        body = shapely.Polygon(ring)
        expected = not any(body.contains(obstacle) for obstacle in obstacles)
        assert workspace.interior_free(ring) == expected
        checked += 1
        inside += not expected
    assert checked > 50
    assert 0 < inside < checked  # both verdicts were put to the test


def test_clearance_is_a_tight_lower_bound() -> None:
    world = random_world(5, 40, boundary=True)
    region = occupied_region(world)
    workspace = workspace_of(world)
    rng = np.random.default_rng(6)
    cap = 0.75
    for _ in range(500):
        point = rng.uniform(-1.5, 11.5, 2)
        distance = occupied_distance(region, shapely.Point(point))
        clearance = workspace.clearance(point, cap)
        if not workspace.point_free(point):
            assert clearance == 0.0
            continue
        assert 0.0 <= clearance <= min(distance, cap)
        assert clearance >= min(distance, cap) - 1e-10  # the rounding allowance, no more


@pytest.mark.parametrize(
    ("a", "b", "radius"),
    [
        ((np.nan, 1.0), (2.0, 2.0), 0.1),
        ((1.0, 1.0), (np.inf, 2.0), 0.0),
        ((1.0, 1.0), (2.0, 2.0), -0.5),
        ((1.0, 1.0), (2.0, 2.0), np.nan),
        ((1.0, 1.0), (2.0, 2.0), np.inf),
    ],
)
def test_non_finite_or_negative_input_is_never_free(
    a: tuple[float, float], b: tuple[float, float], radius: float
) -> None:
    workspace = workspace_of(World(((0, 10), (0, 10))))
    assert not workspace.capsule_free(np.array(a), np.array(b), radius)
