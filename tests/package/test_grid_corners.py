"""The "corners" sampler in grid worlds: the cells it draws round (against a cell-by-cell
count), and a maze of one-cell corridors solved with the default settings, the path checked
with shapely."""

from __future__ import annotations

import numpy as np
import pytest
from strategies import maze_walls
from test_plan import assert_valid_path

from tessaroid import World, _planning, plan
from tessaroid.grids import Grid
from tessaroid.planner import PlannerName, grid_corners


def expected_cells(blocked: np.ndarray) -> set[tuple[int, int]]:
    """(row, column) of every free cell with a blocked diagonal neighbour whose two cells
    beside both are free, or with any blocked neighbour and an even row plus column; cells
    beyond the map are blocked."""
    rows, columns = blocked.shape

    def wall(r: int, c: int) -> bool:
        return not (0 <= r < rows and 0 <= c < columns) or bool(blocked[r, c])

    cells = set()
    for r in range(rows):
        for c in range(columns):
            if wall(r, c):
                continue
            turns = any(
                wall(r + dr, c + dc) and not wall(r + dr, c) and not wall(r, c + dc)
                for dr in (-1, 1)
                for dc in (-1, 1)
            )
            near = any(wall(r + dr, c + dc) for dr in (-1, 0, 1) for dc in (-1, 0, 1))
            if turns or (near and (r + c) % 2 == 0):
                cells.add((r, c))
    return cells


@pytest.mark.parametrize(
    ("seed", "shape", "resolution", "origin"),
    [(0, (7, 9), 1.0, (0.0, 0.0)), (1, (12, 5), 0.25, (-3.0, 2.0)), (2, (20, 20), 2.0, (5, -1))],
)
def test_grid_corners_are_the_centres_of_the_cells_counted_one_by_one(
    seed: int, shape: tuple[int, int], resolution: float, origin: tuple[float, float]
) -> None:
    blocked = np.random.default_rng(seed).random(shape) < 0.35
    grid = Grid(blocked, resolution=resolution, origin=origin)
    points = grid_corners(grid)
    assert points.shape[1] == 2
    found = {grid.cell_of(point) for point in points}
    assert len(found) == len(points)
    assert found == expected_cells(blocked)
    # Each point is its cell's centre.
    for point in points:
        row, column = grid.cell_of(point)
        centre_x = origin[0] + (column + 0.5) * resolution
        centre_y = origin[1] + (shape[0] - row - 0.5) * resolution
        np.testing.assert_allclose(point, (centre_x, centre_y))


def maze(cells: int, seed: int) -> list[str]:
    """A maze of one-cell corridors and one-cell walls, as the rows of a text map."""
    return ["".join("@" if b else "." for b in row) for row in maze_walls(cells, seed)]


@pytest.mark.parametrize("seed", [0, 1])
def test_a_maze_of_one_cell_corridors_is_solved_with_the_default_settings(seed: int) -> None:
    rows = maze(24, seed)
    size = len(rows)
    world = World.from_grid(rows, name="maze")
    start, goal = (1.5, size - 1.5), (size - 1.5, 1.5)
    result = plan(world, start, goal, seed=seed)
    assert result.found, result.status
    assert_valid_path(result, world)
    # The default is the corner sampler, bit for bit.
    chosen = plan(world, start, goal, seed=seed, sampler="corners")
    np.testing.assert_array_equal(result.path, chosen.path)
    # Fewer nodes than uniform draws need: those leave some turn of the one way empty.
    uniform = plan(world, start, goal, seed=seed, sampler="uniform", max_nodes=result.nodes)
    assert not uniform.found or uniform.nodes >= result.nodes


@pytest.mark.parametrize("planner", ["prm", "lazy-prm", "prm*"])
def test_every_planner_solves_a_one_cell_maze_from_the_corners_at_a_like_size(
    planner: PlannerName,
) -> None:
    # Every turn of the one way needs a node, so a planner that loses corner draws (drawing a
    # batch whole and keeping only part of it) falls apart into pieces, whatever its k.
    rows = maze(24, 4)
    size = len(rows)
    world = World.from_grid(rows, name="maze")
    start, goal = (1.5, size - 1.5), (size - 1.5, 1.5)
    reference = plan(world, start, goal, seed=4, planner="prm")
    assert reference.found, reference.status
    result = plan(world, start, goal, seed=4, planner=planner, max_nodes=2 * reference.nodes)
    assert result.found, (planner, result.status, result.nodes, reference.nodes)
    assert_valid_path(result, world)


def test_corner_rounds_give_the_same_roadmap_for_any_worker_count() -> None:
    world = World.from_grid(maze(12, 3), name="maze")
    roadmaps = [
        plan(world, (1.5, 1.5), (23.5, 23.5), seed=9, nodes=800, workers=workers).roadmap
        for workers in (1, 2)
    ]
    first, second = (_planning.roadmap_parts(r) for r in roadmaps)
    assert first.keys() == second.keys()
    for key in first:
        np.testing.assert_array_equal(first[key], second[key])


@pytest.mark.parametrize("deviation", [0.0, -1.0, float("inf"), float("nan")])
def test_a_corner_deviation_that_is_not_positive_and_finite_is_refused(deviation: float) -> None:
    world = World.from_grid(maze(3, 0), name="maze")
    assert world.grid is not None
    space = _planning.raster_point_space(world.grid.raster)
    with pytest.raises(ValueError, match="solve: corner_deviation must be positive and finite"):
        _planning.solve(
            space,
            np.array([1.5, 1.5]),
            np.array([5.5, 5.5]),
            sampler="corners",
            corners=grid_corners(world.grid),
            corner_deviation=deviation,
        )


def test_plan_keeps_a_grids_corners_read_only_and_plans_as_with_fresh_ones() -> None:
    import pickle

    from tessaroid.planner import _corners

    rng = np.random.default_rng(4)
    blocked = rng.random((30, 30)) < 0.15
    blocked[0, 0] = blocked[-1, -1] = False
    world = World.from_grid(blocked)
    assert world.grid is not None
    start, goal = (0.5, 29.5), (29.5, 0.5)
    first = plan(world, start, goal, seed=3, sampler="corners")
    kept = _corners(world, None, "corners")
    assert kept is not None
    assert kept is _corners(world, None, "corners")
    assert not kept.flags.writeable
    np.testing.assert_array_equal(kept, grid_corners(world.grid))
    # A copy made from the pickled grid makes its own, and plans the same path.
    copy = pickle.loads(pickle.dumps(world))
    again = plan(copy, start, goal, seed=3, sampler="corners")
    np.testing.assert_array_equal(first.path, again.path)
    assert first.found
    assert_valid_path(first, world)
