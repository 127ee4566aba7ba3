"""Pictures of worlds, roadmaps and plans, and animations of plans, drawn with matplotlib (an
optional extra).

``import tessaroid`` never imports matplotlib; :func:`plot` imports it when first called and
says how to install it when it is missing. Importing this module makes it the painter of the
pictures notebooks show for worlds and plans.
"""

from __future__ import annotations

import math
import os
import sys
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from tessaroid import _movies, _pictures
from tessaroid._core import Roadmap
from tessaroid.graph import RoadmapArrays, roadmap_arrays
from tessaroid.planner import Plan
from tessaroid.robot_plot import _Z_BODY, _draw_body, _trail, draw_robot, path_states, trace
from tessaroid.robots import Disc, PlanarArm, RobotBase
from tessaroid.world import World

if TYPE_CHECKING:
    from matplotlib.artist import Artist
    from matplotlib.axes import Axes
    from matplotlib.patches import Patch

__all__ = ["INSTALL_HINT", "animate", "plot"]

FloatArray = npt.NDArray[np.float64]

#: What to run when matplotlib is missing.
INSTALL_HINT = "pip install 'tessaroid[plot]'"
#: Roadmaps of at most this many nodes also show their nodes as dots; in bigger ones the dots
#: would only blot out the edges.
MAX_DOTTED_NODES = 3000
#: Frames per second of animations, and frames per path by default.
FPS = 20
FRAMES = 80
#: The fill of the body that moves in an animation.
MOVING_BODY_COLOUR = "#1c7ed6"
#: Points of an animation's trail between the path's waypoints: enough for an arm's tip, which
#: moves on curves, to be drawn smooth.
_TRAIL_POINTS = 400

#: Artist labels, so callers (and tests) can find each layer on the axes.
ROADMAP_LABEL = "roadmap"
NODES_LABEL = "roadmap nodes"
PATH_LABEL = "path"
OBSTACLES_LABEL = "obstacles"
BOUNDARY_LABEL = "boundary"
OUTSIDE_LABEL = "outside the boundary"
BOUNDS_LABEL = "bounds"
START_LABEL = "start"
GOAL_LABEL = "goal"

# Colours: dark solid obstacles, a light roadmap that recedes behind a bold, warm path.
_OBSTACLE_FACE = "#4a4e57"
_OBSTACLE_EDGE = "#2b2d33"
_OUTSIDE_FACE = "#d9dbe0"
# Free cells are transparent, so the roadmap drawn beneath the obstacles still shows.
_FREE_CELL = "#ffffff00"
_BOUNDARY_EDGE = "#1f2126"
_ROADMAP_EDGE = "#7da7d9"
_ROADMAP_NODE = "#3d6fb0"
_PATH_COLOUR = "#e8590c"
_START_COLOUR = "#2b8a3e"
_GOAL_COLOUR = "#c92a2a"

# Roadmap edges up to this many are drawn at full width and opacity; denser ones fade.
_SPARSE_EDGES = 20_000
_EDGE_WIDTH = 0.4
_EDGE_ALPHA = 0.6
_MIN_EDGE_WIDTH = 0.2
_MIN_EDGE_ALPHA = 0.08

# Layers, bottom to top.
_Z_OUTSIDE = 0.5
_Z_ROADMAP = 1.0
_Z_NODES = 1.5
_Z_OBSTACLES = 2.0
_Z_BOUNDARY = 2.5
_Z_PATH = 3.0
_Z_ENDPOINTS = 4.0


def _matplotlib() -> None:
    """Imports matplotlib, choosing the Agg backend when nothing else could show a window."""
    try:
        import matplotlib
    except ImportError as error:
        raise ImportError(f"plotting needs matplotlib: {INSTALL_HINT}") from error
    if "matplotlib.pyplot" in sys.modules or os.environ.get("MPLBACKEND"):
        return  # a backend is in use or was asked for; never override the user's choice
    headless = sys.platform.startswith("linux") and not (
        os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
    )
    # Only when matplotlib would pick a backend by itself: an rc file naming one wins.
    chosen = dict.get(matplotlib.rcParams, "backend")
    automatic = chosen is getattr(matplotlib.rcsetup, "_auto_backend_sentinel", object())
    if headless and automatic:
        matplotlib.use("Agg")


def plot(
    world: World,
    roadmap: Roadmap | RoadmapArrays | None = None,
    plan: Plan | None = None,
    ax: Axes | None = None,
    *,
    show_roadmap: bool = True,
    robot: RobotBase | None = None,
) -> Axes:
    """Draw ``world``, and optionally a roadmap and a plan, on matplotlib axes.

    Obstacles are filled; the region outside the boundary (if any) is shaded lightly and the
    boundary drawn bold; the bounds are framed. Roadmap edges are drawn thin and light as one
    line collection, so even 10^5 edges draw in about a second; nodes are shown as dots only
    when there are at most ``MAX_DOTTED_NODES``. The path is drawn bold, the start as a green
    disc and the goal as a red star. The axes have an equal aspect, the world's bounds as
    limits and a small title (name, and whether and how long a path was found).

    Nothing is shown: in a notebook the figure appears by itself; elsewhere call
    ``matplotlib.pyplot.show()`` or ``ax.figure.savefig(...)``. Without a display (and with no
    backend chosen) the Agg backend is used, so this works on servers too.

    Args:
        world: the world to draw.
        roadmap: the roadmap to draw, or its :func:`~tessaroid.graph.roadmap_arrays` when they
            are at hand already; ``plan.roadmap`` when None and a plan is given.
        plan: a plan from :func:`tessaroid.planner.plan`; its path, start and goal are drawn.
            A plan that found no path still shows its start and goal.
        ax: the axes to draw on; new axes in a new figure when None.
        show_roadmap: whether to draw the roadmap at all.
        robot: the robot the plan is for (``plan.robot`` when None); its body is drawn at the
            start and the goal and faded along the path (an arm's roadmap, whose states are
            joint angles, is left out, and its path is traced by the arm's tip).

    Returns:
        The axes drawn on.

    Raises:
        ImportError: matplotlib is not installed.
        TypeError: ``world``, ``roadmap`` or ``plan`` is of another type.
    """
    _check_plot_arguments(world, roadmap, plan)
    _matplotlib()
    from matplotlib.collections import LineCollection, PolyCollection
    from matplotlib.colors import ListedColormap
    from matplotlib.patches import PathPatch, Rectangle
    from matplotlib.path import Path

    if ax is None:
        import matplotlib.pyplot as plt

        _, ax = plt.subplots(figsize=(8, 8))

    (xmin, xmax), (ymin, ymax) = world.bounds
    corners = np.array([[xmin, ymin], [xmax, ymin], [xmax, ymax], [xmin, ymax]])

    if world.boundary is not None:
        # The bounds' rectangle runs counter-clockwise and the boundary clockwise, so the
        # boundary cuts a hole in the shading: only what lies outside it is shaded.
        outside = Path.make_compound_path(
            Path(corners, closed=False), Path(np.asarray(world.boundary), closed=False)
        )
        ax.add_patch(
            PathPatch(
                outside,
                facecolor=_OUTSIDE_FACE,
                edgecolor="none",
                zorder=_Z_OUTSIDE,
                label=OUTSIDE_LABEL,
            )
        )
        ax.add_patch(_ring_patch(world.boundary, _BOUNDARY_EDGE, 2.0, _Z_BOUNDARY, BOUNDARY_LABEL))

    if world.grid is not None:
        # One image, whatever the number of cells, in map coordinates: the grid's row 0 is its
        # top row, so the rows are flipped to put the lowest one at the image's lower origin.
        grid = world.grid
        ax.imshow(
            grid.blocked[::-1],
            cmap=ListedColormap([_FREE_CELL, _OBSTACLE_FACE]),
            vmin=0,
            vmax=1,
            extent=grid.extent,
            origin="lower",
            interpolation=_cell_interpolation(ax, grid.blocked.shape),
            zorder=_Z_OBSTACLES,
            label=OBSTACLES_LABEL,
        )
    elif world.obstacles:
        ax.add_collection(
            PolyCollection(
                [np.asarray(ring) for ring in world.obstacles],
                facecolors=_OBSTACLE_FACE,
                edgecolors=_OBSTACLE_EDGE,
                linewidths=0.8,
                zorder=_Z_OBSTACLES,
                label=OBSTACLES_LABEL,
            )
        )
    ax.add_patch(
        Rectangle(
            (xmin, ymin),
            xmax - xmin,
            ymax - ymin,
            fill=False,
            edgecolor="black",
            linewidth=1.0,
            zorder=_Z_BOUNDARY,
            label=BOUNDS_LABEL,
        )
    )

    if robot is None and plan is not None:
        # A plan knows its robot: draw its body unless told which robot to draw.
        robot = plan.robot if isinstance(plan.robot, RobotBase) else None
    shown = roadmap if roadmap is not None else (plan.roadmap if plan is not None else None)
    arrays = None
    if robot is not None and not _has_position(robot):
        shown = None  # states are not places
    if show_roadmap and shown is not None:
        arrays = shown if isinstance(shown, RoadmapArrays) else roadmap_arrays(shown)
    if arrays is not None and len(arrays.states) > 0:
        width, alpha = _edge_style(len(arrays.edges))
        ax.add_collection(
            LineCollection(
                list(arrays.states[arrays.edges][:, :, :2]),
                colors=_ROADMAP_EDGE,
                linewidths=width,
                alpha=alpha,
                zorder=_Z_ROADMAP,
                label=ROADMAP_LABEL,
            )
        )
        if len(arrays.states) <= MAX_DOTTED_NODES:
            ax.plot(
                arrays.states[:, 0],
                arrays.states[:, 1],
                linestyle="none",
                marker="o",
                markersize=1.5,
                color=_ROADMAP_NODE,
                zorder=_Z_NODES,
                label=NODES_LABEL,
            )

    start = plan.start if plan is not None else world.start
    goal = plan.goal if plan is not None else world.goal
    if robot is not None:
        path = plan.path if plan is not None and plan.found else None
        draw_robot(ax, robot, world, path, start, goal)
        if start is not None and np.size(start) == robot.dimension:
            start = trace(robot, start)[0]
        if goal is not None and np.size(goal) == robot.dimension:
            goal = trace(robot, goal)[0]
    elif plan is not None and plan.found:
        ax.plot(
            plan.path[:, 0],
            plan.path[:, 1],
            color=_PATH_COLOUR,
            linewidth=2.5,
            marker="o",
            markersize=3.5,
            solid_capstyle="round",
            solid_joinstyle="round",
            zorder=_Z_PATH,
            label=PATH_LABEL,
        )

    # (point, marker, size, face, edge width, label): the endpoints in the legend's own style.
    endpoints = (
        (start, "o", 10, _START_COLOUR, 1.5, START_LABEL),
        (goal, "*", 16, _GOAL_COLOUR, 1.0, GOAL_LABEL),
    )
    for point, marker, size, face, edge_width, label in endpoints:
        if point is None:
            continue
        ax.plot(
            [point[0]],
            [point[1]],
            linestyle="none",
            marker=marker,
            markersize=size,
            markerfacecolor=face,
            markeredgecolor="white",
            markeredgewidth=edge_width,
            zorder=_Z_ENDPOINTS,
            label=label,
        )

    ax.set_aspect("equal")
    ax.set_xlim(xmin, xmax)
    ax.set_ylim(ymin, ymax)
    ax.set_title(_title(world, plan), fontsize=10)
    return ax


def _check_plot_arguments(world: object, roadmap: object, plan: object) -> None:
    """Refuses arguments of the wrong type with a message that names them, before drawing."""
    if not isinstance(world, World):
        raise TypeError(f"plot: world must be a World, not {type(world).__name__}")
    if isinstance(roadmap, Plan):
        raise TypeError("plot: roadmap must be a Roadmap or RoadmapArrays, not a Plan (pass plan=)")
    if roadmap is not None and not isinstance(roadmap, (Roadmap, RoadmapArrays)):
        raise TypeError(
            f"plot: roadmap must be a Roadmap or RoadmapArrays, not {type(roadmap).__name__}"
        )
    if plan is not None and not isinstance(plan, Plan):
        raise TypeError(f"plot: plan must be a Plan, not {type(plan).__name__}")


def _cell_interpolation(ax: Axes, shape: tuple[int, ...]) -> str:
    """Sharp cells while the axes give each cell a pixel or more; shades of grey once they do
    not, where picking one cell per pixel would drop walls and draw stripes that are not
    there (a maze of 1-cell corridors)."""
    box = ax.get_window_extent()
    rows, columns = shape
    return "nearest" if box.width >= columns and box.height >= rows else "antialiased"


def _has_position(robot: RobotBase) -> bool:
    """Whether a robot's first two coordinates are a place in the plane."""
    return not isinstance(robot, PlanarArm)


def _edge_style(edges: int) -> tuple[float, float]:
    """Line width and opacity of roadmap edges: fainter as they grow denser, so that a big
    roadmap tints the free space instead of hiding it."""
    thinning = min(1.0, math.sqrt(_SPARSE_EDGES / max(edges, 1)))
    return (
        max(_EDGE_WIDTH * thinning, _MIN_EDGE_WIDTH),
        max(_EDGE_ALPHA * thinning, _MIN_EDGE_ALPHA),
    )


def _ring_patch(ring: FloatArray, colour: str, width: float, zorder: float, label: str) -> Patch:
    from matplotlib.patches import Polygon as PolygonPatch

    return PolygonPatch(
        np.asarray(ring),
        closed=True,
        fill=False,
        edgecolor=colour,
        linewidth=width,
        zorder=zorder,
        label=label,
    )


def _title(world: World, plan: Plan | None) -> str:
    name = world.name if world.name else "world"
    if plan is None:
        return name
    if plan.status == "unreachable":
        return f"{name}: no path exists (start and goal lie apart)"
    if not plan.found:
        return f"{name}: no path found"
    return f"{name}: path of length {plan.length:.4g}, {plan.waypoints} waypoints"


#: Size of the pictures notebooks show for a World or a Plan: inches at ``NOTEBOOK_DPI``.
NOTEBOOK_INCHES = 5.0
NOTEBOOK_DPI = 80
#: Most pixels a side of a grid world's notebook picture grows to, to give each cell one.
NOTEBOOK_MAX_PIXELS = 1024
#: The share of a picture's side its axes take at most (matplotlib's default margins).
NOTEBOOK_AXES_SHARE = 0.75


def png_of(world: World, plan: Plan | None = None) -> bytes | None:
    """A small PNG picture of ``world`` (and ``plan``), or None when matplotlib is missing.

    Notebooks call this through ``_repr_png_`` and show the text repr when it gives None.
    """
    try:
        from matplotlib.figure import Figure
    except ImportError:
        return None
    import io

    # A bare Figure draws with Agg whatever the session's backend and leaves nothing open.
    # A large grid gets a larger picture, so that each of its cells keeps a pixel.
    inches = NOTEBOOK_INCHES
    if world.grid is not None:
        cells = max(world.grid.blocked.shape)
        wanted = min(cells, NOTEBOOK_MAX_PIXELS) / NOTEBOOK_AXES_SHARE / NOTEBOOK_DPI
        inches = max(inches, wanted)
    figure = Figure(figsize=(inches, inches), dpi=NOTEBOOK_DPI)
    plot(world, None, plan, figure.add_subplot())
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=NOTEBOOK_DPI, bbox_inches="tight")
    return buffer.getvalue()


def animate(
    world: World,
    plan: Plan,
    path_or_file: str | os.PathLike[str],
    *,
    robot: RobotBase | None = None,
    frames: int = FRAMES,
    fps: int = FPS,
) -> None:
    """Write an animation of ``plan``'s path to ``path_or_file``: GIF by Pillow, MP4 by ffmpeg.

    The world is drawn once (as :func:`tessaroid.plot` draws it, without the roadmap); the body
    (``robot``, else ``plan.robot``; a dot for a point robot) moves along the path in
    ``frames`` steps of equal length under the robot's metric, leaving its trace behind.

    Raises:
        ValueError: the plan found no path, ``frames`` or ``fps`` is below 1, or the file's
            suffix is neither ``.gif`` nor ``.mp4``.
        ImportError: matplotlib (or Pillow for GIF) is not installed.
        RuntimeError: ``.mp4`` asked for and ffmpeg not found.
    """
    target = os.fspath(path_or_file)
    suffix = os.path.splitext(target)[1].lower()
    if suffix not in (".gif", ".mp4"):
        raise ValueError(f"animate: the file must end in .gif or .mp4, not {target!r}")
    if not plan.found:
        raise ValueError("animate: the plan found no path to animate")
    if frames < 1 or fps < 1:
        raise ValueError(f"animate: frames and fps must be at least 1, not {frames} and {fps}")
    if robot is None and isinstance(plan.robot, RobotBase):
        robot = plan.robot  # a plan knows its robot
    body = robot if robot is not None else Disc(0.0)
    import matplotlib.pyplot as plt
    from matplotlib import animation

    if suffix == ".mp4" and not animation.FFMpegWriter.isAvailable():
        raise RuntimeError("animate: writing .mp4 needs ffmpeg on the PATH; write a .gif")
    ax = plot(world, plan=plan, show_roadmap=False, robot=robot)
    figure = ax.figure
    states = path_states(body, world, plan.path, frames)
    points = trace(body, states)
    # The trail runs through the path's own waypoints (and, for an arm's tip, many points
    # between), so it bends where the body turns instead of cutting across obstacle corners
    # between frames.
    trail_points, trail_at = _trail(body, world, plan.path, _TRAIL_POINTS)
    frame_at = np.linspace(0.0, trail_at[-1], len(states))
    (trail,) = ax.plot([], [], color="#e8590c", linewidth=2.0, zorder=_Z_BODY)
    artists: list[Artist] = []

    def frame(i: int) -> list[Artist]:
        for artist in artists:
            artist.remove()
        artists.clear()
        passed = trail_points[trail_at < frame_at[i]]
        trail.set_data(np.append(passed[:, 0], points[i, 0]), np.append(passed[:, 1], points[i, 1]))
        before = set(ax.patches) | set(ax.lines)
        if isinstance(body, Disc) and body.radius == 0.0:
            ax.plot([points[i, 0]], [points[i, 1]], "o", color="black", markersize=8, zorder=5)
        else:
            _draw_body(ax, body, states[i], facecolor=MOVING_BODY_COLOUR, edgecolor="black",
                       alpha=0.9, zorder=5)  # fmt: skip
        artists.extend((set(ax.patches) | set(ax.lines)) - before)
        return [trail, *artists]

    try:
        still, render = _movies.renderer(figure, frame)
        if suffix == ".gif":
            _movies.save_gif(still, render, len(states), target, fps)
        else:
            _movies.save_mp4(render, len(states), target, fps)
    finally:
        plt.close(figure)  # type: ignore[arg-type]


_pictures.set_painter(png_of)
