"""Robots with bodies: states against shapely, certified motions against exact sweeps (discs) and
dense sampling (bodies, arms), touching, thin walls, corners and the wrap of angles."""

from __future__ import annotations

import math
from collections.abc import Callable

import numpy as np
import pytest
import shapely

from tessaroid import World
from tessaroid.robots import Disc, PlanarArm, RigidBody

#: Samples per motion in the dense oracle: far finer than any clearance the tests rely on.
DENSE = 400
#: Distances this close to a decision threshold are left out of random comparisons.
TIE = 1e-9

BOX = [[0.0, 0.0], [20.0, 0.0], [20.0, 20.0], [0.0, 20.0]]


def scattered_world(seed: int, count: int) -> World:
    rng = np.random.default_rng(seed)
    obstacles = []
    for _ in range(count):
        centre = rng.uniform(1.0, 19.0, 2)
        half = rng.uniform(0.2, 1.2, 2)
        obstacles.append(centre + np.array([[-1, -1], [1, -1], [1, 1], [-1, 1]]) * half)
    return World(((0.0, 20.0), (0.0, 20.0)), obstacles, boundary=BOX)


def occupied(world: World) -> shapely.Geometry:
    """The world's occupied region as one shapely geometry, boundary included."""
    outside = shapely.box(-1e3, -1e3, 1e3, 1e3).difference(shapely.Polygon(world.boundary))
    region = shapely.union_all([outside, *(shapely.Polygon(r) for r in world.obstacles)])
    shapely.prepare(region)
    return region


def body_geometries(robot: RigidBody | PlanarArm, states: np.ndarray) -> np.ndarray:
    """The body at each state as a shapely geometry, computed here rather than by the robot."""
    states = np.atleast_2d(states)
    if isinstance(robot, RigidBody):
        c, s = np.cos(states[:, 2]), np.sin(states[:, 2])
        x, y = robot.footprint[:, 0], robot.footprint[:, 1]
        ring_x = states[:, :1] + c[:, None] * x - s[:, None] * y
        ring_y = states[:, 1:2] + s[:, None] * x + c[:, None] * y
        return shapely.polygons(np.stack([ring_x, ring_y], axis=2))
    headings = np.cumsum(states, axis=1)
    lengths = np.array(robot.lengths)
    steps = np.stack([np.cos(headings), np.sin(headings)], axis=2) * lengths[None, :, None]
    joints = np.concatenate(
        [np.broadcast_to(robot.base, (len(states), 1, 2)), robot.base + np.cumsum(steps, axis=1)],
        axis=1,
    )
    return shapely.linestrings(joints)


def shapely_free(
    robot: RigidBody | PlanarArm, region: shapely.Geometry, states: np.ndarray
) -> np.ndarray:
    """Whether each state's body keeps strictly clear of the region: shapely's verdict."""
    geometries = body_geometries(robot, states)
    if isinstance(robot, PlanarArm) and robot.width > 0.0:
        return shapely.distance(geometries, region) > robot.width / 2
    return ~shapely.intersects(geometries, region)


def dense_motion(
    space_interpolate: Callable[[np.ndarray, np.ndarray, float], np.ndarray],
    a: np.ndarray,
    b: np.ndarray,
) -> np.ndarray:
    return np.vstack([space_interpolate(a, b, t) for t in np.linspace(0.0, 1.0, DENSE)])


# ---------------------------------------------------------------- disc


@pytest.mark.parametrize("radius", [0.0, 0.35, 1.3])
def test_disc_states_and_motions_equal_shapely(radius: float) -> None:
    world = scattered_world(1, 25)
    region = occupied(world)
    disc = Disc(radius)
    rng = np.random.default_rng(2)
    starts = rng.uniform(0.0, 20.0, (600, 2))
    ends = starts + rng.normal(0.0, 2.0, (600, 2))
    state_d = shapely.distance(shapely.points(starts), region)
    motion_d = shapely.distance(shapely.linestrings(np.stack([starts, ends], axis=1)), region)
    keep = (np.abs(state_d - radius) > TIE) & (np.abs(motion_d - radius) > TIE)
    states = disc.valid_states(world, starts)
    motions = disc.valid_motions(world, starts, ends)
    np.testing.assert_array_equal(states[keep], (state_d > radius)[keep])
    np.testing.assert_array_equal(motions[keep], (motion_d > radius)[keep])
    assert 0.05 < motions.mean() < 0.95


def test_disc_touching_a_wall_collides() -> None:
    world = World(
        ((0, 10), (0, 10)),
        [[[4, 0], [6, 0], [6, 5], [4, 5]]],
        boundary=[[0, 0], [10, 0], [10, 10], [0, 10]],
    )
    disc = Disc(1.0)
    assert not disc.valid_states(world, [3.0, 3.0])[0]  # tangent to the face x = 4
    assert disc.valid_states(world, [2.9, 3.0])[0]
    # Sweeping over the top corner at exactly the radius touches it.
    assert not disc.valid_motions(world, [[2.0, 6.0]], [[8.0, 6.0]])[0]
    assert disc.valid_motions(world, [[2.0, 6.0 + 1e-9]], [[8.0, 6.0 + 1e-9]])[0]


# ---------------------------------------------------------------- rigid body

L_SHAPE = [[-1.0, -0.5], [1.5, -0.5], [1.5, 0.0], [0.0, 0.0], [0.0, 1.0], [-1.0, 1.0]]


def test_rigid_body_states_equal_shapely() -> None:
    world = scattered_world(3, 30)
    region = occupied(world)
    body = RigidBody(L_SHAPE)
    rng = np.random.default_rng(4)
    poses = np.column_stack([rng.uniform(0, 20, (2000, 2)), rng.uniform(-np.pi, np.pi, 2000)])
    expected = shapely_free(body, region, poses)
    distance = shapely.distance(body_geometries(body, poses), region)
    keep = (distance > TIE) | ~expected
    got = body.valid_states(world, poses)
    np.testing.assert_array_equal(got[keep], expected[keep])
    assert 0.1 < got.mean() < 0.9


def test_body_inside_nothing_but_around_an_obstacle_collides() -> None:
    # A small obstacle wholly inside the footprint: no edge touches it.
    world = World(((0, 10), (0, 10)), [[[4.9, 4.9], [5.1, 4.9], [5.1, 5.1], [4.9, 5.1]]])
    body = RigidBody.box(2.0, 2.0)
    assert not body.valid_states(world, [5.0, 5.0, 0.3])[0]
    assert body.valid_states(world, [8.0, 8.0, 0.3])[0]


def certified_against_dense(
    robot: RigidBody | PlanarArm, world: World, starts: np.ndarray, ends: np.ndarray
) -> tuple[np.ndarray, np.ndarray]:
    """(certified, dense_free) per motion; dense_free is shapely's verdict on DENSE samples."""
    region = occupied(world)
    space = robot.state_space(world)
    certified = robot.valid_motions(world, starts, ends)
    dense_free = np.array(
        [
            shapely_free(robot, region, dense_motion(space.interpolate, a[None], b[None])).all()
            for a, b in zip(starts, ends, strict=True)
        ]
    )
    return certified, dense_free


def test_rigid_body_certified_motions_are_free_and_not_overcautious() -> None:
    world = scattered_world(5, 18)
    body = RigidBody(L_SHAPE)
    rng = np.random.default_rng(6)
    poses = np.column_stack([rng.uniform(0, 20, (3000, 2)), rng.uniform(-np.pi, np.pi, 3000)])
    poses = poses[body.valid_states(world, poses)][:300]
    starts = poses[:150]
    ends = starts + np.column_stack([rng.normal(0, 1.5, (150, 2)), rng.normal(0, 1.2, 150)])
    ends[:, 2] = (ends[:, 2] + np.pi) % (2 * np.pi) - np.pi
    certified, dense_free = certified_against_dense(body, world, starts, ends)
    assert not np.any(certified & ~dense_free), "a certified motion hits an obstacle"
    assert dense_free.sum() > 30
    assert certified.sum() >= 0.9 * dense_free.sum()


def test_rigid_body_short_turn_crosses_pi() -> None:
    # A long bar in a low corridor: lying flat (theta near +-pi) it fits, standing up it does not.
    world = World(
        ((0, 20), (0, 4)),
        [],
        boundary=[[0, 0], [20, 0], [20, 4], [0, 4]],
    )
    bar = RigidBody.box(6.0, 0.4)
    start = np.array([[10.0, 2.0, math.pi - 0.15]])
    end = np.array([[11.0, 2.0, -math.pi + 0.15]])
    assert bar.valid_states(world, np.vstack([start, end])).all()
    assert bar.valid_motions(world, start, end)[0]
    # Standing up it hits floor and ceiling, so turning the long way round, through 0 and
    # upright, is blocked; the same target reached by the short way is not.
    upright = np.array([[10.5, 2.0, math.pi / 2]])
    assert not bar.valid_states(world, upright)[0]
    assert not bar.valid_motions(world, start, np.array([[10.5, 2.0, 0.0]]))[0]
    assert bar.valid_motions(world, start, np.array([[10.5, 2.0, math.pi - 0.01]]))[0]


@pytest.mark.parametrize("thickness", [1e-3, 1e-6])
def test_rigid_body_does_not_jump_a_thin_wall(thickness: float) -> None:
    wall = [[10.0, 0.0], [10.0 + thickness, 0.0], [10.0 + thickness, 20.0], [10.0, 20.0]]
    world = World(((0, 20), (0, 20)), [wall], boundary=BOX)
    body = RigidBody.box(0.5, 0.5)
    start, end = np.array([[8.0, 10.0, 0.0]]), np.array([[12.0, 10.0, 1.0]])
    assert body.valid_states(world, np.vstack([start, end])).all()
    assert not body.valid_motions(world, start, end)[0]


def test_rigid_body_turning_into_a_corner_collides() -> None:
    # The bar's end sweeps through a corner's tip while its centre stays put; both ends free.
    world = World(((0, 20), (0, 20)), [[[12.0, 11.0], [13.0, 11.0], [13.0, 12.0], [12.0, 12.0]]])
    bar = RigidBody.box(6.0, 0.2)
    start, end = np.array([[10.0, 10.0, 0.0]]), np.array([[10.0, 10.0, 0.9]])
    # The corner (12, 11) lies 2.24 from the centre at angle 0.46, inside the bar's sweep.
    assert bar.valid_states(world, np.vstack([start, end])).all()
    assert not bar.valid_motions(world, start, end)[0]


@pytest.mark.parametrize(
    ("gap", "bump", "free"),
    [
        (1e-4, None, True),  # grazing the whole way: certified by the exact translation sweep
        (1e-4, [[20.0, 0.5], [20.01, 0.5], [20.01, 1.0 + 2e-4], [20.0, 1.0 + 2e-4]], False),
        (0.5, [[19.9, 4.9], [20.1, 4.9], [20.1, 5.1], [19.9, 5.1]], False),  # wholly swept over
    ],
)
def test_rigid_body_sliding_past_a_wall_is_certified_exactly(
    gap: float, bump: list[list[float]] | None, free: bool
) -> None:
    wall = [[0.0, 0.0], [40.0, 0.0], [40.0, 1.0], [0.0, 1.0]]
    world = World(((0.0, 40.0), (0.0, 10.0)), [wall] + ([bump] if bump else []))
    box = RigidBody.box(4.0, 1.0)
    # The box's lower edge runs `gap` above the wall, or across the middle of the second world.
    y = 1.5 + gap if gap < 0.5 else 5.0
    starts, ends = np.array([[5.0, y, 0.0]]), np.array([[35.0, y, 0.0]])
    assert box.valid_states(world, np.vstack([starts, ends])).all()
    region = shapely.union_all([shapely.Polygon(r) for r in world.obstacles])
    dense = np.column_stack([np.linspace(5.0, 35.0, 4001), np.full(4001, y), np.zeros(4001)])
    assert (~shapely.intersects(body_geometries(box, dense), region)).all() == free
    assert box.valid_motions(world, starts, ends)[0] == free


# ---------------------------------------------------------------- planar arm


@pytest.mark.parametrize("width", [0.0, 0.3])
def test_arm_states_equal_shapely(width: float) -> None:
    world = scattered_world(11, 25)  # the base at (10, 10) is 2 clear of every obstacle
    region = occupied(world)
    arm = PlanarArm((10.0, 10.0), [3.0, 2.5, 2.0], width=width)
    rng = np.random.default_rng(8)
    angles = rng.uniform(-np.pi, np.pi, (1500, 3))
    expected = shapely_free(arm, region, angles)
    distance = shapely.distance(body_geometries(arm, angles), region)
    keep = np.abs(distance - width / 2) > TIE
    got = arm.valid_states(world, angles)
    np.testing.assert_array_equal(got[keep], expected[keep])
    assert 0.05 < got.mean() < 0.95


@pytest.mark.parametrize("width", [0.0, 0.3])
def test_arm_certified_motions_are_free_and_not_overcautious(width: float) -> None:
    world = scattered_world(9, 14)
    arm = PlanarArm((10.0, 10.0), [3.0, 2.5, 2.0], width=width)
    rng = np.random.default_rng(10)
    angles = rng.uniform(-np.pi, np.pi, (3000, 3))
    angles = angles[arm.valid_states(world, angles)]
    starts = angles[:150]
    ends = (starts + rng.normal(0, 0.6, (150, 3)) + np.pi) % (2 * np.pi) - np.pi
    certified, dense_free = certified_against_dense(arm, world, starts, ends)
    assert not np.any(certified & ~dense_free), "a certified motion hits an obstacle"
    assert dense_free.sum() > 30
    assert certified.sum() >= 0.9 * dense_free.sum()


def test_arm_tip_touching_a_wall_collides() -> None:
    world = World(((0, 10), (0, 10)), [[[7, 0], [8, 0], [8, 10], [7, 10]]])
    arm = PlanarArm((2.0, 5.0), [3.0, 2.0])
    assert not arm.valid_states(world, [0.0, 0.0])[0]  # tip at (7, 5), on the wall's face
    assert arm.valid_states(world, [0.0, 0.1])[0]
    assert not PlanarArm((2.0, 5.0), [3.0, 1.9], width=0.2).valid_states(world, [0.0, 0.0])[0]


def test_arm_joint_limits_bound_states_and_motions() -> None:
    world = World(((0, 10), (0, 10)))
    arm = PlanarArm((5.0, 5.0), [1.0, 1.0], limits=[None, (-1.0, 1.0)])
    assert arm.valid_states(world, [[3.0, 0.5], [3.0, 1.2]]).tolist() == [True, False]
    assert not arm.valid_motions(world, [[3.0, 0.5]], [[-3.0, 1.5]])[0]
    # A limited joint moves linearly: from -0.9 to 0.9 through 0, never by the wrap.
    space = arm.state_space(world)
    middle = space.interpolate(np.array([[0.0, -0.9]]), np.array([[0.0, 0.9]]), 0.5)
    assert middle[0, 1] == pytest.approx(0.0)


def test_arm_short_turn_crosses_pi() -> None:
    # A wall right of the base: swinging through angle 0 hits it, through +-pi does not.
    world = World(((0, 10), (0, 10)), [[[6, 0], [7, 0], [7, 10], [6, 10]]])
    arm = PlanarArm((5.0, 5.0), [2.0])
    start, end = np.array([[math.pi - 0.5]]), np.array([[-math.pi + 0.5]])
    assert arm.valid_motions(world, start, end)[0]
    assert not arm.valid_motions(world, start, np.array([[0.5]]))[0]


# ---------------------------------------------------------------- parameters and descriptions


@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (lambda: Disc(-1.0), ValueError, "Disc: radius"),
        (lambda: Disc(float("nan")), ValueError, "Disc: radius"),
        (lambda: Disc("1"), TypeError, "Disc: radius"),
        (lambda: RigidBody([[0, 0], [1, 0]]), ValueError, "at least 3"),
        (lambda: RigidBody([[0, 0], [2, 2], [2, 0], [0, 1]]), ValueError, "not simple"),
        (lambda: RigidBody([[0, 0], [1, 0], [2, 0]]), ValueError, "RigidBody"),
        (lambda: RigidBody([0, 1, 2]), ValueError, "shape"),
        (lambda: RigidBody.box(0.0, 1.0), ValueError, "positive"),
        (lambda: PlanarArm((0, 0), []), ValueError, "at least one link"),
        (lambda: PlanarArm((0, 0), [1.0, -2.0]), ValueError, r"lengths\[1\]"),
        (lambda: PlanarArm((0, 0), [1.0], width=-1.0), ValueError, "width"),
        (lambda: PlanarArm((0, 0), [1.0], limits=[(1.0, 0.0)]), ValueError, "low < high"),
        (lambda: PlanarArm((0, 0), [1.0], limits=[None, None]), ValueError, "one entry"),
        (lambda: PlanarArm((0, np.inf), [1.0]), ValueError, "base"),
    ],
)
def test_bad_robot_parameters_are_refused(
    make: Callable[[], object], error: type[Exception], message: str
) -> None:
    with pytest.raises(error, match=message):
        make()


def test_descriptions_tell_robots_apart_and_reprs_are_short() -> None:
    robots = [
        Disc(0.5),
        Disc(0.5000000001),
        RigidBody.box(1.0, 2.0),
        RigidBody.box(2.0, 1.0),
        PlanarArm((0, 0), [1.0, 2.0]),
        PlanarArm((0, 0), [1.0, 2.0], width=0.1),
        PlanarArm((0, 0), [1.0, 2.0], limits=[None, (-1.0, 1.0)]),
    ]
    descriptions = [robot.describe() for robot in robots]
    assert len(set(descriptions)) == len(robots)
    assert descriptions[0] == Disc(0.5).describe()
    assert all(len(repr(robot)) < 80 for robot in robots)
    assert repr(Disc(0.5)) == "Disc(0.5)"
