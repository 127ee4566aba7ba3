"""Long motions across worlds of many obstacles: the obstacle index walks the cells along a
segment instead of every cell of its box, and must still ask every obstacle a segment comes near.
Checked against the exact segment test over every polygon, and against shapely."""

from __future__ import annotations

import numpy as np
import pytest
import shapely

import tessaroid
from tessaroid import Polygon, PolygonSpace, segment_intersects_polygon

FloatArray = np.ndarray


def random_grid_world(size: int, blocked: float, seed: int) -> tessaroid.World:
    rng = np.random.default_rng(seed)
    cells = rng.random((size, size)) < blocked
    return tessaroid.World.from_grid(["".join("@" if c else "." for c in row) for row in cells])


def segments(rng: np.random.Generator, low: float, high: float, count: int) -> list[FloatArray]:
    """Long segments of every slope, many starting or ending on cell corners and lines, where
    a walk along the segment rounds its way from one cell to the next."""
    out = []
    for i in range(count):
        kind = i % 5
        a = rng.uniform(low, high, 2)
        b = rng.uniform(low, high, 2)
        if kind == 1:  # integer corners: the corners of grid cells and of merged obstacles
            a, b = np.floor(a), np.floor(b)
        elif kind == 2:  # level or upright
            b[i % 2] = a[i % 2]
        elif kind == 3:  # at 45 degrees through corners
            d = rng.uniform(-(high - low), high - low)
            a = np.floor(a)
            b = a + np.array([d, d if i % 2 else -d])
        elif kind == 4:  # a few ulps off a corner
            a = np.nextafter(np.floor(a), np.inf)
            b = np.nextafter(np.floor(b), -np.inf)
        out.append(np.stack([a, b]))
    return out


@pytest.mark.parametrize(("size", "blocked", "seed"), [(24, 0.1, 0), (40, 0.25, 1), (64, 0.05, 2)])
def test_long_motions_agree_with_every_polygon(size: int, blocked: float, seed: int) -> None:
    world = random_grid_world(size, blocked, seed)
    polygons = world.polygons()
    space = PolygonSpace(polygons, (0.0, float(size)), (0.0, float(size)))
    rng = np.random.default_rng(seed)
    for a, b in segments(rng, -1.0, size + 1.0, 600):
        expected = all(segment_intersects_polygon((a, b), p) == 0 for p in polygons)
        assert space.valid_transition(a, b) == expected, (a.tolist(), b.tolist())


def test_batched_long_motions_agree_with_shapely() -> None:
    size = 48
    world = random_grid_world(size, 0.15, 3).to_polygons()
    native = tessaroid.world_space(world, seed=0)
    assert isinstance(native, tessaroid.WorldSpace)
    (x0, x1), (y0, y1) = world.bounds
    checker = tessaroid._planning.point_space(native, (x0, x1), (y0, y1))
    blocked = shapely.unary_union([shapely.Polygon(ring) for ring in world.obstacles])
    rng = np.random.default_rng(5)
    pairs = segments(rng, 0.0, float(size), 800)
    starts = np.array([p[0] for p in pairs])
    ends = np.array([p[1] for p in pairs])
    flags = checker.valid_motions(starts, ends)
    for (a, b), free in zip(pairs, flags):
        line = shapely.LineString([a, b]) if not np.array_equal(a, b) else shapely.Point(a)
        # Obstacles are closed: touching one blocks the motion.
        assert bool(free) == (not line.intersects(blocked)), (a.tolist(), b.tolist())


def test_a_huge_obstacle_beside_a_crowd_is_still_asked() -> None:
    # The grid spans the crowd and the far obstacle, so its cells are large, and long motions
    # cross many of them at shallow slopes.
    rng = np.random.default_rng(8)
    polygons = [
        Polygon(np.array([[x, y], [x + 0.5, y], [x + 0.5, y + 0.5], [x, y + 0.5]]))
        for x, y in rng.uniform(0.0, 50.0, (300, 2))
    ]
    polygons.append(Polygon(np.array([[900.0, 0.0], [1000.0, 0.0], [1000.0, 1000.0]])))
    space = PolygonSpace(polygons, (0.0, 1000.0), (0.0, 1000.0))
    for a, b in segments(rng, -5.0, 1005.0, 400) + segments(rng, 0.0, 60.0, 400):
        expected = all(segment_intersects_polygon((a, b), p) == 0 for p in polygons)
        assert space.valid_transition(a, b) == expected, (a.tolist(), b.tolist())
