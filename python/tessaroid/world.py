"""Planar worlds: bounds, obstacles, an optional boundary, start and goal.

A :class:`World` describes a planning problem in the plane: the rectangle that
samples are drawn from (``bounds``), solid obstacles, an optional boundary ring
outside of which everything is blocked, and optionally a start and a goal point.
Rings may be given in either orientation; the world orients each one from its
role, so callers never deal with the native convention that a counter-clockwise
ring is solid and a clockwise one hollow. Every ring is checked when the world
is built (:mod:`tessaroid.rings`) and a :class:`WorldError` names the ring and
what is wrong with it. Files are read by :mod:`tessaroid.world_files`.

Obstacles are closed: a point on an obstacle's edge or corner, or on the
boundary ring, is not free. That is the rule of the planner's motion checks,
so a start or goal the world accepts is one the planner can leave.

Polygons are numbered from 0 in messages: "obstacle 3" is ``obstacles[3]``.

World files
-----------
A world file is a JSON document (UTF-8)::

    {"format": "tessaroid-world", "version": 1, "name": "bugtrap",
     "bounds": {"x": [0, 100], "y": [0, 100]},
     "boundary": [[x, y], ...],
     "obstacles": [[[x, y], ...], ...],
     "start": [x, y], "goal": [x, y]}

``format``, ``version`` and ``bounds`` are required; ``name``, ``boundary``,
``obstacles`` (default: none), ``start``, ``goal`` and ``robot`` are optional. ``robot``
names the robot the world is meant for, with its start and goal configurations, as
``{"kind": "box", "size": [4, 1], "start": [42, 50, 0], "goal": [90, 50, 0]}`` (kinds
``disc``, ``box``, ``polygon`` and ``arm``: see :mod:`tessaroid.robot_texts` and
docs/world-format.md). No other key
is allowed. Coordinates are JSON numbers, finite and at most 1e150 in magnitude
(so that squared lengths and cross products stay finite); NaN and Infinity are
refused. A ring need not repeat its first vertex, and may run either way round.
Files are limited to 64 MiB.

Grid maps
---------
:meth:`World.load` also reads the ``.map`` text grids published with
grid-pathfinding benchmarks: the header lines ``type octile``, ``height H``,
``width W``, ``map``, then H rows of W characters, the first row being the top.
``.``, ``G`` and ``S`` are free; ``@``, ``O``, ``T`` and ``W`` are blocked. Cell
(row r, column c) covers x in [c, c + 1] and y in [H - 1 - r, H - r]; the bounds
are [0, W] x [0, H]. Blocked cells become a few rectangles (see
:meth:`World.from_grid`).
"""

from __future__ import annotations

import math
import os
from collections.abc import Iterable, Sequence
from importlib import resources
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

import tessaroid._planning as _planning
from _tessaroid import Polygon, PolygonSpace, segment_intersects_polygon
from tessaroid import _pictures
from tessaroid import world_files as _files
from tessaroid.grids import Grid, Unknown, _read_map_yaml

if TYPE_CHECKING:
    import numpy.typing as npt

# The ring checks and the file formats live in rings and world_files; their constants stay
# importable from here, where they were first defined.
from tessaroid.rings import (
    MAX_COORDINATE,  # noqa: F401
    Bounds,
    FloatArray,
    WorldError,
    _as_bounds,
    _bounds_text,
    _fail,
    _free_mask,
    _frozen,
    _oriented_ring,
    _oriented_rings,
    _point_text,
    _sample_batches,
)
from tessaroid.robot_texts import (
    configuration_text,
    robot_document,
    robot_from_document,
    robot_text,
)
from tessaroid.robots import Disc, PlanarArm, RigidBody, RobotBase
from tessaroid.world_files import (
    FORMAT_NAME,
    FORMAT_VERSIONS,
    MAX_FILE_BYTES,
    MAX_GRID_SIDE,  # noqa: F401
    bundled_worlds,
)

__all__ = ["World", "WorldError", "bundled_worlds", "load_map_yaml", "load_world"]

#: Points of the fixed uniform sample that tells whether a world has free room.
FREE_ROOM_SAMPLES = 200_000
#: Seed of that sample, fixed so the verdict on a world never changes.
FREE_ROOM_SEED = 20_231_217
#: Points tested at a time: most worlds show a free point in the first batch.
_FREE_ROOM_BATCH = 4096
#: Points of that sample first tested one by one with the native space.
_FREE_ROOM_QUICK = 64
#: The contact code of a point inside a polygon's occupied region, off its edges.
_INSIDE_OCCUPIED = 3


# --------------------------------------------------------------------------- World


class World:
    """A planar planning problem: bounds, obstacles, an optional boundary, start and goal.

    Parameters
    ----------
    bounds:
        ``((xmin, xmax), (ymin, ymax))``, the rectangle that samples are drawn
        from; finite, with ``xmin < xmax`` and ``ymin < ymax``.
    obstacles:
        Rings, each array-like of shape (m, 2) (lists or numpy arrays), running
        either way round. The inside of each is blocked.
    boundary:
        An optional ring; everything outside it is blocked.
    start, goal:
        Optional points (x, y); each must be free (see :meth:`check_point`).
    name:
        An optional name, kept in world files.
    robot:
        An optional robot the world is meant for (a :class:`~tessaroid.Disc`,
        :class:`~tessaroid.RigidBody` or :class:`~tessaroid.PlanarArm`), kept in world
        files; the ``tessaroid`` command plans for it unless told otherwise.
    robot_start, robot_goal:
        Optional configurations of ``robot`` (``(x, y, theta)`` for a rigid body, joint
        angles for an arm); each must keep the body clear of the obstacles
        (:meth:`check_configuration`).

    A repeated closing vertex and repeated consecutive vertices are dropped;
    obstacles are stored counter-clockwise and the boundary clockwise, as
    read-only float64 arrays. :class:`WorldError` is raised, naming the ring
    ("obstacle 3", "boundary") and the fault, for fewer than three distinct
    vertices, collinear vertices, non-finite coordinates, edges that cross or
    overlap, and rings too small for the native geometry to orient. A world whose
    obstacles and boundary leave no free point in a fixed uniform sample of
    the bounds is refused too.

    Worlds are immutable and compare (and hash) by contents.
    """

    __slots__ = (
        "_boundary",
        "_bounds",
        "_goal",
        "_grid",
        "_name",
        "_obstacles",
        "_polygons",
        "_robot",
        "_robot_goal",
        "_robot_start",
        "_space",
        "_start",
        "_workspace",
    )

    _bounds: Bounds
    _obstacles: tuple[FloatArray, ...]
    _boundary: FloatArray | None
    _start: FloatArray | None
    _goal: FloatArray | None
    _name: str | None
    _polygons: tuple[Polygon, ...] | None
    _space: PolygonSpace | None
    _workspace: _planning.PolygonWorkspace | None
    _robot: RobotBase | None
    _robot_start: FloatArray | None
    _robot_goal: FloatArray | None
    _grid: Grid | None

    def __init__(
        self,
        bounds: object,
        obstacles: Iterable[object] = (),
        boundary: object | None = None,
        start: object | None = None,
        goal: object | None = None,
        *,
        name: str | None = None,
        robot: RobotBase | None = None,
        robot_start: object | None = None,
        robot_goal: object | None = None,
    ) -> None:
        if name is not None and not isinstance(name, str):
            _fail(f"name must be a string or None, got {type(name).__name__}")
        self._name = name
        self._grid = None
        self._bounds = _as_bounds(bounds)
        polygons: list[Polygon] = []
        if boundary is not None:
            ring, polygon = _oriented_ring(boundary, "boundary", solid=False)
            polygons.append(polygon)
            self._boundary = ring
        else:
            self._boundary = None
        if isinstance(obstacles, (str, bytes)):
            _fail("obstacles must be a sequence of rings")
        try:
            items = list(obstacles)
        except TypeError:
            _fail(f"obstacles must be a sequence of rings, got {type(obstacles).__name__}")
        checked = _oriented_rings(items, "obstacle", solid=True)
        self._obstacles = tuple(ring for ring, _ in checked)
        self._polygons = tuple(polygons + [polygon for _, polygon in checked])
        self._space = None
        self._workspace = None
        self._finish(start, goal)
        self._set_robot(robot, robot_start, robot_goal)

    @classmethod
    def _from_rectangles(
        cls, bounds: Bounds, rectangles: FloatArray, name: str | None, has_room: bool
    ) -> World:
        """A world of axis-aligned obstacles known to be well formed: (k, 4, 2), counter-clockwise.

        Skips the per-ring checks, which dominate the cost of large grid maps;
        whether any room is free is known exactly from the grid.
        """
        world = object.__new__(cls)
        world._name = name
        world._grid = None
        world._bounds = bounds
        world._boundary = None
        # Views of one read-only block: read-only too, and cheap to make by the million.
        world._obstacles = tuple(_frozen(rectangles))
        world._polygons = tuple(Polygon(ring) for ring in world._obstacles)
        world._space = None
        world._workspace = None
        if not has_room:
            _fail(f"the obstacles leave no free room in the bounds {_bounds_text(bounds)}")
        world._start = world._goal = None
        world._robot = world._robot_start = world._robot_goal = None
        return world

    @classmethod
    def _from_grid(cls, grid: Grid, name: str | None, source: str) -> World:
        """A world that keeps ``grid`` as its obstacles; polygons are made only when asked."""
        world = object.__new__(cls)
        world._name = name
        world._grid = grid
        world._space = None
        world._workspace = None
        world._bounds = grid.bounds
        world._boundary = None
        world._obstacles = None  # type: ignore[assignment]
        world._polygons = None
        if grid.blocked.all():
            _fail(f"{source}: the blocked cells leave no free room in the map")
        world._start = world._goal = None
        world._robot = world._robot_start = world._robot_goal = None
        return world

    def _finish(self, start: object | None, goal: object | None) -> None:
        if not self._has_free_room():
            blockers = {
                (True, True): "the obstacles and the boundary",
                (True, False): "the obstacles",
                (False, True): "the boundary",
            }[(bool(self._obstacles), self._boundary is not None)]
            _fail(f"{blockers} leave no free room in the bounds {_bounds_text(self._bounds)}")
        self._start = None if start is None else self.check_point(start, "start")
        self._goal = None if goal is None else self.check_point(goal, "goal")

    # ------------------------------------------------------------------ attributes

    @property
    def bounds(self) -> Bounds:
        """``((xmin, xmax), (ymin, ymax))``, the sampling rectangle."""
        return self._bounds

    @property
    def obstacles(self) -> tuple[FloatArray, ...]:
        """The obstacle rings, each a read-only (m, 2) float64 array, counter-clockwise.

        For a grid world, the blocked cells merged into rectangles, made at the first call.
        """
        if self._obstacles is None:
            assert self._grid is not None
            object.__setattr__(self, "_obstacles", tuple(_frozen(self._grid.rectangles())))
        return self._obstacles

    @property
    def grid(self) -> Grid | None:
        """The occupancy grid of a grid world (see :mod:`tessaroid.grids`), or None."""
        return self._grid

    def to_polygons(self) -> World:
        """The same world with polygon obstacles: a grid's blocked cells become rectangles."""
        if self._grid is None:
            return self
        world = World._from_rectangles(self._bounds, self._grid.rectangles(), self._name, True)
        return world.with_endpoints(self._start, self._goal)

    @property
    def boundary(self) -> FloatArray | None:
        """The boundary ring, a read-only (m, 2) float64 array, clockwise; or None."""
        return self._boundary

    @property
    def start(self) -> FloatArray | None:
        """The start point, a read-only (2,) float64 array, or None."""
        return self._start

    @property
    def goal(self) -> FloatArray | None:
        """The goal point, a read-only (2,) float64 array, or None."""
        return self._goal

    @property
    def name(self) -> str | None:
        """The world's name, or None."""
        return self._name

    @property
    def robot(self) -> RobotBase | None:
        """The robot the world is meant for, or None (a point)."""
        return self._robot

    @property
    def robot_start(self) -> FloatArray | None:
        """The robot's start configuration, a read-only float64 array, or None."""
        return self._robot_start

    @property
    def robot_goal(self) -> FloatArray | None:
        """The robot's goal configuration, a read-only float64 array, or None."""
        return self._robot_goal

    def _set_robot(
        self, robot: RobotBase | None, start: object | None, goal: object | None
    ) -> None:
        if robot is not None and not isinstance(robot, (Disc, RigidBody, PlanarArm)):
            _fail(f"robot must be a Disc, a RigidBody or a PlanarArm, got {type(robot).__name__}")
        if robot is None and (start is not None or goal is not None):
            _fail("robot_start and robot_goal need a robot")
        checked = [
            None if robot is None or value is None
            else self.check_configuration(robot, value, f"robot {role}")
            for role, value in (("start", start), ("goal", goal))
        ]  # fmt: skip
        # Set through object.__setattr__: copies made by with_robot have these slots already.
        object.__setattr__(self, "_robot", robot)
        object.__setattr__(self, "_robot_start", checked[0])
        object.__setattr__(self, "_robot_goal", checked[1])

    def check_configuration(self, robot: RobotBase, configuration: object, role: str) -> FloatArray:
        """``configuration`` of ``robot`` as a read-only float64 array, or WorldError saying why
        it is unusable: the wrong number of coordinates, not finite, a position outside the
        bounds, a joint beyond its limits, or the body touching an obstacle (obstacles are
        closed)."""
        try:
            q = np.array(configuration, dtype=np.float64)
        except (TypeError, ValueError) as error:
            _fail(f"{role} must be numbers ({configuration_text(robot)}): {error}")
        if q.shape != (robot.dimension,):
            _fail(
                f"{role} of {robot_text(robot)} must have {robot.dimension} coordinates"
                f" ({configuration_text(robot)}), got an array of shape {q.shape}"
            )
        shown = "(" + ", ".join(f"{value:.6g}" for value in q) + ")"
        if not np.all(np.isfinite(q)):
            _fail(f"{role} {shown} is not finite")
        if isinstance(robot, PlanarArm):
            for joint, (angle, limit) in enumerate(zip(q, robot.limits)):
                if limit is not None and not limit[0] <= angle <= limit[1]:
                    _fail(
                        f"{role} {shown}: joint {joint} at {angle:g} is beyond its limits"
                        f" [{limit[0]:g}, {limit[1]:g}]"
                    )
        else:
            (xmin, xmax), (ymin, ymax) = self._bounds
            if not (xmin <= q[0] <= xmax and ymin <= q[1] <= ymax):
                _fail(f"{role} {shown} is outside the bounds {_bounds_text(self._bounds)}")
        if not bool(robot.valid_states(self, q)[0]):
            _fail(
                f"{role} {shown} puts the body of {robot_text(robot)} on or in an obstacle"
                " (obstacles are closed: touching one is a collision)"
            )
        return _frozen(q)

    def endpoints_for(self, robot: RobotBase | None) -> tuple[FloatArray | None, FloatArray | None]:
        """The start and goal configurations this world offers ``robot`` (None where it has
        none): its own robot's when ``robot`` is that robot; for a disc, the world's start and
        goal points; for a rigid body, those points at heading 0. Points a body does not fit
        at are offered all the same: planning refuses them, saying why."""
        if robot is None:
            return self._start, self._goal
        if self._robot is not None and robot == self._robot:
            return self._robot_start, self._robot_goal
        if isinstance(robot, Disc):
            return self._start, self._goal
        if isinstance(robot, RigidBody):
            return tuple(  # type: ignore[return-value]
                None if point is None else _frozen(np.append(point, 0.0))
                for point in (self._start, self._goal)
            )
        return None, None

    def with_robot(
        self, robot: RobotBase | None, start: object | None = None, goal: object | None = None
    ) -> World:
        """A copy naming ``robot`` (None for none) with these configurations (checked)."""
        copy = object.__new__(World)
        for slot in World.__slots__:
            object.__setattr__(copy, slot, getattr(self, slot))
        copy._set_robot(robot, start, goal)
        return copy

    # -------------------------------------------------------------------- queries

    def polygons(self) -> list[Polygon]:
        """The native polygons: the boundary first (hollow), then the obstacles (solid)."""
        if self._polygons is None:
            polygons = tuple(Polygon(ring) for ring in self.obstacles)
            object.__setattr__(self, "_polygons", polygons)
        assert self._polygons is not None
        return list(self._polygons)

    def is_free(self, point: object) -> bool:
        """Whether the point lies in the bounds and touches no obstacle (nor the boundary).

        Obstacles are closed: a point on an obstacle's edge or corner is not free, nor is a
        point on the boundary ring. This is the rule the native motion checks apply (they
        count contact within a tolerance of about 2^-52 as collision), so a point is free
        exactly when a motion of length zero at it is valid. The bounds are closed.
        """
        try:
            p = np.asarray(point, dtype=np.float64)
        except (TypeError, ValueError):
            return False
        if p.shape != (2,):
            return False
        # Plain floats: numpy's per-call overhead on two numbers would dominate the native test.
        x, y = p.tolist()
        if not (math.isfinite(x) and math.isfinite(y)):
            return False
        return self._free(p, x, y)

    def _free(self, p: FloatArray, x: float, y: float) -> bool:
        """Whether the finite point p = (x, y) is free, by the native test alone."""
        (xmin, xmax), (ymin, ymax) = self._bounds
        if not (xmin <= x <= xmax and ymin <= y <= ymax):
            return False
        if self._grid is not None:
            return bool(self._grid.raster.point_free(p))
        return bool(self._native_space().valid_transition(p, p))

    def _occupant(self, p: FloatArray, x: float, y: float) -> str | None:
        """What blocks the point p = (x, y): None when it is free."""
        if self._free(p, x, y):
            return None
        (xmin, xmax), (ymin, ymax) = self._bounds
        if not (xmin <= x <= xmax and ymin <= y <= ymax):
            return f"is outside the bounds {_bounds_text(self._bounds)}"
        if self._grid is not None:
            row, column = self._grid.cell_of(p)
            return f"lies on a blocked cell (row {row}, column {column}) or its edge"
        assert self._polygons is not None
        # Refused: now find which polygon, and whether the point is on it or in it, asking
        # only the polygons whose boxes hold the point (all of them would take long in a
        # world of many).
        offset = 1 if self._boundary is not None else 0
        for index in self._polygons_near(p):
            polygon = self._polygons[index]
            contact = segment_intersects_polygon((p, p), polygon)
            if contact == 0:
                continue
            on_edge = contact != _INSIDE_OCCUPIED
            if index < offset:
                return "lies on the boundary" if on_edge else "lies outside the boundary"
            where = "on the edge of" if on_edge else "inside"
            closed = " (obstacles are closed: their edges and corners are blocked)"
            return f"lies {where} obstacle {index - offset}{closed if on_edge else ''}"
        return "is not free"

    def _polygons_near(self, p: FloatArray) -> list[int]:
        """Indices into the native polygons of those whose boxes hold p: the boundary (which
        holds everything outside it) always, then the obstacles in order."""
        rings = list(self.obstacles)
        first = [0] if self._boundary is not None else []
        if not rings:
            return first
        vertices = np.concatenate(rings)
        starts = np.cumsum([0] + [len(ring) for ring in rings[:-1]])
        low = np.minimum.reduceat(vertices, starts)
        high = np.maximum.reduceat(vertices, starts)
        near = np.flatnonzero(np.all((low <= p) & (p <= high), axis=1))
        return first + [int(i) + len(first) for i in near]

    def _native_space(self) -> PolygonSpace:
        """The native polygon space of the world, made once: it answers point and motion
        questions with the same predicates as the planner."""
        if self._space is None:
            (xmin, xmax), (ymin, ymax) = self._bounds
            space = PolygonSpace(self.polygons(), (xmin, xmax), (ymin, ymax))
            object.__setattr__(self, "_space", space)
            return space
        return self._space

    def _native_workspace(self) -> _planning.Workspace:
        """The native workspace robots are checked in: a grid world's own cells (everything
        outside the map blocked), or a polygon world's obstacles and boundary, sampled within
        its bounds.

        A polygon world's workspace is made once and kept: its edge and polygon grids cost more
        than a whole easy plan's checks, and a world never changes (copies made by
        ``with_robot`` or ``with_endpoints`` share its obstacles, and so the workspace too).
        """
        if self._grid is not None:
            return self._grid.raster
        made = self._workspace
        if made is None:
            (x_low, x_high), (y_low, y_high) = self._bounds
            made = _planning.PolygonWorkspace(
                self.polygons(), np.array([x_low, y_low]), np.array([x_high, y_high])
            )
            # Two threads may both make one; either is the same and the last one kept.
            object.__setattr__(self, "_workspace", made)
        return made

    def check_point(self, point: object, role: str) -> FloatArray:
        """The point as a read-only (2,) float64 array, or WorldError saying why it is unusable.

        ``role`` names the point in the message ("start", "goal", ...). The point
        must have two finite coordinates and be free (:meth:`is_free`): a point on an
        obstacle's edge or corner is refused, obstacles being closed.
        """
        try:
            p = np.asarray(point, dtype=np.float64)
        except (TypeError, ValueError) as error:
            _fail(f"{role} must be a point (x, y) of two numbers: {error}")
        if p.shape != (2,):
            _fail(f"{role} must be a point (x, y), got an array of shape {p.shape}")
        x, y = p.tolist()
        if not (math.isfinite(x) and math.isfinite(y)):
            _fail(f"{role} {_point_text(p)} is not finite")
        reason = self._occupant(p, x, y)
        if reason is not None:
            _fail(f"{role} {_point_text(p)} {reason}")
        # Adding zero turns -0.0 into 0.0, as _frozen does.
        checked = np.array([x + 0.0, y + 0.0])
        checked.flags.writeable = False
        return checked

    def with_endpoints(self, start: object | None = None, goal: object | None = None) -> World:
        """A copy with the start and/or the goal replaced where given (and checked)."""
        copy = object.__new__(World)
        for slot in World.__slots__:
            object.__setattr__(copy, slot, getattr(self, slot))
        if start is not None:
            object.__setattr__(copy, "_start", self.check_point(start, "start"))
        if goal is not None:
            object.__setattr__(copy, "_goal", self.check_point(goal, "goal"))
        return copy

    def estimate_free_fraction(
        self, samples: int = FREE_ROOM_SAMPLES, seed: int = FREE_ROOM_SEED
    ) -> float:
        """The fraction of a seeded uniform sample of the bounds that is free.

        The test is the native point-in-polygon rule, vectorised, so the
        estimate is what rejection sampling in the bounds would see.
        """
        if samples <= 0:
            _fail(f"estimate_free_fraction needs a positive number of samples, got {samples}")
        (points,) = _sample_batches(self._bounds, [samples], seed)
        if self._grid is not None:
            return int(self._grid.raster.points_free(points).sum()) / samples
        return int(_free_mask(points, self._boundary, self._obstacles).sum()) / samples

    def _has_free_room(self) -> bool:
        # Nearly every world shows a free point among the first few of the sample, which the
        # native space tells at once however many obstacles there are.
        (first,) = _sample_batches(self._bounds, [_FREE_ROOM_QUICK], FREE_ROOM_SEED)
        space = self._native_space()
        if any(space.valid_transition(p, p) for p in first):
            return True
        sizes = [_FREE_ROOM_BATCH, FREE_ROOM_SAMPLES - _FREE_ROOM_BATCH]
        for batch in _sample_batches(self._bounds, sizes, FREE_ROOM_SEED):
            if _free_mask(batch, self._boundary, self._obstacles).any():
                return True
        return False

    # ---------------------------------------------------------------- conversions

    def to_dict(self) -> dict[str, object]:
        """The world as a world-file document (plain lists and floats, JSON-ready)."""
        (xmin, xmax), (ymin, ymax) = self._bounds
        data: dict[str, object] = {"format": FORMAT_NAME, "version": FORMAT_VERSIONS[-1]}
        if self._name is not None:
            data["name"] = self._name
        data["bounds"] = {"x": [xmin, xmax], "y": [ymin, ymax]}
        if self._boundary is not None:
            data["boundary"] = self._boundary.tolist()
        data["obstacles"] = [ring.tolist() for ring in self.obstacles]
        if self._start is not None:
            data["start"] = self._start.tolist()
        if self._goal is not None:
            data["goal"] = self._goal.tolist()
        if self._robot is not None:
            data["robot"] = robot_document(self._robot, self._robot_start, self._robot_goal)
        return data

    @classmethod
    def from_dict(cls, data: object, *, source: str = "<dict>") -> World:
        """A world from a world-file document (see the module's documentation).

        ``source`` names the document in messages (the file name when loading).
        """
        if not isinstance(data, dict):
            _fail(f"{source}: a world must be a JSON object, got {_files._json_type(data)}")
        unknown = [key for key in data if key not in _files.KNOWN_KEYS]
        if unknown:
            _fail(
                f"{source}: unknown key {unknown[0]!r} (a world has the keys"
                f" {', '.join(_files.KNOWN_KEYS)})"
            )
        for key in _files.REQUIRED_KEYS:
            if key not in data:
                _fail(f"{source}: missing key {key!r}")
        if data["format"] != FORMAT_NAME:
            _fail(f"{source}: format: expected {FORMAT_NAME!r}, got {data['format']!r}")
        version = data["version"]
        if isinstance(version, bool) or not isinstance(version, int):
            _fail(f"{source}: version: expected an integer, got {_files._json_type(version)}")
        if version not in FORMAT_VERSIONS:
            understood = ", ".join(str(v) for v in FORMAT_VERSIONS)
            _fail(f"{source}: version {version} is not understood (understood: {understood})")
        name = data.get("name")
        if name is not None and not isinstance(name, str):
            _fail(f"{source}: name: expected a string, got {_files._json_type(name)}")
        bounds = _files._field_bounds(data["bounds"], source)
        boundary = None
        if data.get("boundary") is not None:
            boundary = _files._field_ring(data["boundary"], "boundary", source)
        obstacles_field = data.get("obstacles", [])
        if not isinstance(obstacles_field, list):
            found = _files._json_type(obstacles_field)
            _fail(f"{source}: obstacles: expected a list of rings, got {found}")
        obstacles = [
            _files._field_ring(ring, f"obstacles[{index}]", source)
            for index, ring in enumerate(obstacles_field)
        ]
        endpoints = {}
        for key in ("start", "goal"):
            if data.get(key) is not None:
                endpoints[key] = _files._field_point(data[key], key, source)
        robot: RobotBase | None = None
        configurations: dict[str, object] = {}
        if data.get("robot") is not None:
            robot, robot_start, robot_goal = robot_from_document(data["robot"], source)
            configurations = {"robot_start": robot_start, "robot_goal": robot_goal}
        try:
            return cls(
                bounds, obstacles, boundary, name=name, robot=robot, **configurations, **endpoints
            )
        except WorldError as error:
            raise WorldError(f"{source}: {error}") from None

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the world as a JSON world file (floats written exactly)."""
        Path(path).write_text(_files._dump(self.to_dict()), encoding="utf-8")

    @classmethod
    def load(cls, path: str | os.PathLike[str], *, unknown: Unknown = "blocked") -> World:
        """Reads a JSON world file, a ``.map`` grid (by suffix or its ``type octile`` line), or a
        SLAM map: a ``.yaml`` file and the image it names (see :mod:`tessaroid.grids`).

        ``unknown`` says whether the unknown cells of a SLAM map are "blocked" (the default)
        or "free".
        """
        source = os.fspath(path)
        if Path(source).suffix.lower() in (".yaml", ".yml"):
            return load_map_yaml(source, unknown=unknown)
        try:
            size = os.stat(source).st_size
            if size > MAX_FILE_BYTES:
                _fail(
                    f"{source}: the file has {size} bytes, more than the {MAX_FILE_BYTES} allowed"
                )
            with open(source, "rb") as stream:
                raw = stream.read(MAX_FILE_BYTES + 1)
        except OSError as error:
            _fail(f"{source}: cannot read the file: {error.strerror or error}")
        if len(raw) > MAX_FILE_BYTES:
            _fail(f"{source}: the file has more than the {MAX_FILE_BYTES} bytes allowed")
        return _read(raw, source, Path(source).suffix.lower() == ".map", Path(source).stem)

    @classmethod
    def from_grid(
        cls,
        occupied: npt.ArrayLike | Sequence[str],
        *,
        resolution: float = 1.0,
        origin: npt.ArrayLike = (0.0, 0.0),
        name: str | None = None,
    ) -> World:
        """A grid world: a 2-D boolean array of blocked cells, or grid rows of text.

        Row 0 is the TOP row (highest y), as in an image. ``resolution`` is the side of a
        cell and ``origin`` the (x, y) of the lower-left corner of the lower-left cell, so
        cell (row r, column c) covers x in [x0 + c s, x0 + (c + 1) s] and y in
        [y0 + (H - 1 - r) s, y0 + (H - r) s], H being the number of rows. Blocked cells are
        closed: their edges and corners are blocked. See :mod:`tessaroid.grids`.

        Rows of text use ``.``, ``G`` and ``S`` for free cells and ``@``, ``O``, ``T`` and
        ``W`` for blocked ones.

        The world keeps the grid (:attr:`grid`) and checks points and motions on its cells;
        :attr:`obstacles` merges the blocked cells into rectangles when first read, and
        :meth:`to_polygons` gives a polygon world.
        """
        if isinstance(occupied, str):
            _fail("grid rows must be a sequence of strings, one per row, not one string")
        blocked: object = occupied
        if isinstance(occupied, (list, tuple)) and all(isinstance(row, str) for row in occupied):
            # Rows of text are first checked as a grid of their own, named "grid" in messages.
            cells = _files._grid_cells([str(row) for row in occupied], "grid", None)
            checked = _grid_world(cells, None, "grid").grid
            assert checked is not None
            blocked = checked.blocked
        grid = Grid(blocked, resolution=resolution, origin=origin)
        return cls._from_grid(grid, name, "from_grid")

    # --------------------------------------------------------------------- dunder

    def _key(self) -> tuple[object, ...]:
        def raw(array: FloatArray | None) -> object:
            return None if array is None else (array.shape, array.tobytes())

        return (
            self._name,
            self._bounds,
            self._grid.key()
            if self._grid is not None
            else tuple(raw(ring) for ring in self._obstacles),
            raw(self._boundary),
            raw(self._start),
            raw(self._goal),
            None if self._robot is None else self._robot.describe(),
            raw(self._robot_start),
            raw(self._robot_goal),
        )

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, World):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        parts = [f"bounds {_bounds_text(self._bounds)}"]
        if self._grid is not None:
            rows, columns = self._grid.shape
            blocked = int(self._grid.blocked.sum())
            parts.append(
                f"grid of {rows} x {columns} cells of {self._grid.resolution!r} ({blocked} blocked)"
            )
        else:
            vertices = sum(len(ring) for ring in self._obstacles)
            parts.append(f"{len(self._obstacles)} obstacles ({vertices} vertices)")
        if self._boundary is not None:
            parts.append(f"boundary of {len(self._boundary)} vertices")
        if self._start is not None:
            parts.append(f"start {_point_text(self._start)}")
        if self._goal is not None:
            parts.append(f"goal {_point_text(self._goal)}")
        if self._robot is not None:
            parts.append(f"robot {robot_text(self._robot)}")
        label = f" {self._name!r}" if self._name is not None else ""
        return f"<World{label}: {', '.join(parts)}>"

    def _repr_png_(self) -> bytes | None:
        """The world drawn for notebooks (None without matplotlib: they show the repr)."""
        return _pictures.png(self)

    def __reduce__(self) -> tuple[Any, ...]:
        if self._grid is not None:
            return (_from_grid_state, (self._grid, self._name, self._start, self._goal))
        return (_from_dict, (self.to_dict(),))

    def __setattr__(self, key: str, value: object) -> None:
        if key in World.__slots__ and not hasattr(self, key):
            object.__setattr__(self, key, value)
            return
        raise AttributeError(f"World is immutable: cannot set {key!r}")


def _from_dict(data: object) -> World:
    return World.from_dict(data)


def _from_grid_state(
    grid: Grid, name: str | None, start: FloatArray | None, goal: FloatArray | None
) -> World:
    return World._from_grid(grid, name, "pickle").with_endpoints(start, goal)


def _grid_world(blocked: npt.NDArray[np.bool_], name: str | None, source: str) -> World:
    """A world of the blocked cells of a grid read from text, faults named after ``source``."""
    return World._from_grid(Grid(blocked, what=source), name, source)


def _read(raw: bytes, source: str, is_map: bool, stem: str) -> World:
    """The world of a JSON world file's or a ``.map`` grid's bytes; a grid is named ``stem``."""
    text = _files._text(raw, source)
    if _files._is_grid(text, is_map):
        return _grid_world(_files._parse_grid(text, source), stem, source)
    return World.from_dict(_files._parse_json(text, source), source=source)


def load_map_yaml(
    path: str | os.PathLike[str], *, unknown: Unknown = "blocked", name: str | None = None
) -> World:
    """The world of a SLAM map: a YAML description and the image it names (see
    :mod:`tessaroid.grids`).

    Args:
        path: the YAML file.
        unknown: whether cells between the thresholds are "blocked" (the default) or "free".
        name: the world's name; the YAML file's stem when None.

    Raises:
        WorldError: the YAML, the image or the values in them cannot be used, and why.
    """
    grid = _read_map_yaml(path, unknown)
    source = os.fspath(path)
    return World._from_grid(grid, name if name is not None else Path(source).stem, source)


def load_world(name_or_path: str | os.PathLike[str]) -> World:
    """A bundled world by name (see :func:`bundled_worlds`), or a world file or grid by path.

    A bundled name wins over a file of the same name in the working directory.
    """
    names = bundled_worlds()
    if isinstance(name_or_path, str) and name_or_path in names:
        for suffix in _files._BUNDLED_SUFFIXES:
            entry = _files._bundle() / f"{name_or_path}{suffix}"
            if entry.is_file() and suffix == ".yaml":
                with resources.as_file(entry) as path:
                    return World.load(path)
            if entry.is_file():
                data = entry.read_bytes()
                return _read(data, f"{name_or_path}{suffix}", suffix == ".map", name_or_path)
    path = Path(name_or_path)
    if isinstance(name_or_path, str) and not path.suffix and not path.exists():
        _fail(
            f"no bundled world and no file named {name_or_path!r}"
            f" (bundled worlds: {', '.join(names)})"
        )
    return World.load(path)
