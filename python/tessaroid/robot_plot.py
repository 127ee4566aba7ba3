"""Pictures of robots with bodies along their paths (matplotlib, an optional extra).

:func:`tessaroid.plot` calls :func:`draw_robot` when given a ``robot``: the body at the start
and the goal, solid, and faded copies along the path. :func:`tessaroid.animate` moves the body
along the path with :func:`path_states`, one frame per step of equal length under the robot's
metric.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from tessaroid.robots import Disc, PlanarArm, RobotBase
from tessaroid.world import World

if TYPE_CHECKING:
    from matplotlib.axes import Axes

__all__ = ["GHOSTS", "draw_robot", "path_states", "trace"]

FloatArray = npt.NDArray[np.float64]

#: Faded copies of the body drawn along a path.
GHOSTS = 24
#: Artist labels, so callers and tests can find each layer.
BODY_LABEL = "robot"
GHOST_LABEL = "robot along the path"
TRACE_LABEL = "path"

_START_EDGE = "#2b8a3e"
_GOAL_EDGE = "#c92a2a"
_BODY_FACE = "#f59f00"
_GHOST_ALPHA = 0.3
_Z_GHOSTS = 2.8
_Z_BODY = 3.5
_ARM_WIDTH_POINTS = 3.0


def path_states(robot: RobotBase, world: World, path: npt.ArrayLike, count: int) -> FloatArray:
    """``count`` configurations along ``path``, equally spaced under the robot's metric.

    Each motion between waypoints is the robot's own: angles turn the short way round.
    """
    waypoints = np.atleast_2d(np.asarray(path, dtype=np.float64))
    if len(waypoints) == 0 or count < 1:
        return np.empty((0, robot.dimension))
    marks = _marks(robot, world, waypoints)
    return _states_at(robot, world, waypoints, marks, np.linspace(0.0, marks[-1], count))


def _marks(robot: RobotBase, world: World, waypoints: FloatArray) -> FloatArray:
    """How far along the path, under the robot's metric, each waypoint lies."""
    if len(waypoints) < 2:
        return np.zeros(len(waypoints))
    space = robot.state_space(world)
    starts, ends = waypoints[:-1], waypoints[1:]
    lengths = (
        np.linalg.norm(ends - starts, axis=1) if space is None else space.distance(starts, ends)
    )
    return np.concatenate([[0.0], np.cumsum(lengths)])


def _states_at(
    robot: RobotBase, world: World, waypoints: FloatArray, marks: FloatArray, at: FloatArray
) -> FloatArray:
    """The configurations at the distances ``at`` along the path whose waypoints lie at
    ``marks``."""
    if len(waypoints) == 1 or marks[-1] == 0.0:
        return np.repeat(waypoints[:1], len(at), axis=0)
    space = robot.state_space(world)
    lengths = np.diff(marks)
    states = []
    for distance in at:
        piece = min(int(np.searchsorted(marks, distance, side="right")) - 1, len(lengths) - 1)
        t = 0.0 if lengths[piece] == 0.0 else (distance - marks[piece]) / lengths[piece]
        t = min(max(t, 0.0), 1.0)
        a, b = waypoints[piece : piece + 1], waypoints[piece + 1 : piece + 2]
        states.append(a[0] + t * (b[0] - a[0]) if space is None else space.interpolate(a, b, t)[0])
    return np.array(states)


def _trail(
    robot: RobotBase, world: World, path: npt.ArrayLike, count: int
) -> tuple[FloatArray, FloatArray]:
    """The traced point (see :func:`trace`) at ``count`` equally spaced distances along the
    path and at every waypoint, in order, with the distance of each: a line through them bends
    where the path does instead of cutting its corners."""
    waypoints = np.atleast_2d(np.asarray(path, dtype=np.float64))
    marks = _marks(robot, world, waypoints)
    at = np.union1d(np.linspace(0.0, marks[-1], count), marks)
    return trace(robot, _states_at(robot, world, waypoints, marks, at)), at


def trace(robot: RobotBase, states: npt.ArrayLike) -> FloatArray:
    """The point of the body that stands for it in a path drawing: the tip of an arm, the
    reference point of anything else."""
    rows = np.atleast_2d(np.asarray(states, dtype=np.float64))
    if isinstance(robot, PlanarArm):
        return np.array([robot.joints(row)[-1] for row in rows]).reshape(-1, 2)
    return rows[:, :2]


def _draw_body(ax: Axes, robot: RobotBase, state: FloatArray, **style: object) -> None:
    from matplotlib.patches import Polygon as PolygonPatch

    outline = robot.outlines(state)[0]
    if isinstance(robot, PlanarArm):
        width = style.pop("linewidth", _ARM_WIDTH_POINTS)
        style.pop("facecolor", None)  # links are lines: no face
        ax.plot(
            outline[:, 0],
            outline[:, 1],
            color=style.pop("edgecolor", "black"),
            linewidth=width,
            solid_capstyle="round",
            marker="o",
            markersize=3,
            **style,  # type: ignore[arg-type]
        )
        return
    ax.add_patch(PolygonPatch(outline, closed=True, **style))


def draw_robot(
    ax: Axes,
    robot: RobotBase,
    world: World,
    path: npt.ArrayLike | None,
    start: npt.ArrayLike | None,
    goal: npt.ArrayLike | None,
) -> None:
    """Draw the body at ``start`` and ``goal`` and faded along ``path`` (when given)."""
    if path is not None and len(np.atleast_2d(path)) > 0:
        states = path_states(robot, world, path, GHOSTS)
        for i, state in enumerate(states):
            _draw_body(
                ax,
                robot,
                state,
                facecolor=_BODY_FACE,
                edgecolor="#7f4f00",
                alpha=_GHOST_ALPHA,
                linewidth=1.0 if not isinstance(robot, PlanarArm) else 1.5,
                zorder=_Z_GHOSTS,
                label=GHOST_LABEL if i == 0 else None,
            )
        points, _ = _trail(robot, world, path, 4 * GHOSTS)
        ax.plot(points[:, 0], points[:, 1], color="#e8590c", linewidth=1.5, zorder=_Z_BODY,
                label=TRACE_LABEL)  # fmt: skip
    for state, edge in ((start, _START_EDGE), (goal, _GOAL_EDGE)):
        if state is None or np.size(state) != robot.dimension:
            continue  # no configuration given (a world's own start is a point)
        _draw_body(
            ax,
            robot,
            np.asarray(state, dtype=np.float64),
            facecolor=_BODY_FACE if not isinstance(robot, Disc) or robot.radius > 0 else edge,
            edgecolor=edge,
            alpha=0.85,
            linewidth=2.0 if not isinstance(robot, PlanarArm) else _ARM_WIDTH_POINTS,
            zorder=_Z_BODY,
            label=BODY_LABEL,
        )
