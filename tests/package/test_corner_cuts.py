"""Cutting a body's turns after shortening: a disc's shortest way round a convex obstacle is two
tangents and an arc, which shapely gives as the shorter chain of a convex hull; cut paths must
come close to it, never under it, stay clear for the real body and never gain waypoints."""

from __future__ import annotations

import numpy as np
import pytest

shapely = pytest.importorskip("shapely")

from strategies import assert_robot_path_free  # noqa: E402

import tessaroid  # noqa: E402
from tessaroid import Disc, World, _planning  # noqa: E402

SQUARE = [[40.0, 40.0], [60.0, 40.0], [60.0, 60.0], [40.0, 60.0]]
RADIUS = 5.0
START = np.array([20.0, 50.0])
GOAL = np.array([80.0, 50.0])
#: Waypoints per leg of the detour given to the shortening: the spares its cuts may spend.
PIECES = 6


def square_world() -> World:
    return World(((0.0, 100.0), (0.0, 100.0)), [SQUARE])


def disc_optimum(radius: float) -> float:
    """The shortest way for the disc's centre from START to GOAL: the shorter boundary chain
    between them of the hull of the square grown by the radius (arcs of 1,024 pieces a quarter,
    so a hair shorter than the true arcs) and the two points."""
    grown = shapely.Polygon(SQUARE).buffer(radius, quad_segs=1024)
    hull = shapely.union_all([grown, shapely.Point(START), shapely.Point(GOAL)]).convex_hull
    ring = shapely.LineString(hull.exterior.coords)
    along = abs(ring.project(shapely.Point(GOAL)) - ring.project(shapely.Point(START)))
    return float(min(along, ring.length - along))


def detour(clearance: float) -> np.ndarray:
    """A valid path over the square, `clearance` above its top, each leg cut into PIECES."""
    height = 60.0 + clearance
    corners = np.array([START, [35.0, height], [65.0, height], GOAL])
    legs = [
        corners[i]
        + np.linspace(0.0, 1.0, PIECES, endpoint=False)[:, None] * (corners[i + 1] - corners[i])
        for i in range(len(corners) - 1)
    ]
    return np.vstack([*legs, GOAL])


def metric_length(path: np.ndarray) -> float:
    return float(np.linalg.norm(np.diff(path, axis=0), axis=1).sum())


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_cut_turns_come_close_to_the_arc_and_stay_clear_for_the_disc(seed: int) -> None:
    world = square_world()
    disc = Disc(RADIUS)
    space = disc._native_space(world, 0)
    given = detour(clearance=RADIUS + 4.0)
    assert_robot_path_free(world, disc, given)
    best = disc_optimum(RADIUS)
    excess = {}
    for passes in (0, 1, 2):
        path = _planning.shorten(space, given, seed=seed, corner_passes=passes)
        assert_robot_path_free(world, disc, path)
        np.testing.assert_array_equal(path[0], START)
        np.testing.assert_array_equal(path[-1], GOAL)
        assert len(path) <= len(given)
        excess[passes] = metric_length(path) - best
        # The hull's arcs are a hair short of the true ones: nothing may beat them by more.
        assert excess[passes] > -1e-3
    # Following an arc by tangents, n waypoints add a length that falls as 1 / n^2: each pass
    # doubles the waypoints of every turn it has room for, so two passes take off at least
    # three quarters of what the uncut path adds (the slides leave a turn's one waypoint
    # a little off its best place, so the first pass gains a little more than its share).
    assert excess[1] < excess[0]
    assert excess[2] < excess[1]
    assert excess[2] <= excess[0] / 4


def test_cuts_spend_only_the_waypoints_shortening_removed() -> None:
    """A taut path with no spare waypoints keeps its count; each pass is bounded by the input."""
    world = square_world()
    space = Disc(RADIUS)._native_space(world, 0)
    taut = np.array([START, [33.0, 68.0], [67.0, 68.0], GOAL])
    assert_robot_path_free(world, Disc(RADIUS), taut)
    for passes in (0, 3):
        path = _planning.shorten(space, taut, seed=0, corner_passes=passes)
        assert len(path) <= len(taut)
        assert_robot_path_free(world, Disc(RADIUS), path)


BOX = tessaroid.RigidBody([[-2.0, -0.5], [2.0, -0.5], [2.0, 0.5], [-2.0, 0.5]])


@pytest.mark.parametrize(
    ("robot", "start", "goal"),
    [
        (Disc(2.0), [42.0, 50.0], [90.0, 50.0]),
        (BOX, [42.0, 50.0, 0.0], [90.0, 50.0, 0.0]),
    ],
    ids=["disc", "box"],
)
def test_robot_plans_cut_turns_stay_clear_and_are_never_longer_uncut(
    robot: Disc | tessaroid.RigidBody,
    start: list[float],
    goal: list[float],
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    world = tessaroid.load_world("bugtrap")
    cut = tessaroid.plan(world, start, goal, robot=robot, seed=4, time_limit=10.0)
    assert cut.found
    assert_robot_path_free(world, robot, cut.path)
    monkeypatch.setitem(tessaroid.planner._ROBOT_GROWTH, "corner_passes", 0)
    uncut = tessaroid.plan(world, start, goal, robot=robot, seed=4, time_limit=10.0)
    assert uncut.found
    # The same roadmaps and routes: each route's cut path is no longer than its uncut one.
    assert cut.length <= uncut.length


def test_corner_passes_must_not_be_negative() -> None:
    world = square_world()
    space = Disc(RADIUS)._native_space(world, 0)
    with pytest.raises(ValueError, match=r"shorten: corner_passes must be 0 or more, not -1"):
        _planning.shorten(space, detour(9.0), corner_passes=-1)
    with pytest.raises(ValueError, match=r"solve: corner_passes must be 0 or more, not -2"):
        _planning.solve(space, START, GOAL, corner_passes=-2)
