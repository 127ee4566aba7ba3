"""Robots in grid worlds are checked on the map's own cells, and everything outside the map is
blocked, as for points; shapely on boxes made from the cells is the oracle."""

from __future__ import annotations

import numpy as np
import pytest
import shapely
from strategies import assert_robot_path_free, occupied_region, robot_outlines

from tessaroid import Disc, PlanarArm, RigidBody, World, plan

BOX = RigidBody([(-1.0, -0.4), (1.0, -0.4), (1.0, 0.4), (-1.0, 0.4)])


def walled_grid() -> World:
    """A 20 x 24 map at 0.5 m a cell, offset from the origin, with a wall and one gap."""
    blocked = np.zeros((20, 24), dtype=bool)
    blocked[:, 11:13] = True
    blocked[8:12, 11:13] = False
    blocked[2, 3] = blocked[16, 19] = True
    return World.from_grid(blocked, resolution=0.5, origin=(-3.0, 1.0))


def body_touches(robot: object, states: np.ndarray, region: object) -> np.ndarray:
    if isinstance(robot, Disc):
        return np.asarray(shapely.distance(shapely.points(states), region) <= robot.radius)
    outlines = robot_outlines(robot, states)
    bodies = (
        shapely.polygons(outlines)
        if isinstance(robot, RigidBody)
        else shapely.linestrings(outlines)
    )
    return np.asarray(shapely.intersects(bodies, region))


ROBOTS = [
    pytest.param(Disc(0.6), 2, id="disc"),
    pytest.param(BOX, 3, id="box"),
    pytest.param(PlanarArm((2.0, 6.0), [1.5, 1.2]), 2, id="arm"),
]


@pytest.mark.parametrize(("robot", "dimension"), ROBOTS)
def test_robot_states_on_a_grid_agree_with_the_cells(robot: object, dimension: int) -> None:
    world = walled_grid()
    (x0, x1), (y0, y1) = world.bounds
    rng = np.random.default_rng(4)
    if isinstance(robot, PlanarArm):
        states = rng.uniform(-np.pi, np.pi, (600, dimension))
    else:
        # Reaching past the map on every side, so the border is tested too.
        states = np.column_stack(
            [rng.uniform(x0 - 1, x1 + 1, 600), rng.uniform(y0 - 1, y1 + 1, 600)]
            + ([rng.uniform(-np.pi, np.pi, 600)] if dimension == 3 else [])
        )
    valid = robot.valid_states(world, states)  # type: ignore[attr-defined]
    expected = ~body_touches(robot, states, occupied_region(world))
    assert valid.any() and not valid.all()
    np.testing.assert_array_equal(valid, expected)


def test_a_disc_may_not_hang_over_the_edge_of_a_free_map() -> None:
    # The map's border belongs to the cells along it, as a polygon world's bounds do: a disc
    # may reach it, never past it.
    world = World.from_grid(np.zeros((10, 10), dtype=bool))
    valid = Disc(1.0).valid_states(world, [[0.5, 5.0], [0.99, 5.0], [1.0, 5.0], [5.0, 9.5]])
    np.testing.assert_array_equal(valid, [False, False, True, False])


@pytest.mark.parametrize(
    ("robot", "start", "goal"),
    [
        pytest.param(Disc(0.6), (-1.0, 6.0), (8.0, 6.0), id="disc"),
        pytest.param(BOX, (-1.0, 6.0, 0.0), (8.0, 6.0, 1.5), id="box"),
    ],
)
def test_robot_plans_on_a_grid_go_through_the_gap_clear_of_every_cell(
    robot: object, start: tuple[float, ...], goal: tuple[float, ...]
) -> None:
    world = walled_grid()
    result = plan(world, start, goal, robot=robot, seed=3)
    assert result.found
    assert_robot_path_free(world, robot, result.path)
