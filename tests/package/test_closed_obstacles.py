"""One rule for "free": obstacles are closed. Points on an obstacle's edge or corner, or on the
boundary, are refused everywhere the package and the command judge points, as the native motion
checks refuse motions touching them; and the README's example runs as written."""

from __future__ import annotations

import os
import re
from pathlib import Path

import numpy as np
import pytest

import tessaroid
from tessaroid.cli import main
from tessaroid.world import World, WorldError, load_world

shapely = pytest.importorskip("shapely")
from shapely.geometry import Point  # noqa: E402
from shapely.geometry import Polygon as ShapelyPolygon  # noqa: E402

README = Path(__file__).resolve().parents[2] / "README.md"
L_SHAPE = [(1, 1), (5, 1), (5, 2), (2, 2), (2, 5), (1, 5)]
WALL = [(0.5, 0.5), (9.5, 0.5), (9.5, 9.5), (0.5, 9.5)]


def _closed_oracle(world: World, point: tuple[float, float]) -> bool:
    """Free by shapely: inside the boundary's interior, and touching no obstacle."""
    p = Point(point)
    if world.boundary is not None and not ShapelyPolygon(world.boundary).contains(p):
        return False
    return not any(ShapelyPolygon(ring).intersects(p) for ring in world.obstacles)


def test_is_free_agrees_with_closed_obstacles_on_a_lattice_through_every_edge() -> None:
    world = World(((0, 10), (0, 10)), [L_SHAPE], boundary=WALL)
    space = tessaroid.world_space(world, seed=0)
    # Half-unit lattice: every vertex, many edge points, and points just off them.
    for x in np.arange(0.0, 10.01, 0.5):
        for y in np.arange(0.0, 10.01, 0.5):
            point = (float(x), float(y))
            expected = _closed_oracle(world, point)
            assert world.is_free(point) == expected, point
            p = np.array(point)
            assert space.valid_transition(p, p) == expected, point


@pytest.mark.parametrize(
    ("point", "message"),
    [
        ((3.0, 2.0), "on the edge of obstacle 0"),  # a face
        ((5.0, 1.0), "on the edge of obstacle 0"),  # a corner
        ((2.0, 2.0), "on the edge of obstacle 0"),  # the reflex corner
        ((1.5, 1.5), "inside obstacle 0"),
        ((0.5, 4.0), "on the boundary"),
        ((0.2, 4.0), "outside the boundary"),
    ],
)
def test_start_on_an_obstacle_or_the_boundary_is_refused_clearly(
    point: tuple[float, float], message: str
) -> None:
    world = World(((0, 10), (0, 10)), [L_SHAPE], boundary=WALL)
    with pytest.raises(WorldError, match=re.escape(message)):
        world.check_point(point, "start")
    with pytest.raises(WorldError, match=re.escape(message)):
        tessaroid.plan(world, point, (8, 8), nodes=50, seed=1)


def test_many_obstacles_name_the_one_a_refused_point_touches() -> None:
    # A lattice of small triangles and squares: points inside, on edges and corners, and in the
    # gaps; each refusal must name an obstacle shapely says the point touches.
    rings = []
    for i in range(12):
        for j in range(12):
            x, y = 3.0 * i + 1.0, 3.0 * j + 1.0
            if (i + j) % 2:
                rings.append([(x, y), (x + 2, y), (x + 2, y + 2), (x, y + 2)])
            else:
                rings.append([(x, y), (x + 2, y), (x, y + 2)])
    wall = [(0.25, 0.25), (36.75, 0.25), (36.75, 36.75), (0.25, 36.75)]
    world = World(((0, 37), (0, 37)), rings, boundary=wall)
    shapes = [ShapelyPolygon(ring) for ring in world.obstacles]
    points = np.random.default_rng(4).integers(0, 75, (400, 2)) / 2.0
    for x, y in points.tolist():
        touched = [i for i, shape in enumerate(shapes) if shape.intersects(Point(x, y))]
        outside = not ShapelyPolygon(wall).contains(Point(x, y))
        assert world.is_free((x, y)) == (not touched and not outside), (x, y)
        if outside:
            with pytest.raises(WorldError, match="outside the boundary"):
                world.check_point((x, y), "start")
            continue
        if not touched:
            assert world.check_point((x, y), "start").tolist() == [x, y]
            continue
        with pytest.raises(WorldError) as refused:
            world.check_point((x, y), "start")
        named = re.search(r"(inside|on the edge of) obstacle (\d+)", str(refused.value))
        assert named is not None, str(refused.value)
        assert int(named.group(2)) in touched
        on_edge = shapes[int(named.group(2))].boundary.intersects(Point(x, y))
        assert (named.group(1) == "on the edge of") == on_edge


def test_the_command_says_the_endpoint_is_the_problem(capsys: pytest.CaptureFixture[str]) -> None:
    status = main(["plan", "maze", "--goal", "95", "50", "--nodes", "100", "--seed", "1"])
    captured = capsys.readouterr()
    assert status == 2 and captured.out == ""
    assert "goal (95.0, 50.0) lies on the edge of obstacle 1" in captured.err
    assert "more --nodes" not in captured.err


def run_readme_block(
    heading: str, folder: Path, monkeypatch: pytest.MonkeyPatch
) -> tuple[str, dict[str, object]]:
    """Runs the first Python block after ``heading`` in the README, as written, in ``folder``
    (with ``tessaroid`` imported, as the blocks before it import it); gives the block and the
    names it left."""
    pytest.importorskip("matplotlib")
    monkeypatch.setenv("MPLBACKEND", "Agg")
    text = README.read_text(encoding="utf-8")
    block = text.split(heading, 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    monkeypatch.chdir(folder)
    namespace: dict[str, object] = {"tessaroid": tessaroid}
    exec(compile(block, str(README), "exec"), namespace)
    return block, namespace


def test_the_readme_example_runs_as_written(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    block, namespace = run_readme_block("## From Python", tmp_path, monkeypatch)
    assert "roadmap=result.roadmap" in block
    again = namespace["again"]
    assert isinstance(again, tessaroid.Plan) and again.found
    world = load_world("maze")
    assert world.is_free(again.start) and world.is_free(again.goal)
    assert os.path.exists(tmp_path / "maze.npz") and os.path.exists(tmp_path / "maze.png")


def test_the_readme_robots_example_runs_as_written_and_its_paths_are_clear(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    from strategies import assert_robot_path_free

    _, namespace = run_readme_block("### Robots", tmp_path, monkeypatch)
    maze, arm_reach = load_world("maze"), load_world("arm-reach")
    for plan, world, robot in [
        (namespace["result"], namespace["world"], namespace["box"]),
        (namespace["disc"], maze, tessaroid.Disc(2.0)),
        (namespace["swing"], arm_reach, namespace["arm"]),
    ]:
        assert isinstance(plan, tessaroid.Plan) and plan.found
        assert_robot_path_free(world, robot, plan.path)
    assert os.path.getsize(tmp_path / "box.gif") > 0
