"""A grid world proves some queries unreachable: nothing is built and the plan says so at once.

The proof must never be wrong: whenever a plan says "unreachable", an independent oracle must
agree that no path exists (scipy's labelling of the free cells for a point, where the proof is
exact; shapely's exact room of the disc's centre for a disc). Robots and worlds that prove
nothing must keep spending their budget as before.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt
import pytest
import shapely
from scipy import ndimage

import tessaroid
from tessaroid import Disc, RigidBody, World

BoolArray = npt.NDArray[np.bool_]
#: Nodes a plan may build when the query is not proved unreachable: the tests ask only whether
#: the proof fires, so a reachable query need not be solved.
SMALL_BUDGET = 60
#: Where the proof starts, in cells, for a door `door` cells wide: a cell is ruled out when
#: every one of its points lies within the radius of a blocked cell, judged by the distance
#: between the cells' centres, which overstates it by up to half a cell in an odd door.
PROOF_FROM = {2: 1.0, 3: 2.0}


def random_grid(seed: int, shape: tuple[int, int] = (12, 16), density: float = 0.4) -> BoolArray:
    return np.random.default_rng(seed).random(shape) < density


def centre(row: int, column: int, rows: int, resolution: float, origin: tuple[float, float]):
    """World coordinates of the centre of cell (row, column); row 0 is the top row."""
    return (
        origin[0] + (column + 0.5) * resolution,
        origin[1] + (rows - 1 - row + 0.5) * resolution,
    )


def plan_small(world: World, start, goal, robot=None) -> tessaroid.Plan:
    return tessaroid.plan(world, start, goal, robot=robot, seed=1, max_nodes=SMALL_BUDGET)


@pytest.mark.parametrize(
    ("seed", "resolution", "origin"),
    [(0, 1.0, (0.0, 0.0)), (1, 0.25, (-3.0, 7.0)), (2, 2.0, (10.0, -4.5)), (3, 1.0, (0.5, 0.5))],
)
def test_a_point_is_proved_unreachable_exactly_when_its_cells_are_apart(
    seed: int, resolution: float, origin: tuple[float, float]
) -> None:
    grid = random_grid(seed, density=0.45)
    world = World.from_grid(grid, resolution=resolution, origin=origin)
    # A point moves between free cells through shared edges only: a corner shared with a
    # blocked cell is blocked, so the oracle joins free cells by their sides.
    labels, _ = ndimage.label(~grid, structure=ndimage.generate_binary_structure(2, 1))
    rng = np.random.default_rng(100 + seed)
    free = np.argwhere(~grid)
    apart_seen = together_seen = 0
    for _ in range(16):
        (ra, ca), (rb, cb) = free[rng.choice(len(free), size=2, replace=False)]
        start = centre(ra, ca, grid.shape[0], resolution, origin)
        goal = centre(rb, cb, grid.shape[0], resolution, origin)
        result = plan_small(world, start, goal)
        apart = labels[ra, ca] != labels[rb, cb]
        assert (result.status == "unreachable") == apart, (start, goal, result.status)
        if apart:
            apart_seen += 1
            assert not result.found
            assert result.nodes == 0 and result.roadmap.n_states == 0
            assert result.path.shape == (0, 2)
            assert result.length == np.inf
        else:
            together_seen += 1
    assert apart_seen > 0 and together_seen > 0


def test_an_endpoint_on_the_edge_between_two_free_cells_belongs_to_both() -> None:
    # Two free cells side by side in a closed box, another free cell walled off.
    grid = np.array(
        [
            [True, True, True, True, True],
            [True, False, False, True, False],
            [True, True, True, True, True],
        ]
    )
    world = World.from_grid(grid)
    inside_edge = (2.0, 1.5)  # on the edge between the two joined cells
    walled_off = (4.5, 1.5)
    assert plan_small(world, inside_edge, walled_off).status == "unreachable"
    assert plan_small(world, inside_edge, (1.5, 1.5)).found


def door_world(door: int, resolution: float = 1.0) -> World:
    """A wall across a 12 x 21 grid with a door `door` cells high in its middle."""
    grid = np.zeros((12, 21), dtype=bool)
    grid[:, 10] = True
    grid[6 - door // 2 : 6 - door // 2 + door, 10] = False
    return World.from_grid(grid, resolution=resolution, origin=(1.0, -2.0))


@pytest.mark.parametrize("resolution", [1.0, 0.1])
@pytest.mark.parametrize(
    ("door", "radius_cells", "expected"),
    [
        (2, 0.9, "found"),  # fits through with room to spare
        (2, PROOF_FROM[2] + 0.01, "unreachable"),
        (3, 1.45, "found"),
        (3, PROOF_FROM[3] + 0.01, "unreachable"),
        (0, 0.3, "unreachable"),
    ],
)
def test_a_disc_is_proved_unreachable_only_when_the_door_is_too_narrow(
    door: int, radius_cells: float, expected: str, resolution: float
) -> None:
    world = door_world(door, resolution)
    start = (1.0 + 3.0 * resolution, -2.0 + 6.0 * resolution)
    goal = (1.0 + 18.0 * resolution, -2.0 + 6.0 * resolution)
    robot = Disc(radius_cells * resolution)
    if expected == "found":
        assert tessaroid.plan(world, start, goal, robot=robot, seed=1).found
    else:
        assert plan_small(world, start, goal, robot).status == "unreachable"


def disc_room(grid: BoolArray, radius: float) -> shapely.Geometry:
    """Where a disc's centre is free in a grid world of unit cells at the origin: inside the map
    by more than the radius and farther than it from every blocked cell (up to shapely's arcs,
    which make the room a little larger, never smaller)."""
    rows, columns = grid.shape
    cells = [
        shapely.box(c, rows - 1 - r, c + 1, rows - r)
        for r, c in zip(*np.nonzero(grid), strict=True)
    ]
    inside = shapely.box(0, 0, columns, rows).buffer(-radius, join_style="mitre")
    if not cells:
        return inside
    return inside.difference(shapely.union_all(cells).buffer(radius, quad_segs=64))


def part_holding(room: shapely.Geometry, point: tuple[float, float]) -> int:
    parts = list(getattr(room, "geoms", [room]))
    holding = [i for i, part in enumerate(parts) if part.contains(shapely.Point(point))]
    assert len(holding) == 1
    return holding[0]


@pytest.mark.parametrize(
    ("density", "radius"), [(0.15, 1.1), (0.25, 0.5), (0.25, 1.1), (0.35, 0.5)]
)
def test_a_disc_proved_unreachable_has_no_room_to_pass(density: float, radius: float) -> None:
    proved = 0
    for seed in range(4):
        grid = random_grid(seed, shape=(14, 14), density=density)
        world = World.from_grid(grid)
        room = disc_room(grid, radius)
        robot = Disc(radius)
        rng = np.random.default_rng(200 + seed)
        candidates = rng.uniform(0.0, 14.0, size=(300, 2))
        valid = [tuple(p) for p in candidates if robot_fits(world, robot, p)]
        pairs = len(valid[:16]) // 2
        for start, goal in zip(valid[0 : 2 * pairs : 2], valid[1 : 2 * pairs : 2], strict=True):
            result = plan_small(world, start, goal, robot)
            if result.status != "unreachable":
                continue
            proved += 1
            assert part_holding(room, start) != part_holding(room, goal), (seed, start, goal)
            assert result.nodes == 0 and not result.found
    # The table is built so that the proof has work to do.
    assert proved > 0


def robot_fits(world: World, robot: Disc, point: npt.ArrayLike) -> bool:
    try:
        tessaroid.plan(world, point, point, robot=robot, nodes=1, seed=0)
    except ValueError:
        return False
    return True


def test_a_reused_roadmap_is_left_as_it_was_when_the_query_is_unreachable() -> None:
    grid = np.zeros((8, 12), dtype=bool)
    grid[:, 6] = True
    world = World.from_grid(grid)
    built = tessaroid.plan(world, (1.5, 1.5), (4.5, 6.5), seed=2)
    assert built.found
    before = tessaroid.roadmap_arrays(built.roadmap)
    again = tessaroid.plan(
        world, (1.5, 1.5), (10.5, 6.5), roadmap=built.roadmap, keep_endpoints=True
    )
    assert again.status == "unreachable" and not again.found
    after = tessaroid.roadmap_arrays(built.roadmap)
    assert all(np.array_equal(a, b) for a, b in zip(before, after, strict=True))


@pytest.mark.parametrize(
    ("make_world", "robot"),
    [
        # Bodies prove nothing, even on a grid.
        (lambda: World.from_grid(np.eye(1, 9, 4, dtype=bool).repeat(9, axis=0)), "box"),
        # Polygon worlds prove nothing, even for a point.
        (
            lambda: World(((0.0, 9.0), (0.0, 9.0)), [[(4.0, -1.0), (5.0, -1.0), (5.0, 10.0)]]),
            None,
        ),
    ],
)
def test_worlds_and_robots_without_a_proof_spend_their_budget(make_world, robot) -> None:
    world = make_world()
    body = RigidBody([(-0.2, -0.2), (0.2, -0.2), (0.2, 0.2), (-0.2, 0.2)]) if robot else None
    start = (1.5, 4.5, 0.0) if body else (1.5, 4.5)
    goal = (7.5, 4.5, 0.0) if body else (7.5, 4.5)
    result = tessaroid.plan(world, start, goal, robot=body, seed=3, max_nodes=SMALL_BUDGET)
    assert result.status == "budget_spent" and not result.found


def test_the_command_says_no_path_exists(tmp_path, capsys) -> None:
    from tessaroid import cli

    rows = ["." * 5 + "@" + "." * 5] * 4
    path = tmp_path / "walled.map"
    path.write_text("type octile\nheight 4\nwidth 11\nmap\n" + "\n".join(rows) + "\n")
    status = cli.main(["plan", str(path), "--start", "1.5", "1.5", "--goal", "9.5", "2.5"])
    out = capsys.readouterr().out
    assert status == 1
    assert "none exists" in out and "no roadmap was built" in out
    assert "repeat the run with --seed" not in out


def test_the_picture_of_an_unreachable_query_says_no_path_exists() -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    world = door_world(0)
    result = plan_small(world, (4.0, 4.0), (17.0, 4.0))
    assert result.status == "unreachable"
    ax = tessaroid.plot(world, result.roadmap, result)
    try:
        assert "no path exists" in ax.get_title()
    finally:
        plt.close(ax.figure)
