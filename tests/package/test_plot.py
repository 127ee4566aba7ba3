"""Pictures: every layer is on the axes with the right contents, headless, on given axes."""

from __future__ import annotations

import os
import sys

import numpy as np
import pytest

os.environ.setdefault("MPLBACKEND", "Agg")
matplotlib = pytest.importorskip("matplotlib")
pytest.importorskip("shapely")
matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.collections import LineCollection, PolyCollection  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import PathPatch  # noqa: E402
from matplotlib.patches import Polygon as PolygonPatch  # noqa: E402
from shapely.geometry import Point  # noqa: E402
from shapely.geometry import Polygon as ShapelyPolygon  # noqa: E402
from strategies import HANG_GUARD  # noqa: E402

from tessaroid.graph import roadmap_arrays  # noqa: E402
from tessaroid.planner import Plan, plan  # noqa: E402
from tessaroid.plot import MAX_DOTTED_NODES, plot  # noqa: E402
from tessaroid.world import World, load_world  # noqa: E402

# Start and goal on either side of a wall that runs past the bounds: the plan finds no path.
WALLED = World(
    ((0, 10), (0, 10)),
    [[[4, -1], [6, -1], [6, 11], [4, 11]]],
    start=(1, 5),
    goal=(9, 5),
    name="walled",
)


@pytest.fixture(autouse=True)
def _close_figures() -> object:
    yield
    plt.close("all")


@pytest.fixture(scope="module")
def maze_plan() -> tuple[World, Plan]:
    world = load_world("maze")  # obstacles and a boundary
    return world, plan(world, nodes=600, seed=4)


def _labelled(ax: matplotlib.axes.Axes, label: str) -> list[object]:
    artists = [*ax.collections, *ax.lines, *ax.patches]
    return [artist for artist in artists if artist.get_label() == label]


class TestLayers:
    def test_roadmap_edges_are_one_collection(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        ax = plot(world, plan=result)
        (edges,) = _labelled(ax, "roadmap")
        assert isinstance(edges, LineCollection)
        arrays = roadmap_arrays(result.roadmap)
        segments = edges.get_segments()
        assert len(segments) == len(arrays.edges)
        # Each drawn segment joins the two states of its edge.
        np.testing.assert_array_equal(np.array(segments), arrays.states[arrays.edges])

    def test_path_start_goal(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        ax = plot(world, plan=result)
        (path,) = _labelled(ax, "path")
        assert isinstance(path, Line2D)
        np.testing.assert_array_equal(np.column_stack(path.get_data()), result.path)
        (start,) = _labelled(ax, "start")
        (goal,) = _labelled(ax, "goal")
        np.testing.assert_array_equal(np.column_stack(start.get_data())[0], world.start)
        np.testing.assert_array_equal(np.column_stack(goal.get_data())[0], world.goal)
        assert start.get_marker() != goal.get_marker()

    def test_obstacles_and_boundary(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        ax = plot(world, plan=result)
        (obstacles,) = _labelled(ax, "obstacles")
        assert isinstance(obstacles, PolyCollection)
        drawn = obstacles.get_paths()
        assert len(drawn) == len(world.obstacles)
        for path, ring in zip(drawn, world.obstacles):
            np.testing.assert_array_equal(path.vertices[: len(ring)], ring)
        assert obstacles.get_facecolor()[0][3] == 1.0  # solid, not see-through
        (boundary,) = _labelled(ax, "boundary")
        assert isinstance(boundary, PolygonPatch)
        assert not boundary.get_fill()
        np.testing.assert_array_equal(boundary.get_xy()[: len(world.boundary)], world.boundary)
        (outside,) = _labelled(ax, "outside the boundary")
        assert isinstance(outside, PathPatch)
        # Shaded exactly where the boundary blocks: the shading's outline is filled alone with
        # Agg and its pixels compared with shapely's verdict on a grid.
        figure = Figure(figsize=(4, 4), dpi=100)
        FigureCanvasAgg(figure)
        alone = figure.add_axes((0, 0, 1, 1))
        (xmin, xmax), (ymin, ymax) = world.bounds
        alone.set_xlim(xmin, xmax)
        alone.set_ylim(ymin, ymax)
        alone.axis("off")
        alone.add_patch(PathPatch(outside.get_path(), facecolor="black", edgecolor="none"))
        figure.canvas.draw()
        pixels = np.asarray(figure.canvas.buffer_rgba())
        height = pixels.shape[0]
        ring = ShapelyPolygon(world.boundary)
        checked = 0
        for x in np.linspace(xmin, xmax, 40):
            for y in np.linspace(ymin, ymax, 40):
                if ring.exterior.distance(Point(x, y)) < 0.02 * (xmax - xmin):
                    continue  # a pixel's width from the ring, anti-aliasing decides
                column, row = alone.transData.transform((x, y))
                column = min(int(column), pixels.shape[1] - 1)
                row = min(height - 1 - int(row), height - 1)
                shaded = pixels[max(row, 0), column, 0] < 128
                assert shaded == (not ring.contains(Point(x, y))), (x, y)
                checked += 1
        assert checked > 1000

    def test_frame_aspect_limits_title(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        ax = plot(world, plan=result)
        (xmin, xmax), (ymin, ymax) = world.bounds
        assert ax.get_xlim() == (xmin, xmax)
        assert ax.get_ylim() == (ymin, ymax)
        assert ax.get_aspect() == 1.0
        assert _labelled(ax, "bounds")
        assert "maze" in ax.get_title()
        assert f"{result.length:.4g}" in ax.get_title()

    def test_nodes_dotted_only_when_few(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        assert result.roadmap.n_states <= MAX_DOTTED_NODES
        (dots,) = _labelled(plot(world, plan=result), "roadmap nodes")
        assert len(dots.get_xdata()) == result.roadmap.n_states
        big = plan(load_world("open-field"), nodes=MAX_DOTTED_NODES * 10, seed=1)
        ax = plot(load_world("open-field"), plan=big)
        assert not _labelled(ax, "roadmap nodes")
        (dense,) = _labelled(ax, "roadmap")
        (sparse,) = _labelled(plot(world, plan=result), "roadmap")
        assert dense.get_alpha() < sparse.get_alpha()  # a dense roadmap fades, not blots

    def test_show_roadmap_off(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        ax = plot(world, plan=result, show_roadmap=False)
        assert not _labelled(ax, "roadmap") and not _labelled(ax, "roadmap nodes")
        assert _labelled(ax, "path")

    def test_world_alone(self) -> None:
        world = load_world("bugtrap")
        ax = plot(world)
        assert not _labelled(ax, "path") and not _labelled(ax, "roadmap")
        assert _labelled(ax, "start") and _labelled(ax, "goal")
        assert not _labelled(ax, "boundary")  # bugtrap has none
        assert ax.get_title() == "bugtrap"

    def test_roadmap_without_plan(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        (edges,) = _labelled(plot(world, roadmap=result.roadmap), "roadmap")
        assert len(edges.get_segments()) == len(roadmap_arrays(result.roadmap).edges)

    def test_roadmap_as_arrays(self, maze_plan: tuple[World, Plan]) -> None:
        world, result = maze_plan
        arrays = roadmap_arrays(result.roadmap)
        (from_arrays,) = _labelled(plot(world, roadmap=arrays), "roadmap")
        (from_roadmap,) = _labelled(plot(world, roadmap=result.roadmap), "roadmap")
        np.testing.assert_array_equal(
            np.array(from_arrays.get_segments()), np.array(from_roadmap.get_segments())
        )


def test_no_path_still_marks_start_and_goal() -> None:
    result = plan(WALLED, nodes=300, seed=1)
    assert not result.found
    ax = plot(WALLED, plan=result)
    assert not _labelled(ax, "path")
    (start,) = _labelled(ax, "start")
    (goal,) = _labelled(ax, "goal")
    np.testing.assert_array_equal(np.column_stack(start.get_data())[0], [1, 5])
    np.testing.assert_array_equal(np.column_stack(goal.get_data())[0], [9, 5])
    assert "no path" in ax.get_title()


def test_given_axes_are_used(maze_plan: tuple[World, Plan]) -> None:
    world, result = maze_plan
    _, (left, right) = plt.subplots(1, 2)
    assert plot(world, plan=result, ax=right) is right
    assert not left.collections and not left.lines


def test_renders_with_agg(tmp_path: object, maze_plan: tuple[World, Plan]) -> None:
    world, result = maze_plan
    ax = plot(world, plan=result)
    canvas = ax.figure.canvas
    canvas.draw()
    pixels = np.asarray(canvas.buffer_rgba())
    assert pixels.ndim == 3 and pixels.shape[2] == 4
    # Something other than the background was drawn.
    assert len(np.unique(pixels.reshape(-1, 4), axis=0)) > 10


def test_missing_matplotlib_says_how_to_install(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match=r"tessaroid\[plot\]"):
        plot(load_world("bugtrap"))


@pytest.mark.parametrize(
    ("chosen", "expected"),
    [(None, "agg"), ("template", "template")],
    ids=["headless picks Agg", "a chosen backend is kept"],
)
def test_backend_in_a_fresh_process(
    tmp_path: os.PathLike[str], chosen: str | None, expected: str
) -> None:
    import subprocess

    env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("MPLBACKEND", None)
    env["MPLCONFIGDIR"] = os.fspath(tmp_path)  # no rc file of the user's
    if chosen is not None:
        env["MPLBACKEND"] = chosen
    code = (
        "import matplotlib\n"
        "from tessaroid.plot import plot\n"
        "from tessaroid.world import load_world\n"
        "ax = plot(load_world('bugtrap'))\n"
        "ax.figure.canvas.draw()\n"  # every backend can render, none opens a window
        "print(matplotlib.get_backend().lower())\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=HANG_GUARD
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected


def test_arguments_of_the_wrong_type_are_refused_by_name(maze_plan: tuple[World, Plan]) -> None:
    world, result = maze_plan
    figures = len(plt.get_fignums())
    cases: list[tuple[tuple[object, ...], str]] = [
        ((result.roadmap,), "plot: world must be a World, not Roadmap"),
        (
            (world, result),
            r"plot: roadmap must be a Roadmap or RoadmapArrays, not a Plan \(pass plan=\)",
        ),
        ((world, "map.png"), "plot: roadmap must be a Roadmap or RoadmapArrays, not str"),
        ((world, None, "plan.png"), "plot: plan must be a Plan, not str"),
    ]
    for arguments, message in cases:
        with pytest.raises(TypeError, match=message):
            plot(*arguments)  # type: ignore[arg-type]
    # Refused before anything was drawn: no figure was left behind.
    assert len(plt.get_fignums()) == figures
