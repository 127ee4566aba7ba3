"""Worlds that name their robot: files written and read back exactly, hostile robot fields
refused with a WorldError naming the field, and roadmaps of every robot saved, loaded, pickled
and refused for any other robot."""

from __future__ import annotations

import io
import json
import math
import pickle
from pathlib import Path

import numpy as np
import pytest
from strategies import assert_robot_path_free

import tessaroid
from tessaroid import (
    Disc,
    PlanarArm,
    RigidBody,
    RoadmapMismatchError,
    World,
    WorldError,
    load_roadmap,
    save_roadmap,
)

BOUNDS = {"x": [0, 20], "y": [0, 10]}
#: A wall with a wide door: every robot below fits through.
WALL = [[9, -1], [11, -1], [11, 4], [9, 4]]

ROBOTS = [
    (Disc(1.0), [3.0, 5.0], [17.0, 5.0]),
    (RigidBody.box(2.0, 1.0), [3.0, 6.0, 0.5], [17.0, 6.0, -3.0]),
    (RigidBody([[0.0, 0.0], [1.5, 0.0], [0.0, 1.0]]), [3.0, 6.0, 0.0], [17.0, 6.0, 2.0]),
    (
        PlanarArm((10.0, 8.0), [3.0, 2.0], width=0.5, limits=[None, (-2.5, 2.5)]),
        [0.0, 0.0],
        [math.pi, 1.0],
    ),
]
ROBOT_IDS = ["disc", "box", "polygon", "arm"]


def _document(robot: dict[str, object]) -> dict[str, object]:
    return {
        "format": "tessaroid-world",
        "version": 1,
        "name": "door",
        "bounds": BOUNDS,
        "obstacles": [WALL],
        "robot": robot,
    }


@pytest.mark.parametrize(("robot", "start", "goal"), ROBOTS, ids=ROBOT_IDS)
def test_world_files_keep_the_robot_and_its_configurations(
    tmp_path: Path, robot: Disc | RigidBody | PlanarArm, start: list[float], goal: list[float]
) -> None:
    world = World(
        ((0, 20), (0, 10)), [WALL], name="door", robot=robot, robot_start=start, robot_goal=goal
    )
    path = tmp_path / "door.json"
    world.save(path)
    again = World.load(path)
    assert again == world and hash(again) == hash(world)
    assert again.robot == robot
    assert again.robot is not None and again.robot.describe() == robot.describe()
    np.testing.assert_array_equal(again.robot_start, start)
    np.testing.assert_array_equal(again.robot_goal, goal)
    assert pickle.loads(pickle.dumps(world)) == world
    # The text names the kind as a user would write it.
    kind = json.loads(path.read_text())["robot"]["kind"]
    assert kind == {Disc: "disc", PlanarArm: "arm"}.get(
        type(robot), "box" if len(np.asarray(getattr(robot, "footprint", []))) == 4 else "polygon"
    )
    # Another robot, or none, makes another world.
    assert world.with_robot(None) != world
    assert World(((0, 20), (0, 10)), [WALL], name="door") == world.with_robot(None)


@pytest.mark.parametrize(
    ("robot", "field", "fault"),
    [
        ([], "robot", "expected an object"),
        ({"radius": 1}, "robot.kind", "expected one of"),
        ({"kind": "tank"}, "robot.kind", "'tank'"),
        ({"kind": 3}, "robot.kind", "a number"),
        ({"kind": "disc"}, "robot", "needs the key 'radius'"),
        ({"kind": "disc", "radius": 1, "size": [1, 1]}, "robot", "unknown key 'size'"),
        ({"kind": "disc", "radius": "1"}, "robot.radius", "expected a number"),
        ({"kind": "disc", "radius": True}, "robot.radius", "expected a number"),
        ({"kind": "disc", "radius": -1}, "robot", "negative"),
        ({"kind": "disc", "radius": 1e200}, "robot.radius", "beyond"),
        ({"kind": "box", "size": [4]}, "robot.size", "expected"),
        ({"kind": "box", "size": [4, 0]}, "robot", "positive"),
        ({"kind": "polygon", "footprint": [[0, 0], [1, 1], [1, 0], [0, 1]]}, "robot", ""),
        ({"kind": "polygon", "footprint": [[0, 0], [1, 1]]}, "robot", ""),
        ({"kind": "arm", "base": [5, 5]}, "robot", "needs the key 'lengths'"),
        ({"kind": "arm", "base": [5, 5], "lengths": []}, "robot.lengths", "expected a list"),
        ({"kind": "arm", "base": [5, 5], "lengths": [1, 0]}, "robot", "positive"),
        ({"kind": "arm", "base": [5, 5], "lengths": [1] * 65}, "robot.lengths", "65 items"),
        ({"kind": "arm", "base": [5, 5], "lengths": [1], "width": -1}, "robot", "negative"),
        ({"kind": "arm", "base": [5, 5], "lengths": [1], "limits": [[1, 0]]}, "robot", "low"),
        ({"kind": "arm", "base": [5, 5], "lengths": [1], "limits": [None, None]}, "robot", ""),
        ({"kind": "arm", "base": [5, 5], "lengths": [1], "limits": "none"}, "robot.limits", ""),
        ({"kind": "disc", "radius": 1, "start": [3, 5, 0]}, "robot.start", "2 numbers"),
        ({"kind": "disc", "radius": 1, "start": [3, True]}, "robot.start[1]", "number"),
        ({"kind": "disc", "radius": 1, "goal": "home"}, "robot.goal", "expected a list"),
        ({"kind": "disc", "radius": 1, "start": [10, 2]}, "robot start (10, 2)", "obstacle"),
        ({"kind": "disc", "radius": 1, "start": [9.5, 5]}, "robot start (9.5, 5)", "obstacle"),
        ({"kind": "disc", "radius": 1, "goal": [30, 5]}, "robot goal (30, 5)", "outside"),
        ({"kind": "box", "size": [4, 1], "start": [10, 4, 0]}, "robot start", "obstacle"),
        (
            {"kind": "arm", "base": [10, 8], "lengths": [3], "limits": [[0, 1]], "goal": [2]},
            "robot goal (2)",
            "beyond its limits",
        ),
        ({"kind": "arm", "base": [10, 8], "lengths": [5], "start": [-1.5707]}, "robot start", ""),
    ],
)
def test_hostile_robot_fields_are_refused_by_name(
    tmp_path: Path, robot: object, field: str, fault: str
) -> None:
    path = tmp_path / "hostile.json"
    path.write_text(json.dumps(_document(robot)))  # type: ignore[arg-type]
    with pytest.raises(WorldError) as caught:
        World.load(path)
    message = str(caught.value)
    assert message.startswith(f"{path}: {field}"), message
    assert fault in message and "\n" not in message


def test_numbers_json_cannot_hold_are_refused_in_robot_fields(tmp_path: Path) -> None:
    path = tmp_path / "inf.json"
    text = json.dumps(_document({"kind": "disc", "radius": 1, "start": [3, 5]}))
    path.write_text(text.replace("[3, 5]", "[3, 1e999]"))
    with pytest.raises(WorldError, match=r"robot\.start\[1\]: inf is not a finite number"):
        World.load(path)


def test_a_world_robot_is_checked_when_made_in_python() -> None:
    with pytest.raises(WorldError, match="need a robot"):
        World(((0, 20), (0, 10)), robot_start=[1, 1])
    with pytest.raises(WorldError, match="robot must be a Disc"):
        World(((0, 20), (0, 10)), robot="disc:1")  # type: ignore[arg-type]
    with pytest.raises(WorldError, match="must have 3 coordinates"):
        World(((0, 20), (0, 10)), robot=RigidBody.box(1, 1), robot_start=[1, 1])


@pytest.mark.parametrize(("robot", "start", "goal"), ROBOTS, ids=ROBOT_IDS)
def test_roadmaps_of_every_robot_round_trip_and_are_refused_for_every_other(
    robot: Disc | RigidBody | PlanarArm, start: list[float], goal: list[float]
) -> None:
    world = World(((0, 20), (0, 10)), [WALL], robot=robot, robot_start=start, robot_goal=goal)
    first = tessaroid.plan(world, robot=robot, nodes=400, seed=4)
    assert first.found, first.status
    np.testing.assert_array_equal(first.path[0], start)
    assert_robot_path_free(world, robot, first.path)
    stream = io.BytesIO()
    save_roadmap(stream, first.roadmap)
    stream.seek(0)
    copies = [load_roadmap(stream), pickle.loads(pickle.dumps(first.roadmap))]
    for copy in copies:
        again = tessaroid.plan(world, robot=robot, roadmap=copy, seed=4)
        np.testing.assert_array_equal(again.roadmap_path, first.roadmap_path)
        assert again.found
        for other, _, _ in ROBOTS:
            if other == robot:
                continue
            other_world = World(((0, 20), (0, 10)), [WALL])
            here = np.full(other.dimension, 3.0)
            with pytest.raises(ValueError, match=r"another robot|states of length|built for"):
                tessaroid.plan(other_world, here, here, robot=other, roadmap=copy)
    # A slightly other body is another robot too.
    if isinstance(robot, RigidBody):
        grown = RigidBody(robot.footprint * 1.01)
        with pytest.raises(RoadmapMismatchError, match=r"another robot|built for"):
            tessaroid.plan(world, start, goal, robot=grown, roadmap=copies[0])


def test_plan_takes_bodies_starts_from_the_world() -> None:
    bugtrap = tessaroid.load_world("bugtrap")
    box = RigidBody.box(4.0, 1.0)
    result = tessaroid.plan(bugtrap, robot=box, seed=1)
    assert result.found and result.robot == box
    np.testing.assert_array_equal(result.path[0], [42.0, 50.0, 0.0])
    np.testing.assert_array_equal(result.path[-1], [90.0, 50.0, 0.0])
    steps = np.diff(result.path[:, :2], axis=0)
    assert result.planar_length == pytest.approx(float(np.hypot(*steps.T).sum()), rel=1e-12)
    point = tessaroid.plan(bugtrap, seed=1)
    assert point.planar_length == pytest.approx(point.length, rel=1e-12)
    arm_world = tessaroid.load_world("arm-reach")
    arm_plan = tessaroid.plan(arm_world, robot=arm_world.robot, seed=1, nodes=300)
    assert arm_plan.found and arm_plan.planar_length is None
    with pytest.raises(ValueError, match="offers none"):
        tessaroid.plan(bugtrap, robot=PlanarArm((50.0, 50.0), [5.0]), nodes=10)


@pytest.mark.parametrize(
    ("robot", "a", "b"),
    [
        (PlanarArm((10.0, 8.0), [3.0, 2.0]), [0.0, 0.0], [math.pi, 1.0]),
        (PlanarArm((10.0, 8.0), [3.0, 2.0]), [1.0, 0.0], [1.0 + math.pi, 0.0]),
        (RigidBody.box(6.0, 1.0), [10.0, 7.0, 0.0], [10.0, 7.0, math.pi]),
        (RigidBody.box(6.0, 1.0), [10.0, 7.0, -math.pi / 2], [10.0, 7.0, math.pi / 2]),
    ],
)
def test_half_a_turn_is_the_same_motion_both_ways(
    robot: RigidBody | PlanarArm, a: list[float], b: list[float]
) -> None:
    """Either way round is as short: the motion back must sweep the arc the motion there swept,
    or an edge certified one way is travelled through a wall the other way."""
    world = World(((0, 20), (0, 10)), [WALL])
    there = robot.valid_motions(world, [a], [b])
    back = robot.valid_motions(world, [b], [a])
    assert there[0] == back[0]
    space = robot.state_space(world)
    for t in (0.25, 0.5, 0.75):
        forth = space.interpolate(np.array([a]), np.array([b]), t)[0]
        again = space.interpolate(np.array([b]), np.array([a]), 1.0 - t)[0]
        turn = (forth - again + np.pi) % (2 * np.pi) - np.pi
        angles = slice(2, 3) if isinstance(robot, RigidBody) else slice(None)
        np.testing.assert_allclose(turn[angles], 0.0, atol=1e-12)
