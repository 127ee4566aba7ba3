"""Roadmaps remember the world they were built for: a roadmap of one world is refused in
another, by the package and by the command; bare roadmaps are checked edge by edge."""

from __future__ import annotations

import copy
import gc
import io
import pickle
import weakref
from pathlib import Path

import numpy as np
import pytest

import _tessaroid as ts
import tessaroid
from tessaroid import _planning
from tessaroid.cli import main
from tessaroid.fingerprint import RoadmapMismatchError, fingerprint, stamp_of
from tessaroid.planner import world_space
from tessaroid.roadmap_io import load_roadmap, save_roadmap
from tessaroid.world import World, load_world

shapely = pytest.importorskip("shapely")
from shapely.geometry import LineString  # noqa: E402
from shapely.geometry import Polygon as ShapelyPolygon  # noqa: E402

SQUARE = [(2, 2), (4, 2), (4, 4), (2, 4)]


def _roadmap_bytes(roadmap: ts.Roadmap) -> list[bytes]:
    parts = _planning.roadmap_parts(roadmap)
    return [np.asarray(parts[key]).tobytes() for key in sorted(parts)]


def _write_version_1(path: Path, roadmap: ts.Roadmap) -> None:
    """A roadmap file as the first release wrote it: no fingerprint."""
    np.savez_compressed(
        path,
        format=np.array("tessaroid-roadmap"),
        version=np.array(1, dtype=np.int64),
        **_planning.roadmap_parts(roadmap),
    )


def _assert_clear_of(path: np.ndarray, world: World) -> None:
    blocked = [ShapelyPolygon(ring) for ring in world.obstacles]
    line = LineString(path)
    assert not any(line.intersects(polygon) for polygon in blocked)


def test_fingerprint_covers_what_decides_edges_and_nothing_else() -> None:
    base = World(((0, 10), (0, 10)), [SQUARE], name="a", start=(1, 1), goal=(9, 9))
    renamed = World(((0, 10), (0, 10)), [SQUARE[::-1]], name="b", start=(5, 9), goal=(9, 1))
    moved = World(((0, 10), (0, 10)), [[(2, 2), (4, 2), (4, 4.5), (2, 4)]])
    wider = World(((0, 11), (0, 10)), [SQUARE])
    walled = World(((0, 10), (0, 10)), [SQUARE], boundary=[(0.5, 0.5), (9.5, 0.5), (9.5, 9.5)])

    class Disc:
        def describe(self) -> str:
            return "disc radius 0.5"

    digest = fingerprint(base)
    assert digest == fingerprint(renamed)
    others = {
        fingerprint(moved),
        fingerprint(wider),
        fingerprint(walled),
        fingerprint(base, cost="squared"),
        fingerprint(base, robot=Disc()),
    }
    assert digest not in others and len(others) == 5
    assert len(digest) == 64 and int(digest, 16) >= 0


def test_a_roadmap_of_one_world_is_refused_in_another_naming_both() -> None:
    maze, bugtrap = load_world("maze"), load_world("bugtrap")
    built = tessaroid.plan(maze, nodes=300, seed=1)
    before = _roadmap_bytes(built.roadmap)
    with pytest.raises(RoadmapMismatchError, match=r"'maze'.*'bugtrap'"):
        tessaroid.plan(bugtrap, roadmap=built.roadmap)
    # Refused before anything was added: the roadmap is as it was.
    assert _roadmap_bytes(built.roadmap) == before
    again = tessaroid.plan(maze, (5, 50), (95, 60), roadmap=built.roadmap)
    assert again.roadmap is built.roadmap


@pytest.mark.parametrize("carry", ["file", "pickle", "deepcopy"])
def test_the_fingerprint_travels_with_the_roadmap(carry: str) -> None:
    maze = load_world("maze")
    roadmap = tessaroid.plan(maze, nodes=200, seed=2).roadmap
    if carry == "file":
        stream = io.BytesIO()
        save_roadmap(stream, roadmap)
        stream.seek(0)
        copied = load_roadmap(stream)
    elif carry == "pickle":
        copied = pickle.loads(pickle.dumps(roadmap))
    else:
        copied = copy.deepcopy(roadmap)
    assert copied is not roadmap and stamp_of(copied) == stamp_of(roadmap)
    with pytest.raises(RoadmapMismatchError, match="'maze'"):
        tessaroid.plan(load_world("bugtrap"), roadmap=copied)


def test_a_version_1_file_loads_bare_and_is_checked_edge_by_edge(tmp_path: Path) -> None:
    maze, bugtrap = load_world("maze"), load_world("bugtrap")
    roadmap = tessaroid.plan(maze, nodes=300, seed=3).roadmap
    old = tmp_path / "old.npz"
    _write_version_1(old, roadmap)
    bare = load_roadmap(old)
    assert stamp_of(bare) is None
    with pytest.raises(RoadmapMismatchError, match=r"no fingerprint.*'bugtrap'.*(not valid|edge)"):
        tessaroid.plan(bugtrap, roadmap=bare)
    # In its own world every state and edge passes, and it is stamped for next time.
    result = tessaroid.plan(maze, roadmap=load_roadmap(old))
    assert result.found
    _assert_clear_of(result.path, maze)
    assert stamp_of(result.roadmap) is not None


def test_a_bare_roadmap_with_one_edge_through_a_wall_is_refused() -> None:
    world = World(((0, 10), (0, 10)), [[(4, 0), (6, 0), (6, 8), (4, 8)]], start=(1, 1), goal=(9, 1))
    space = ts.PolygonSpace(world.polygons(), (0, 10), (0, 10))
    bare = ts.build_prm(3000, 100, 10, space)
    # build_prm prices edges by squared length: right for the squared cost model only.
    result = tessaroid.plan(world, roadmap=bare, cost="squared")
    assert result.found and stamp_of(bare) is not None
    _assert_clear_of(result.path, world)
    wrong = ts.build_prm(200, 50, 8, space)
    wrong.add_node(np.array([9.0, 1.5]), np.empty((0, 2)), np.empty(0))
    wrong.add_node(np.array([1.0, 1.5]), np.array([[9.0, 1.5]]), np.array([64.0]))
    with pytest.raises(
        RoadmapMismatchError, match=r"edge \((1|9).0, 1.5\)-\((9|1).0, 1.5\) is not a valid"
    ):
        tessaroid.plan(world, roadmap=wrong, cost="squared")
    with pytest.raises(RoadmapMismatchError, match="another cost model"):
        tessaroid.plan(world, roadmap=ts.build_prm(200, 50, 8, space))


def test_a_stamped_roadmap_that_gains_an_edge_through_a_wall_is_checked_again(
    tmp_path: Path,
) -> None:
    world = World(((0, 10), (0, 10)), [[(4, 0), (6, 0), (6, 8), (4, 8)]], start=(1, 1), goal=(9, 1))
    first = tessaroid.plan(world, nodes=300, seed=2)
    roadmap = first.roadmap
    assert stamp_of(roadmap) is not None
    # Two nodes beside the wall's foot, joined straight through it, added by hand after the
    # roadmap was stamped.
    roadmap.add_node(np.array([3.0, 0.5]), np.empty((0, 2)), np.empty(0))
    roadmap.add_node(np.array([7.0, 0.5]), np.array([[3.0, 0.5]]), np.array([4.0]))
    assert stamp_of(roadmap) is None
    saved = tmp_path / "grown.npz"
    save_roadmap(saved, roadmap)
    for candidate in (roadmap, load_roadmap(saved), pickle.loads(pickle.dumps(roadmap))):
        with pytest.raises(RoadmapMismatchError, match=r"edge .* is not a valid motion"):
            tessaroid.plan(world, (3.0, 0.5), (7.0, 0.5), roadmap=candidate)
    # What plan() itself adds stays trusted.
    kept = tessaroid.plan(world, nodes=300, seed=2).roadmap
    before = kept.n_states
    tessaroid.plan(world, (1.0, 9.0), (9.0, 9.0), roadmap=kept, keep_endpoints=True)
    assert kept.n_states == before + 2 and stamp_of(kept) is not None


def test_native_roadmaps_are_weakly_referenced_and_the_table_forgets_them() -> None:
    roadmap = tessaroid.plan(load_world("maze"), nodes=50, seed=4).roadmap
    ref = weakref.ref(roadmap)
    assert stamp_of(roadmap) is not None
    from tessaroid import fingerprint as module

    count = len(module._STAMPS)
    del roadmap
    gc.collect()
    assert ref() is None and len(module._STAMPS) == count - 1


def test_the_command_refuses_a_roadmap_of_another_world(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    saved = tmp_path / "maze.npz"
    assert (
        main(["plan", "maze", "--nodes", "300", "--seed", "1", "--save-roadmap", str(saved)]) == 0
    )
    capsys.readouterr()
    status = main(["plan", "bugtrap", "--roadmap", str(saved)])
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and "'maze'" in err and "'bugtrap'" in err
    assert main(["plan", "maze", "--roadmap", str(saved), "--json"]) == 0


def test_world_space_is_the_space_the_check_uses() -> None:
    world = load_world("maze")
    space = world_space(world, seed=0)
    assert not space.valid_transition(np.array([95.0, 50.0]), np.array([95.0, 50.0]))


@pytest.mark.parametrize(
    "call",
    [
        {"start": (4.0, 4.0)},  # on an obstacle's edge
        {"nodes": 2.5},
        {"k": True},
        {"seed": -1},
        {"world": "bugtrap"},
    ],
)
def test_a_refused_plan_leaves_the_roadmap_as_it_was(call: dict[str, object]) -> None:
    maze = load_world("maze")
    roadmap = tessaroid.plan(maze, nodes=200, seed=5).roadmap
    before = _roadmap_bytes(roadmap)
    arguments = dict(call)
    world = load_world(str(arguments.pop("world", "maze")))
    if world.name == "maze" and "start" in arguments:
        world = World(((0, 10), (0, 10)), [SQUARE], start=(1, 1), goal=(9, 9))
    with pytest.raises((ValueError, TypeError)):
        tessaroid.plan(world, roadmap=roadmap, **arguments)  # type: ignore[arg-type]
    assert _roadmap_bytes(roadmap) == before


def test_the_command_names_an_enclosed_endpoint(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    # A pocket of 0.2 x 0.2 around the start: too small for 300 samples of 10 x 10 to land in.
    walls = [
        [[3, 3], [7, 3], [7, 4.9], [3, 4.9]],
        [[3, 5.1], [7, 5.1], [7, 7], [3, 7]],
        [[3, 4.9], [4.9, 4.9], [4.9, 5.1], [3, 5.1]],
        [[5.1, 4.9], [7, 4.9], [7, 5.1], [5.1, 5.1]],
    ]
    document = {
        "format": "tessaroid-world",
        "version": 1,
        "bounds": {"x": [0, 10], "y": [0, 10]},
        "obstacles": walls,
        "start": [5, 5],
        "goal": [9, 9],
    }
    path = tmp_path / "boxed.json"
    path.write_text(__import__("json").dumps(document))
    status = main(["plan", str(path), "--nodes", "300", "--seed", "1"])
    out = capsys.readouterr().out
    assert status == 1
    assert "no valid motion joins the start (5, 5)" in out and "more --nodes" not in out


def test_a_robot_of_its_own_class_that_changes_is_told_apart_by_what_it_says_now() -> None:
    """Our robots never change, so their stamps may be kept; a robot of the user's own class
    may, and a roadmap built before it changed must be refused after."""

    class Resizable:
        def __init__(self, radius: float) -> None:
            self.body = tessaroid.Disc(radius)

        @property
        def dimension(self) -> int:
            return 2

        def _native_space(self, world: World, seed: int) -> _planning.NativeSpace:
            return self.body._native_space(world, seed)

        def describe(self) -> str:
            return "resizable " + self.body.describe()

    bugtrap = load_world("bugtrap")
    robot = Resizable(0.5)
    start, goal = np.array([42.0, 50.0]), np.array([90.0, 50.0])
    built = tessaroid.plan(bugtrap, start, goal, robot=robot, nodes=60, seed=3)
    again = tessaroid.plan(bugtrap, start, goal, robot=robot, roadmap=built.roadmap)
    assert again.roadmap is built.roadmap
    robot.body = tessaroid.Disc(2.5)
    with pytest.raises(RoadmapMismatchError):
        tessaroid.plan(bugtrap, start, goal, robot=robot, roadmap=built.roadmap)
    # Ours are kept by identity, and an equal robot made afresh is stamped alike.
    disc = tessaroid.Disc(0.5)
    ours = tessaroid.plan(bugtrap, start, goal, robot=disc, nodes=60, seed=3)
    assert stamp_of(ours.roadmap) == stamp_of(
        tessaroid.plan(bugtrap, start, goal, robot=tessaroid.Disc(0.5), nodes=60, seed=3).roadmap
    )
    with pytest.raises(RoadmapMismatchError):
        tessaroid.plan(bugtrap, start, goal, robot=tessaroid.Disc(2.5), roadmap=ours.roadmap)
