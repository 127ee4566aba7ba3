"""Robots on the command line: ``--robot`` texts good and bad, starts and goals for bodies, every
planned path checked with shapely against the real body, animations, and roadmaps refused for
another robot."""

from __future__ import annotations

import json
import math
import os
from pathlib import Path

import numpy as np
import pytest
from strategies import assert_robot_path_free, occupied_region

shapely = pytest.importorskip("shapely")
pytest.importorskip("matplotlib")
os.environ.setdefault("MPLBACKEND", "Agg")

from tessaroid import Disc, PlanarArm, RigidBody, load_world  # noqa: E402
from tessaroid.cli import main  # noqa: E402
from tessaroid.robot_texts import parse_robot_text, robot_text  # noqa: E402


def _run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    status = main(list(argv))
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.mark.parametrize(
    ("text", "robot"),
    [
        ("point", None),
        ("disc:2", Disc(2.0)),
        ("disc:0", Disc(0.0)),
        ("disc:.5", Disc(0.5)),
        ("box:4x1", RigidBody.box(4.0, 1.0)),
        ("BOX:4X1", RigidBody.box(4.0, 1.0)),
        ("box:2.5e0x0.25", RigidBody.box(2.5, 0.25)),
        ("arm:20,15,10@50,50", PlanarArm((50.0, 50.0), [20.0, 15.0, 10.0])),
        ("arm:1@-3,+4", PlanarArm((-3.0, 4.0), [1.0])),
    ],
)
def test_good_specs_make_the_robot_and_name_it_back(text: str, robot: object) -> None:
    made = parse_robot_text(text)
    assert made == robot
    # The name given in summaries reads back to the same robot.
    assert parse_robot_text(robot_text(made)) == robot


@pytest.mark.parametrize(
    ("text", "fault"),
    [
        ("", "unknown kind"),
        ("tank:3", "unknown kind"),
        ("point:1", "unknown kind"),
        ("disc", "not a number"),
        ("disc:", "not a number"),
        ("disc:two", "not a number"),
        ("disc:-1", "negative"),
        ("disc:nan", "not a number"),
        ("disc:inf", "not a number"),
        ("disc:1e999", "finite"),
        ("box:4", "box:WxH"),
        ("box:4x", "box:WxH"),
        ("box:4x1x2", "box:WxH"),
        ("box:4x0", "positive"),
        ("box:-4x1", "positive"),
        ("arm:20,15", "arm:L1,L2"),
        ("arm:@50,50", "arm:L1,L2"),
        ("arm:20,,15@50,50", "arm:L1,L2"),
        ("arm:20,0@50,50", "positive"),
        ("arm:20@x,y", "arm:L1,L2"),
        ("arm:" + ",".join(["1"] * 65) + "@0,0", "65 links"),
    ],
)
def test_bad_specs_exit_2_with_one_line(
    capsys: pytest.CaptureFixture[str], text: str, fault: str
) -> None:
    status, out, err = _run(capsys, "plan", "bugtrap", "--robot", text, "--nodes", "10")
    assert status == 2
    assert out == ""
    assert err.count("\n") == 1 and err.startswith("tessaroid")
    assert "--robot" in err and fault in err


@pytest.mark.parametrize(
    ("argv", "fault"),
    [
        (["bugtrap", "--robot", "box:4x1", "--start", "42"], "--start takes 2 or 3 numbers"),
        (["bugtrap", "--robot", "box:4x1", "--goal", "1", "2", "3", "4"], "--goal takes 2 or 3"),
        (["bugtrap", "--robot", "disc:1", "--start", "42", "50", "0"], "--start takes 2"),
        (["arm-reach", "--start", "0", "0"], "--start takes 3 numbers (one angle per joint)"),
        (["bugtrap", "--start", "42", "50", "0"], "--start takes 2 numbers"),
        # The start's point is free, but the 4 x 1 box there reaches into the trap's wall.
        (["bugtrap", "--robot", "box:4x1", "--start", "54.5", "50"], "start (54.5, 50, 0)"),
        (["bugtrap", "--robot", "box:4x1", "--goal", "120", "50"], "outside the bounds"),
        (["bugtrap", "--robot", "disc:3", "--goal", "58", "50"], "on or in an obstacle"),
        (["arm-reach", "--robot", "arm:10,10@50,50"], "--start Q1 Q2 and --goal Q1 Q2"),
        (["arm-reach", "--robot", "box:4x1", "--out", "x.mp5"], "names no picture"),
    ],
)
def test_bad_starts_and_goals_exit_2_with_one_line(
    capsys: pytest.CaptureFixture[str], argv: list[str], fault: str
) -> None:
    status, out, err = _run(capsys, "plan", *argv, "--nodes", "10")
    assert status == 2, err
    assert out == ""
    assert err.count("\n") == 1
    assert fault in err


def test_the_refused_box_start_does_touch_the_wall() -> None:
    """The oracle for the refusal above: shapely sees the box at (54.5, 50, 0) meet the trap."""
    world = load_world("bugtrap")
    corners = np.array([[52.5, 49.5], [56.5, 49.5], [56.5, 50.5], [52.5, 50.5]])
    assert shapely.Polygon(corners).intersects(occupied_region(world))
    assert world.is_free((54.5, 50.0))


def _planar(path: np.ndarray) -> float:
    return float(np.sum(np.hypot(*np.diff(path[:, :2], axis=0).T)))


#: Every robot the command plans for here, with the world and options: each path is checked.
CLI_PLANS = [
    ("bugtrap", "box:4x1", [], RigidBody.box(4.0, 1.0)),
    ("bugtrap", "disc:2", [], Disc(2.0)),
    ("maze", "disc:2", [], Disc(2.0)),
    ("narrow-passage", "disc:0.5", ["--nodes", "3000"], Disc(0.5)),
    (
        "arm-reach",
        None,  # the world's own arm
        [],
        PlanarArm((50.0, 50.0), [20.0, 15.0, 10.0], width=1.5),
    ),
    (
        "open-field",
        "arm:20,15,10@50,30",
        ["--start", "-1.5707963", "0", "0", "--goal", "-2.04", "-2.7", "-2.67"],
        PlanarArm((50.0, 30.0), [20.0, 15.0, 10.0]),
    ),
    (
        "bugtrap",
        "box:6x1.5",
        ["--start", "42", "50", "1.5", "--goal", "90", "50", "-1"],
        RigidBody.box(6.0, 1.5),
    ),
]


@pytest.mark.parametrize(("world_name", "text", "extra", "robot"), CLI_PLANS)
def test_planned_robot_paths_are_free_for_the_body(
    capsys: pytest.CaptureFixture[str],
    world_name: str,
    text: str | None,
    extra: list[str],
    robot: Disc | RigidBody | PlanarArm,
) -> None:
    robot_args = [] if text is None else ["--robot", text]
    status, out, err = _run(
        capsys, "plan", world_name, *robot_args, *extra, "--seed", "5", "--json"
    )
    assert status == 0, err
    report = json.loads(out)
    world = load_world(world_name)
    path = np.array(report["path"], dtype=np.float64)
    assert report["found"] is True
    assert path.shape == (report["waypoints"], robot.dimension)
    assert report["robot"] == (text if text is not None else robot_text(robot))
    offered = world.endpoints_for(robot)
    if "--start" not in extra:
        np.testing.assert_array_equal(path[0], offered[0])
        np.testing.assert_array_equal(path[-1], offered[1])
    assert_robot_path_free(world, robot, path)
    if isinstance(robot, PlanarArm):
        assert report["planar_length"] is None
    else:
        assert report["planar_length"] == pytest.approx(_planar(path), rel=1e-12)
    # The length is under the robot's metric: at least the distance the reference point moves.
    assert report["length"] >= _planar(path) * (1 - 1e-12) or isinstance(robot, PlanarArm)


def test_summary_names_the_robot_and_the_distance_in_the_plane(
    capsys: pytest.CaptureFixture[str],
) -> None:
    status, out, err = _run(capsys, "plan", "bugtrap", "--robot", "box:4x1", "--seed", "2")
    assert status == 0, err
    assert "robot      box:4x1 (a rigid body of 4 vertices" in out
    found = next(line for line in out.splitlines() if line.startswith("path"))
    assert "in the plane" in found and "from (42, 50, 0) to (90, 50, 0)" in out


def test_world_robot_is_used_unless_told_otherwise(capsys: pytest.CaptureFixture[str]) -> None:
    status, out, _ = _run(capsys, "plan", "arm-reach", "--seed", "1", "--json")
    assert status == 0
    assert len(json.loads(out)["start"]) == 3
    status, out, _ = _run(capsys, "plan", "arm-reach", "--robot", "point", "--seed", "1", "--json")
    assert status == 0
    report = json.loads(out)
    assert report["robot"] == "point" and report["start"] == [5.0, 50.0]
    status, out, _ = _run(capsys, "worlds")
    assert "for the robot arm:20,15,10@50,50 width 1.5" in out


@pytest.mark.not_under_sanitizer(
    "matplotlib and Pillow load native code the sanitizer runtime rejects"
)
def test_out_gif_animates_the_body(capsys: pytest.CaptureFixture[str], tmp_path: Path) -> None:
    from PIL import Image

    target = tmp_path / "plan.gif"
    status, out, err = _run(
        capsys, "plan", "bugtrap", "--robot", "box:4x1", "--out", str(target), "--seed", "3"
    )
    assert status == 0, err
    assert f"animation  {target}" in out
    assert target.read_bytes()[:6] in (b"GIF87a", b"GIF89a")
    with Image.open(target) as movie:
        assert movie.n_frames >= 10
        frames = []
        for index in (0, movie.n_frames - 1):
            movie.seek(index)
            frames.append(np.asarray(movie.convert("RGB")))
    # The body moved: the first and last frames differ, and each shows more than a blank page.
    assert not np.array_equal(frames[0], frames[1])
    for frame in frames:
        assert len(np.unique(frame.reshape(-1, 3), axis=0)) > 4


@pytest.mark.not_under_sanitizer("matplotlib loads native code the sanitizer runtime rejects")
def test_out_mp4_without_ffmpeg_is_refused_before_planning(
    capsys: pytest.CaptureFixture[str], tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    from matplotlib import animation

    monkeypatch.setattr(animation.FFMpegWriter, "isAvailable", classmethod(lambda cls: False))
    target = tmp_path / "plan.mp4"
    status, out, err = _run(capsys, "plan", "bugtrap", "--robot", "disc:1", "--out", str(target))
    assert status == 2 and out == ""
    assert "ffmpeg" in err and err.count("\n") == 1
    assert not target.exists()


@pytest.mark.parametrize(
    ("first", "second"),
    [("box:4x1", "box:4x1.5"), ("box:4x1", "disc:1"), ("disc:1", "point"), ("point", "disc:0")],
)
def test_a_roadmap_saved_for_one_robot_is_refused_for_another(
    capsys: pytest.CaptureFixture[str], tmp_path: Path, first: str, second: str
) -> None:
    saved = tmp_path / "roadmap.npz"
    status, _, err = _run(
        capsys, "plan", "bugtrap", "--robot", first, "--nodes", "300", "--seed", "1",
        "--save-roadmap", str(saved),
    )  # fmt: skip
    assert status in (0, 1), err
    status, out, err = _run(capsys, "plan", "bugtrap", "--robot", second, "--roadmap", str(saved))
    assert status == 2 and out == ""
    assert any(words in err for words in ("another robot", "built for", "states of length"))
    # The same robot takes it back.
    status, _, err = _run(capsys, "plan", "bugtrap", "--robot", first, "--roadmap", str(saved))
    assert status in (0, 1), err


def test_the_arm_world_is_the_arm_reaching_its_tips() -> None:
    world = load_world("arm-reach")
    arm = world.robot
    assert isinstance(arm, PlanarArm)
    assert world.robot_start is not None and world.robot_goal is not None
    assert world.start is not None and world.goal is not None
    np.testing.assert_allclose(arm.joints(world.robot_start)[-1], world.start, atol=1e-12)
    np.testing.assert_allclose(arm.joints(world.robot_goal)[-1], world.goal, atol=1e-12)
    # The straight swing between them sweeps through a block: planning has work to do.
    turn = np.linspace(math.pi, 0.0, 200)
    swing = np.column_stack([turn, np.zeros_like(turn), np.zeros_like(turn)])
    assert not arm.valid_states(world, swing).all()
