"""Path shortening: never longer, same ends, every segment clear, repeatable, close to taut.

Clearance is judged by shapely against the world's own rings, not by the native predicates the
shortening itself consults; the shortest lengths come from a hand-worked formula or from a
visibility graph over the obstacles' corners built with shapely and scipy.
"""

from __future__ import annotations

import math

import numpy as np
import pytest

shapely = pytest.importorskip("shapely")
csgraph = pytest.importorskip("scipy.sparse.csgraph")
from scipy.sparse import csr_matrix  # noqa: E402
from shapely.geometry import LineString, Polygon, box  # noqa: E402

from tessaroid.planner import plan, world_space  # noqa: E402
from tessaroid.shorten import path_length, shorten_path  # noqa: E402
from tessaroid.world import World, load_world  # noqa: E402

# One square obstacle between start and goal; the shortest path bends round two of its corners.
SQUARE = [[40.0, 40.0], [60.0, 40.0], [60.0, 60.0], [40.0, 60.0]]


def square_world(start: tuple[float, float], goal: tuple[float, float]) -> World:
    return World(((0.0, 100.0), (0.0, 100.0)), [SQUARE], start=start, goal=goal, name="square")


def around_square(start: tuple[float, float], goal: tuple[float, float]) -> float:
    """The shortest way past the square, worked by hand: over its top corners or under its
    bottom ones, for a start left of it and a goal right of it, both level with it."""
    (sx, sy), (gx, gy) = start, goal
    over = math.hypot(40 - sx, 60 - sy) + 20 + math.hypot(gx - 60, 60 - gy)
    under = math.hypot(40 - sx, sy - 40) + 20 + math.hypot(gx - 60, gy - 40)
    return min(over, under)


def corridor_world() -> World:
    """Walls inside a walled room, leaving a corridor that winds over one and under the next."""
    return World(
        ((0.0, 10.0), (0.0, 10.0)),
        [
            [[2.0, 0.5], [4.0, 0.5], [4.0, 7.0], [2.0, 7.0]],
            [[6.0, 3.0], [8.0, 3.0], [8.0, 9.5], [6.0, 9.5]],
        ],
        boundary=[[0.5, 0.5], [9.5, 0.5], [9.5, 9.5], [0.5, 9.5]],
        start=(1.0, 1.0),
        goal=(9.0, 9.0),
        name="corridor",
    )


WORLDS = {
    "square": lambda: square_world((10.0, 50.0), (90.0, 50.0)),
    "square-offset": lambda: square_world((10.0, 45.0), (90.0, 58.0)),
    "corridor": corridor_world,
    "bugtrap": lambda: load_world("bugtrap"),
    "maze": lambda: load_world("maze"),
    "narrow-passage": lambda: load_world("narrow-passage"),
}
SEEDS = (0, 1, 2)


def blocked_region(world: World) -> object:
    """Obstacles and everything outside the boundary, as one closed shapely region."""
    (x_low, x_high), (y_low, y_high) = world.bounds
    parts = [Polygon(ring) for ring in world.obstacles]
    if world.boundary is not None:
        frame = box(x_low - 1, y_low - 1, x_high + 1, y_high + 1)
        parts.append(frame.difference(Polygon(world.boundary)))
    return shapely.union_all(parts)


def clear(world: World, path: np.ndarray) -> list[int]:
    """The indices of the segments that touch an obstacle or leave the world."""
    blocked = blocked_region(world)
    (x_low, x_high), (y_low, y_high) = world.bounds
    bounds = box(x_low, y_low, x_high, y_high)
    bad = []
    for index, (a, b) in enumerate(zip(path[:-1], path[1:])):
        segment = LineString([a, b])
        if blocked.intersects(segment) or not bounds.covers(segment):
            bad.append(index)
    return bad


def visibility_optimum(world: World) -> float:
    """The shortest start-goal length that keeps out of the obstacles' interiors: Dijkstra over
    the start, the goal and every corner, joined wherever shapely sees no interior crossed."""
    blocked = blocked_region(world)
    corners = [np.asarray(ring) for ring in world.obstacles]
    if world.boundary is not None:
        corners.append(np.asarray(world.boundary))
    nodes = np.vstack([world.start, world.goal, *corners])
    count = len(nodes)
    first, second = np.triu_indices(count, k=1)
    segments = shapely.linestrings(np.stack([nodes[first], nodes[second]], axis=1))
    visible = shapely.relate_pattern(segments, blocked, "F********")
    weights = np.linalg.norm(nodes[first] - nodes[second], axis=1)
    graph = csr_matrix((weights[visible], (first[visible], second[visible])), shape=(count, count))
    return float(csgraph.dijkstra(graph, directed=False, indices=0)[1])


@pytest.fixture(scope="module", params=sorted(WORLDS))
def case(request: pytest.FixtureRequest) -> tuple[World, dict[int, np.ndarray]]:
    """A world and its unshortened roadmap paths, one per seed."""
    world = WORLDS[request.param]()
    paths = {}
    for seed in SEEDS:
        result = plan(world, seed=seed, simplify=False)
        assert result.found, f"no roadmap path in {world.name} with seed {seed}"
        paths[seed] = result.path
    return world, paths


def shortened(world: World, path: np.ndarray, seed: int) -> np.ndarray:
    space = world_space(world, seed=seed)
    return shorten_path(path, space.valid_transition, np.random.default_rng(seed))


@pytest.mark.parametrize("seed", SEEDS)
def test_shortening_keeps_the_ends_and_every_segment_clear_and_never_lengthens(case, seed) -> None:
    world, paths = case
    path = paths[seed]
    assert clear(world, path) == []  # the oracle agrees with the roadmap to begin with
    result = shortened(world, path, seed)
    assert result.shape[1] == 2 and result.shape[0] >= 2
    np.testing.assert_array_equal(result[0], path[0])
    np.testing.assert_array_equal(result[-1], path[-1])
    assert clear(world, result) == []
    assert path_length(result) <= path_length(path)


@pytest.mark.parametrize("seed", SEEDS)
def test_shortening_repeats_bit_for_bit_with_the_same_seed(case, seed) -> None:
    world, paths = case
    first = shortened(world, paths[seed], seed)
    again = shortened(world, paths[seed], seed)
    assert first.tobytes() == again.tobytes()


@pytest.mark.parametrize("seed", SEEDS)
def test_shortening_comes_within_one_percent_of_the_shortest_path(case, seed) -> None:
    world, paths = case
    optimum = visibility_optimum(world)
    if world.name == "square":
        assert optimum == pytest.approx(around_square(tuple(world.start), tuple(world.goal)))
    result = shortened(world, paths[seed], seed)
    # Touching a corner is forbidden, so the optimum is approached from above only.
    assert optimum <= path_length(result) <= 1.01 * optimum


@pytest.mark.parametrize(
    ("start", "goal"),
    [((10.0, 50.0), (90.0, 50.0)), ((10.0, 45.0), (90.0, 58.0)), ((5.0, 55.0), (95.0, 42.0))],
)
def test_square_detour_within_one_percent_of_the_hand_worked_length(start, goal) -> None:
    world = square_world(start, goal)
    best = around_square(start, goal)
    for seed in SEEDS:
        result = plan(world, seed=seed)
        assert result.found and clear(world, result.path) == []
        assert best <= result.length <= 1.01 * best


def shapely_validity(world: World):
    """A validity test written with shapely alone: the segment keeps clear of every obstacle."""
    blocked = blocked_region(world)
    return lambda a, b: not blocked.intersects(LineString([a, b]))


def test_waypoints_resting_on_two_corners_are_pulled_taut() -> None:
    # The first segment runs just over the square's top-left corner and the second just past
    # its top-right one, so neither waypoint can move towards its neighbours' line without a
    # segment hitting a corner: the path must gain a bend at each corner instead.
    world = square_world((10.0, 50.0), (90.0, 50.0))
    path = np.array([[10.0, 50.0], [55.0, 65.1], [65.0, 55.2], [90.0, 50.0]])
    valid = shapely_validity(world)
    assert all(valid(a, b) for a, b in zip(path[:-1], path[1:]))
    best = around_square((10.0, 50.0), (90.0, 50.0))
    assert path_length(path) > 1.04 * best
    result = shorten_path(path, valid, np.random.default_rng(7))
    assert all(valid(a, b) for a, b in zip(result[:-1], result[1:]))
    assert best <= path_length(result) <= 1.001 * best


@pytest.mark.parametrize(
    "path",
    [
        np.array([[1.0, 2.0], [3.0, 4.0]]),
        np.array([[1.0, 2.0], [1.0, 2.0], [1.0, 2.0]]),
        np.array([[0.0, 0.0], [5.0, 0.0], [10.0, 0.0]]),
    ],
    ids=["two points", "one point repeated", "straight"],
)
def test_paths_with_nothing_to_gain_keep_their_ends_and_length(path) -> None:
    result = shorten_path(path, lambda a, b: True, np.random.default_rng(0))
    np.testing.assert_array_equal(result[0], path[0])
    np.testing.assert_array_equal(result[-1], path[-1])
    assert path_length(result) == pytest.approx(path_length(path), abs=1e-12)
    assert path_length(result) <= path_length(path)


def test_validity_is_asked_about_every_segment_kept() -> None:
    # A validity that refuses every new segment leaves nothing to change: each move must have
    # asked about the segments it makes rather than assumed them valid.
    path = np.array([[0.0, 0.0], [5.0, 5.0], [10.0, 0.0], [15.0, 5.0], [20.0, 0.0]])
    given = {(tuple(a), tuple(b)) for a, b in zip(path[:-1], path[1:])}
    result = shorten_path(
        path, lambda a, b: (tuple(a), tuple(b)) in given, np.random.default_rng(3)
    )
    np.testing.assert_array_equal(result, path)


def serpentine(size: int, corridor: int) -> World:
    """A grid of walls one cell thick, each open at one end, the ends alternating, so that the
    one way from the top-left cell to the bottom-left one winds through every corridor: a
    long roadmap path of many waypoints."""
    rows = []
    for r in range(size):
        if r % (corridor + 1) != corridor:
            rows.append("." * size)
            continue
        row = ["@"] * size
        gap_right = (r // (corridor + 1)) % 2 == 0
        for c in range(corridor):
            row[size - 1 - c if gap_right else c] = "."
        rows.append("".join(row))
    return World.from_grid(rows, name="serpentine")


def is_subsequence(short: np.ndarray, long: np.ndarray) -> bool:
    rows = iter(map(bytes, long))
    return all(bytes(row) in rows for row in short)


@pytest.mark.parametrize("corridor", [1, 3])
def test_native_shortening_past_its_time_limit_only_skips_and_later_moves_only_shorten(
    corridor: int,
) -> None:
    from tessaroid import _planning

    world = serpentine(41, corridor)
    assert world.grid is not None
    height = 41.0
    start, goal = np.array([0.5, height - 0.5]), np.array([0.5, 0.5])
    found = plan(world, start, goal, seed=1, simplify=False)
    assert found.found and len(found.path) > 50
    path = np.ascontiguousarray(found.path)
    space = _planning.raster_point_space(world.grid.raster)
    # A limit already spent leaves the first pass alone: waypoints are only dropped.
    skipped = _planning.shorten(space, path, seed=1, time_limit=0.0)
    full = _planning.shorten(space, path, seed=1)
    assert is_subsequence(skipped, path)
    assert len(skipped) < len(path)
    for result in (skipped, full):
        np.testing.assert_array_equal(result[0], start)
        np.testing.assert_array_equal(result[-1], goal)
        assert clear(world, result) == []
        assert len(result) <= len(path)
    assert path_length(full) <= path_length(skipped) <= path_length(path)
    np.testing.assert_array_equal(full, _planning.shorten(space, path, seed=1))


def test_native_shortening_refuses_a_negative_time_limit() -> None:
    from tessaroid import _planning

    world = serpentine(9, 1)
    assert world.grid is not None
    space = _planning.raster_point_space(world.grid.raster)
    path = np.array([[0.5, 8.5], [8.5, 8.5], [8.5, 7.5]])
    with pytest.raises(ValueError, match=r"shorten: time_limit must be 0 or more seconds, not -1"):
        _planning.shorten(space, path, time_limit=-1.0)


@pytest.mark.parametrize(
    "settings",
    [
        {"slide_refinements": 0},
        {"slide_refinements": 1},
        {"slide_refinements": 4},
        {"shortcut_tries": 0},
        {"shortcut_tries": 3, "min_gain": 0.0},
        {"min_gain": 0.5},
    ],
)
def test_native_plans_with_any_shortening_settings_are_clear_and_no_longer_than_the_roadmap_path(
    settings: dict[str, float],
) -> None:
    from tessaroid import _planning

    world = serpentine(41, 3)
    assert world.grid is not None
    space = _planning.raster_point_space(world.grid.raster)
    start, goal = np.array([0.5, 40.5]), np.array([0.5, 0.5])
    outcome = _planning.solve(space, start, goal, nodes=3000, seed=2, **settings)
    assert outcome["status"] == "found"
    path = np.asarray(outcome["path"])
    roadmap_path = np.asarray(outcome["roadmap_path"])
    np.testing.assert_array_equal(path[0], start)
    np.testing.assert_array_equal(path[-1], goal)
    assert clear(world, path) == []
    assert len(path) <= len(roadmap_path)
    assert path_length(path) <= path_length(roadmap_path)


@pytest.mark.parametrize(
    ("setting", "value", "message"),
    [
        ("slide_refinements", -1, r"solve: slide_refinements must be 0 or more, not -1"),
        ("shortcut_tries", -1, r"solve: shortcut_tries must be 0 or more, not -1"),
        ("min_gain", -0.1, r"solve: min_gain must be at least 0 and below 1, not -0\.1"),
        ("min_gain", 1.0, r"solve: min_gain must be at least 0 and below 1, not 1\.0"),
        ("min_gain", float("nan"), r"solve: min_gain must be at least 0 and below 1, not nan"),
    ],
)
def test_native_solve_refuses_bad_shortening_settings(
    setting: str, value: float, message: str
) -> None:
    from tessaroid import _planning

    world = serpentine(9, 1)
    assert world.grid is not None
    space = _planning.raster_point_space(world.grid.raster)
    with pytest.raises(ValueError, match=message):
        _planning.solve(space, np.array([0.5, 8.5]), np.array([8.5, 8.5]), **{setting: value})
