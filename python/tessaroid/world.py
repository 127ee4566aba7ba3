"""Planar worlds: bounds, obstacles, an optional boundary, start and goal.

A :class:`World` describes a planning problem in the plane: the rectangle that
samples are drawn from (``bounds``), solid obstacles, an optional boundary ring
outside of which everything is blocked, and optionally a start and a goal point.
Rings may be given in either orientation; the world orients each one from its
role, so callers never deal with the native convention that a counter-clockwise
ring is solid and a clockwise one hollow. Every ring is checked when the world
is built and a :class:`WorldError` names the ring and what is wrong with it.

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
``obstacles`` (default: none), ``start`` and ``goal`` are optional. No other key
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

import json
import math
import os
from collections.abc import Iterable, Sequence
from importlib import resources
from pathlib import Path
from typing import TYPE_CHECKING, Any, NoReturn

import numpy as np
import numpy.typing as npt

from _tessaroid import Polygon, inside_polygon

if TYPE_CHECKING:
    from tessaroid.grids import Grid, Unknown

__all__ = ["World", "WorldError", "bundled_worlds", "load_world"]

FloatArray = npt.NDArray[np.float64]
Bounds = tuple[tuple[float, float], tuple[float, float]]

#: The ``format`` value of a world file.
FORMAT_NAME = "tessaroid-world"
#: World file versions this module reads; it writes the last one.
FORMAT_VERSIONS = (1,)
#: Largest coordinate magnitude accepted: differences stay below 2e150, so their
#: squares and cross products (below 1e301) cannot overflow.
MAX_COORDINATE = 1e150
#: Largest world file read, checked before the file is read whole.
MAX_FILE_BYTES = 64 * 1024 * 1024
#: Largest height or width of a ``.map`` grid.
MAX_GRID_SIDE = 10_000
#: Points of the fixed uniform sample that tells whether a world has free room.
FREE_ROOM_SAMPLES = 200_000
#: Seed of that sample, fixed so the verdict on a world never changes.
FREE_ROOM_SEED = 20_231_217
#: Points tested at a time: most worlds show a free point in the first batch.
_FREE_ROOM_BATCH = 4096
#: Elements of the largest temporary in the vectorised geometry checks.
_BLOCK_ELEMENTS = 1 << 20

_GRID_FREE = frozenset(".GS")
_GRID_BLOCKED = frozenset("@OTW")
_BUNDLED_SUFFIXES = (".json", ".map", ".yaml")
_YAML_SUFFIXES = (".yaml", ".yml")
_KNOWN_KEYS = ("format", "version", "name", "bounds", "boundary", "obstacles", "start", "goal")
_REQUIRED_KEYS = ("format", "version", "bounds")


class WorldError(ValueError):
    """A world, world file or grid map that cannot be used, and why."""


def _fail(message: str) -> NoReturn:
    raise WorldError(message)


def _num(value: float) -> str:
    """A coordinate as people write it: 100 rather than 100.0."""
    if math.isfinite(value) and value == int(value) and abs(value) < 1e16:
        return str(int(value))
    return repr(value)


def _point_text(point: FloatArray) -> str:
    return f"({float(point[0])!r}, {float(point[1])!r})"


def _bounds_text(bounds: Bounds) -> str:
    (xmin, xmax), (ymin, ymax) = bounds
    return f"[{_num(xmin)}, {_num(xmax)}] x [{_num(ymin)}, {_num(ymax)}]"


def _frozen(array: FloatArray) -> FloatArray:
    # Adding zero turns -0.0 into 0.0, so equal worlds have equal bytes and hashes.
    array = np.array(array, dtype=np.float64, order="C", copy=True) + 0.0
    array.flags.writeable = False
    return array


# --------------------------------------------------------------------------- rings


def _as_ring(ring: object, what: str) -> FloatArray:
    """The ring as an (m, 2) float64 array with finite, bounded coordinates."""
    try:
        array = np.asarray(ring, dtype=np.float64)
    except (TypeError, ValueError) as error:
        _fail(f"{what} must be an (m, 2) array of numbers: {error}")
    if array.ndim != 2 or array.shape[1] != 2:
        hint = " (obstacles is a list of rings)" if what.startswith("obstacle") else ""
        _fail(f"{what} must be an (m, 2) array of vertices, got shape {array.shape}{hint}")
    bad = ~np.isfinite(array)
    if bad.any():
        row = int(np.argwhere(bad)[0][0])
        _fail(f"{what} has a non-finite coordinate at vertex {row}: {_point_text(array[row])}")
    big = np.abs(array) > MAX_COORDINATE
    if big.any():
        row = int(np.argwhere(big)[0][0])
        _fail(
            f"{what} has a coordinate beyond {MAX_COORDINATE:g} in magnitude at vertex {row}:"
            f" {_point_text(array[row])}"
        )
    return array


def _drop_repeats(ring: FloatArray) -> FloatArray:
    """Drops each vertex equal to the one before it, cyclically (so a closing repeat too)."""
    if len(ring) == 0:
        return ring
    same = np.all(ring == ring[np.arange(-1, len(ring) - 1)], axis=1)
    if same.all():
        return np.asarray(ring[:1], dtype=np.float64)
    return np.asarray(ring[~same], dtype=np.float64)


def _signed_area2(ring: FloatArray) -> float:
    """Twice the signed area (shoelace), positive for counter-clockwise rings."""
    shifted = ring - ring[0]
    x, y = shifted[:, 0], shifted[:, 1]
    after = np.arange(1, len(ring) + 1) % len(ring)
    return float(np.sum(x * y[after] - x[after] * y))


def _edge_text(ring: FloatArray, i: int) -> str:
    n = len(ring)
    return f"{_point_text(ring[i])}-{_point_text(ring[(i + 1) % n])}"


#: Rings up to this many vertices are checked in plain Python: numpy's per-call
#: overhead would dominate, and worlds of thousands of small obstacles are common.
_SMALL_RING = 16


def _check_edges(ring: FloatArray, what: str) -> None:
    """Refuses rings whose edges meet anywhere but at the vertex two neighbours share."""
    n = len(ring)
    small = n <= _SMALL_RING
    fault = _edge_fault_small(ring.tolist()) if small else _edge_fault_vectorised(ring)
    if fault is None:
        return
    i, j = fault
    if (j - i) % n == 1:
        _fail(
            f"{what} doubles back on itself at vertex {_point_text(ring[j])}: edges"
            f" {_edge_text(ring, i)} and {_edge_text(ring, j)} overlap"
        )
    _fail(
        f"{what} is self-intersecting: edges {_edge_text(ring, i)} and {_edge_text(ring, j)} meet"
    )


def _sign(o: list[float], a: list[float], b: list[float]) -> int:
    value = (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
    return (value > 0) - (value < 0)


def _within(p: list[float], a: list[float], b: list[float]) -> bool:
    return min(a[0], b[0]) <= p[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= p[1] <= max(a[1], b[1])


def _edge_fault_small(points: list[list[float]]) -> tuple[int, int] | None:
    """The edges (i, j) of the first fault: two edges that meet other than at a shared vertex.

    Neighbouring edges (j = i + 1) are a fault when the ring doubles back at their
    shared vertex, so that they overlap.
    """
    n = len(points)
    for i in range(n):
        (px, py), (vx, vy), (qx, qy) = points[i - 1], points[i], points[(i + 1) % n]
        ix, iy, ox, oy = vx - px, vy - py, qx - vx, qy - vy
        if ix * oy - iy * ox == 0 and ix * ox + iy * oy < 0:
            return ((i - 1) % n, i)
    for i in range(n):
        p1, p2 = points[i], points[(i + 1) % n]
        for j in range(i + 2, n - 1 if i == 0 else n):
            q1, q2 = points[j], points[(j + 1) % n]
            d1, d2 = _sign(q1, q2, p1), _sign(q1, q2, p2)
            d3, d4 = _sign(p1, p2, q1), _sign(p1, p2, q2)
            if (
                (d1 * d2 < 0 and d3 * d4 < 0)
                or (d1 == 0 and _within(p1, q1, q2))
                or (d2 == 0 and _within(p2, q1, q2))
                or (d3 == 0 and _within(q1, p1, p2))
                or (d4 == 0 and _within(q2, p1, p2))
            ):
                return (i, j)
    return None


def _edge_fault_vectorised(ring: FloatArray) -> tuple[int, int] | None:
    """The first fault found by numpy: see :func:`_edge_fault_small`."""
    n = len(ring)
    start = ring
    end = ring[np.arange(1, n + 1) % n]
    # Adjacent edges share a vertex; they overlap only when the ring doubles back there.
    incoming = start - ring[np.arange(-1, n - 1)]  # edge (i - 1) -> vertex i
    outgoing = end - start
    turn = incoming[:, 0] * outgoing[:, 1] - incoming[:, 1] * outgoing[:, 0]
    along = incoming[:, 0] * outgoing[:, 0] + incoming[:, 1] * outgoing[:, 1]
    spikes = np.flatnonzero((turn == 0) & (along < 0))
    if len(spikes):
        i = int(spikes[0])
        return ((i - 1) % n, i)
    if n < 4:
        return None
    lo = np.minimum(start, end)
    hi = np.maximum(start, end)
    # Sweep along x: with edges sorted by their left end, the edges whose x-extent
    # can overlap edge i's are a contiguous run after it, so only those pairs are
    # tested rather than all n^2.
    order = np.argsort(lo[:, 0], kind="stable")
    left = lo[order, 0]
    stop = np.searchsorted(left, hi[order, 0], side="right")
    counts = np.maximum(stop - np.arange(n) - 1, 0)
    ends = np.cumsum(counts)
    first = 0
    while first < n:
        # A block of sweep positions whose pairs fit in one temporary.
        budget = (ends[first - 1] if first else 0) + _BLOCK_ELEMENTS
        last = max(first + 1, int(np.searchsorted(ends, budget, side="right")))
        block = np.arange(first, min(last, n))
        total = int(counts[block].sum())
        first = int(block[-1]) + 1
        if total == 0:
            continue
        mine = np.repeat(block, counts[block])
        skip = np.arange(total) - np.repeat(np.cumsum(counts[block]) - counts[block], counts[block])
        a, b = order[mine], order[mine + 1 + skip]
        gap = (b - a) % n
        keep = (gap > 1) & (gap < n - 1)
        keep &= (lo[a, 1] <= hi[b, 1]) & (lo[b, 1] <= hi[a, 1])
        a, b = a[keep], b[keep]
        hits = np.flatnonzero(_segments_meet(start[a], end[a], start[b], end[b]))
        if len(hits):
            i, j = sorted((int(a[hits[0]]), int(b[hits[0]])))
            return (i, j)
    return None


def _cross_sign(o: FloatArray, a: FloatArray, b: FloatArray) -> npt.NDArray[np.int8]:
    value = (a[:, 0] - o[:, 0]) * (b[:, 1] - o[:, 1]) - (a[:, 1] - o[:, 1]) * (b[:, 0] - o[:, 0])
    return np.sign(value).astype(np.int8)


def _on_box(p: FloatArray, a: FloatArray, b: FloatArray) -> npt.NDArray[np.bool_]:
    """Whether p, known to be collinear with segment ab, lies within it."""
    inside = (np.minimum(a, b) <= p) & (p <= np.maximum(a, b))
    return np.asarray(inside[:, 0] & inside[:, 1], dtype=np.bool_)


def _segments_meet(
    p1: FloatArray, p2: FloatArray, q1: FloatArray, q2: FloatArray
) -> npt.NDArray[np.bool_]:
    """Closed segments p1p2 and q1q2 have a point in common (row by row)."""
    d1 = _cross_sign(q1, q2, p1)
    d2 = _cross_sign(q1, q2, p2)
    d3 = _cross_sign(p1, p2, q1)
    d4 = _cross_sign(p1, p2, q2)
    proper = (d1 * d2 < 0) & (d3 * d4 < 0)
    touch = (
        ((d1 == 0) & _on_box(p1, q1, q2))
        | ((d2 == 0) & _on_box(p2, q1, q2))
        | ((d3 == 0) & _on_box(q1, p1, p2))
        | ((d4 == 0) & _on_box(q2, p1, p2))
    )
    return np.asarray(proper | touch, dtype=np.bool_)


def _oriented_ring(ring: object, what: str, solid: bool) -> tuple[FloatArray, Polygon]:
    """Validates a ring and orients it for its role: solid counter-clockwise, hollow clockwise."""
    array = _drop_repeats(_as_ring(ring, what))
    n = len(array)
    if n < 3:
        _fail(f"{what} has {n} distinct vertices; a polygon needs at least three")
    offsets = array - array[0]
    cross = offsets[:, 0] * offsets[1, 1] - offsets[:, 1] * offsets[1, 0]
    if not np.any(cross):
        _fail(f"{what} has all its vertices on one line, so it encloses no area")
    _check_edges(array, what)
    area2 = _signed_area2(array)
    if area2 == 0.0:
        _fail(f"{what} encloses no area")
    if (area2 > 0) != solid:
        array = array[::-1]
    array = _frozen(array)
    wanted = 1 if solid else -1
    try:
        polygon = Polygon(array)
    except RuntimeError:
        polygon = None
    if polygon is None or polygon.orientation != wanted:
        _fail(
            f"{what} is too small or too thin for its orientation to be decided: the"
            " corner at its lowest vertex turns by less than the native geometry"
            " tolerance of 2^-52; scale the world up or widen that corner"
        )
    return array, polygon


# ----------------------------------------------------------------- point in polygon


def _winding(ring: FloatArray, points: FloatArray) -> npt.NDArray[np.int64]:
    """Winding numbers of the points by the native half-open crossing rules, vectorised."""
    m, k = len(ring), len(points)
    ax, ay = ring[:, 0], ring[:, 1]
    after = np.arange(1, m + 1) % m
    bx, by = ax[after], ay[after]
    if k * m <= _BLOCK_ELEMENTS:
        px, py = points[:, 0, None], points[:, 1, None]
        t = (bx - ax) * (py - ay) - (px - ax) * (by - ay)
        up = (ay <= py) & (by > py) & (t > 0)
        down = (ay > py) & (by <= py) & (t <= 0)
        return np.asarray(up.sum(axis=1) - down.sum(axis=1), dtype=np.int64)
    # Many points and edges: with the points sorted by y, the points an edge can
    # cross are one slice, so each edge costs only the points level with it.
    order = np.argsort(points[:, 1], kind="stable")
    xs, ys = points[order, 0], points[order, 1]
    low = np.searchsorted(ys, np.minimum(ay, by), side="left")
    high = np.searchsorted(ys, np.maximum(ay, by), side="left")
    winding = np.zeros(k, dtype=np.int64)
    for i in np.flatnonzero(high > low).tolist():
        lo, hi = int(low[i]), int(high[i])
        x0, y0, x1, y1 = float(ax[i]), float(ay[i]), float(bx[i]), float(by[i])
        t = (x1 - x0) * (ys[lo:hi] - y0) - (xs[lo:hi] - x0) * (y1 - y0)
        if y0 <= y1:  # upward: y0 <= p.y < y1
            winding[lo:hi] += t > 0
        else:  # downward: y1 <= p.y < y0
            winding[lo:hi] -= t <= 0
    result = np.empty(k, dtype=np.int64)
    result[order] = winding
    return result


def _free_mask(
    points: FloatArray, boundary: FloatArray | None, obstacles: Sequence[FloatArray]
) -> npt.NDArray[np.bool_]:
    """Which points lie in no polygon's occupied region, as the native predicate decides."""
    free = np.ones(len(points), dtype=np.bool_)
    # Points sorted by x: the points that can lie in a ring are a slice of them,
    # so a world of many small obstacles costs little per obstacle.
    order = np.argsort(points[:, 0], kind="stable")
    xs = points[order, 0]

    def near(ring: FloatArray) -> npt.NDArray[np.intp]:
        lo, hi = ring.min(axis=0), ring.max(axis=0)
        first = int(np.searchsorted(xs, lo[0], side="left"))
        last = int(np.searchsorted(xs, hi[0], side="right"))
        index = order[first:last]
        y = points[index, 1]
        return np.asarray(index[free[index] & (lo[1] <= y) & (y <= hi[1])], dtype=np.intp)

    if boundary is not None:
        inside = np.zeros(len(points), dtype=np.bool_)
        index = near(boundary)
        inside[index] = _winding(boundary, points[index]) != 0
        free &= inside
    for ring in obstacles:
        index = near(ring)
        if len(index):
            free[index] = _winding(ring, points[index]) == 0
    return free


def _sample_batches(bounds: Bounds, sizes: Sequence[int], seed: int) -> Iterable[FloatArray]:
    """Uniform points in the bounds from one seeded stream, drawn batch by batch."""
    (xmin, xmax), (ymin, ymax) = bounds
    low = np.array([xmin, ymin])
    span = np.array([xmax - xmin, ymax - ymin])
    rng = np.random.default_rng(seed)
    for size in sizes:
        yield low + rng.random((size, 2)) * span


# -------------------------------------------------------------------------- bounds


def _as_bounds(bounds: object) -> Bounds:
    try:
        array = np.asarray(bounds, dtype=np.float64)
    except (TypeError, ValueError) as error:
        _fail(f"bounds must be ((xmin, xmax), (ymin, ymax)): {error}")
    if array.shape != (2, 2):
        _fail(f"bounds must be ((xmin, xmax), (ymin, ymax)), got shape {array.shape}")
    if not np.all(np.isfinite(array)):
        _fail(f"bounds must be finite, got {array.tolist()}")
    if np.any(np.abs(array) > MAX_COORDINATE):
        _fail(f"bounds must lie within {MAX_COORDINATE:g} in magnitude, got {array.tolist()}")
    for axis, (low, high) in zip("xy", array.tolist()):
        if not low < high:
            _fail(f"bounds: the {axis} range [{_num(low)}, {_num(high)}] is empty or reversed")
    (xmin, xmax), (ymin, ymax) = array.tolist()
    return ((float(xmin), float(xmax)), (float(ymin), float(ymax)))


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
        "_native",
        "_obstacles",
        "_polygons",
        "_start",
    )

    _bounds: Bounds
    _obstacles: tuple[FloatArray, ...]
    _boundary: FloatArray | None
    _start: FloatArray | None
    _goal: FloatArray | None
    _name: str | None
    _polygons: tuple[Polygon, ...] | None
    _grid: Grid | None
    _native: _NativeChecks | None

    def __init__(
        self,
        bounds: object,
        obstacles: Iterable[object] = (),
        boundary: object | None = None,
        start: object | None = None,
        goal: object | None = None,
        *,
        name: str | None = None,
    ) -> None:
        if name is not None and not isinstance(name, str):
            _fail(f"name must be a string or None, got {type(name).__name__}")
        self._name = name
        self._grid = None
        self._native = None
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
        rings = []
        for index, item in enumerate(items):
            ring, polygon = _oriented_ring(item, f"obstacle {index}", solid=True)
            rings.append(ring)
            polygons.append(polygon)
        self._obstacles = tuple(rings)
        self._polygons = tuple(polygons)
        self._finish(start, goal)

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
        world._native = None
        world._bounds = bounds
        world._boundary = None
        # Views of one read-only block: read-only too, and cheap to make by the million.
        world._obstacles = tuple(_frozen(rectangles))
        world._polygons = tuple(Polygon(ring) for ring in world._obstacles)
        if not has_room:
            _fail(f"the obstacles leave no free room in the bounds {_bounds_text(bounds)}")
        world._start = world._goal = None
        return world

    @classmethod
    def _from_grid(cls, grid: Grid, name: str | None, source: str) -> World:
        """A world that keeps ``grid`` as its obstacles; polygons are made only when asked."""
        world = object.__new__(cls)
        world._name = name
        world._grid = grid
        world._native = None
        world._bounds = grid.bounds
        world._boundary = None
        world._obstacles = None  # type: ignore[assignment]
        world._polygons = None
        if grid.blocked.all():
            _fail(f"{source}: the blocked cells leave no free room in the map")
        world._start = world._goal = None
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

    # -------------------------------------------------------------------- queries

    def polygons(self) -> list[Polygon]:
        """The native polygons: the boundary first (hollow), then the obstacles (solid)."""
        if self._polygons is None:
            polygons = tuple(Polygon(ring) for ring in self.obstacles)
            object.__setattr__(self, "_polygons", polygons)
        assert self._polygons is not None
        return list(self._polygons)

    def is_free(self, point: object) -> bool:
        """Whether the point lies in the bounds and in no polygon's occupied region.

        Decided with the native point-in-polygon test, as the sampler of the
        native polygon space decides it. The bounds are closed.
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
        return self._occupant(p, x, y) is None

    def _occupant(self, p: FloatArray, x: float, y: float) -> str | None:
        """What blocks the point p = (x, y): None when it is free."""
        (xmin, xmax), (ymin, ymax) = self._bounds
        if not (xmin <= x <= xmax and ymin <= y <= ymax):
            return f"is outside the bounds {_bounds_text(self._bounds)}"
        if self._grid is not None:
            if self._grid.raster.point_free(x, y):
                return None
            row, column = self._grid.cell_of(p)
            return f"lies on a blocked cell (row {row}, column {column}) or its edge"
        if self._native is None:
            object.__setattr__(self, "_native", _NativeChecks(self))
        assert self._native is not None and self._polygons is not None
        candidates = self._native.candidates(p)
        if candidates is None:
            return None
        offset = 0
        if self._boundary is not None:
            offset = 1
            if inside_polygon(p, self._polygons[0]):
                return "lies outside the boundary"
        for index in candidates:
            if inside_polygon(p, self._polygons[offset + index]):
                return f"lies inside obstacle {index}"
        return None

    def check_point(self, point: object, role: str) -> FloatArray:
        """The point as a read-only (2,) float64 array, or WorldError saying why it is unusable.

        ``role`` names the point in the message ("start", "goal", ...). The point
        must have two finite coordinates and be free (:meth:`is_free`).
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
        return int(self._free_mask(points).sum()) / samples

    def _free_mask(self, points: FloatArray) -> npt.NDArray[np.bool_]:
        if self._grid is not None:
            return np.asarray(self._grid.raster.points_free(points), dtype=np.bool_)
        return _free_mask(points, self._boundary, self._obstacles)

    def _has_free_room(self) -> bool:
        # Nearly every world shows a free point among the first few thousand.
        sizes = [_FREE_ROOM_BATCH, FREE_ROOM_SAMPLES - _FREE_ROOM_BATCH]
        for batch in _sample_batches(self._bounds, sizes, FREE_ROOM_SEED):
            if self._free_mask(batch).any():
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
        data["obstacles"] = [ring.tolist() for ring in self._obstacles]
        if self._start is not None:
            data["start"] = self._start.tolist()
        if self._goal is not None:
            data["goal"] = self._goal.tolist()
        return data

    @classmethod
    def from_dict(cls, data: object, *, source: str = "<dict>") -> World:
        """A world from a world-file document (see the module's documentation).

        ``source`` names the document in messages (the file name when loading).
        """
        if not isinstance(data, dict):
            _fail(f"{source}: a world must be a JSON object, got {_json_type(data)}")
        unknown = [key for key in data if key not in _KNOWN_KEYS]
        if unknown:
            _fail(
                f"{source}: unknown key {unknown[0]!r} (a world has the keys"
                f" {', '.join(_KNOWN_KEYS)})"
            )
        for key in _REQUIRED_KEYS:
            if key not in data:
                _fail(f"{source}: missing key {key!r}")
        if data["format"] != FORMAT_NAME:
            _fail(f"{source}: format: expected {FORMAT_NAME!r}, got {data['format']!r}")
        version = data["version"]
        if isinstance(version, bool) or not isinstance(version, int):
            _fail(f"{source}: version: expected an integer, got {_json_type(version)}")
        if version not in FORMAT_VERSIONS:
            understood = ", ".join(str(v) for v in FORMAT_VERSIONS)
            _fail(f"{source}: version {version} is not understood (understood: {understood})")
        name = data.get("name")
        if name is not None and not isinstance(name, str):
            _fail(f"{source}: name: expected a string, got {_json_type(name)}")
        bounds = _field_bounds(data["bounds"], source)
        boundary = None
        if data.get("boundary") is not None:
            boundary = _field_ring(data["boundary"], "boundary", source)
        obstacles_field = data.get("obstacles", [])
        if not isinstance(obstacles_field, list):
            _fail(
                f"{source}: obstacles: expected a list of rings, got {_json_type(obstacles_field)}"
            )
        obstacles = [
            _field_ring(ring, f"obstacles[{index}]", source)
            for index, ring in enumerate(obstacles_field)
        ]
        endpoints = {}
        for key in ("start", "goal"):
            if data.get(key) is not None:
                endpoints[key] = _field_point(data[key], key, source)
        try:
            return cls(bounds, obstacles, boundary, name=name, **endpoints)
        except WorldError as error:
            raise WorldError(f"{source}: {error}") from None

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the world as a JSON world file (floats written exactly)."""
        Path(path).write_text(_dump(self.to_dict()), encoding="utf-8")

    @classmethod
    def load(cls, path: str | os.PathLike[str], *, unknown: Unknown = "blocked") -> World:
        """Reads a JSON world file, a ``.map`` grid (by suffix or its ``type octile`` line), or a
        SLAM map: a ``.yaml`` file and the image it names (see :mod:`tessaroid.grids`).

        ``unknown`` says whether the unknown cells of a SLAM map are "blocked" (the default)
        or "free".
        """
        source = os.fspath(path)
        if Path(source).suffix.lower() in _YAML_SUFFIXES:
            from tessaroid.grids import load_map_yaml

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
        return _parse(raw, source, Path(source).suffix.lower() == ".map", Path(source).stem)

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
        from tessaroid.grids import Grid

        if isinstance(occupied, str):
            _fail("grid rows must be a sequence of strings, one per row, not one string")
        blocked: object = occupied
        if isinstance(occupied, (list, tuple)) and all(isinstance(row, str) for row in occupied):
            blocked = _grid_rows([str(row) for row in occupied], "grid", None)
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
        label = f" {self._name!r}" if self._name is not None else ""
        return f"<World{label}: {', '.join(parts)}>"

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


class _NativeChecks:
    """A polygon world's point test through the native indexed space.

    The native segment test counts a polygon's boundary as occupied, so whatever it calls free
    is free by the half-open rule of :meth:`World.is_free` as well; for the other points, only
    the polygons whose boxes hold the point are asked, in order.
    """

    __slots__ = ("_boxes", "_space")

    def __init__(self, world: World) -> None:
        from tessaroid._planning import WorldSpace

        (x_low, x_high), (y_low, y_high) = world.bounds
        self._space = WorldSpace(world.polygons(), (x_low, x_high), (y_low, y_high), seed=0)
        rings = world.obstacles
        self._boxes = np.array(
            [np.concatenate([ring.min(axis=0), ring.max(axis=0)]) for ring in rings]
        ).reshape(len(rings), 4)

    def candidates(self, p: FloatArray) -> list[int] | None:
        """None when the point is free; else the obstacles whose boxes hold it, in order."""
        if self._space.valid_transition(p, p):
            return None
        x, y = float(p[0]), float(p[1])
        b = self._boxes
        hits = (b[:, 0] <= x) & (x <= b[:, 2]) & (b[:, 1] <= y) & (y <= b[:, 3])
        return [int(i) for i in np.flatnonzero(hits)]


# ------------------------------------------------------------------ world-file fields


def _json_type(value: object) -> str:
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return f"a list of {len(value)} items"
    if isinstance(value, dict):
        return "an object"
    return type(value).__name__


def _field_number(value: object, path: str, source: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        _fail(f"{source}: {path}: expected a number, got {_json_type(value)}")
    number = float(value)
    if not math.isfinite(number):
        _fail(f"{source}: {path}: {value!r} is not a finite number")
    if abs(number) > MAX_COORDINATE:
        _fail(f"{source}: {path}: {value!r} is beyond {MAX_COORDINATE:g} in magnitude")
    return number


def _field_point(value: object, path: str, source: str) -> list[float]:
    if not isinstance(value, list) or len(value) != 2:
        _fail(f"{source}: {path}: expected a point [x, y], got {_json_type(value)}")
    return [_field_number(item, f"{path}[{i}]", source) for i, item in enumerate(value)]


def _field_ring(value: object, path: str, source: str) -> list[list[float]]:
    if not isinstance(value, list):
        _fail(f"{source}: {path}: expected a list of points [x, y], got {_json_type(value)}")
    return [_field_point(item, f"{path}[{i}]", source) for i, item in enumerate(value)]


def _field_bounds(value: object, source: str) -> Bounds:
    if not isinstance(value, dict):
        _fail(f'{source}: bounds: expected an object {{"x": [xmin, xmax], "y": [ymin, ymax]}}')
    extra = [key for key in value if key not in ("x", "y")]
    if extra:
        _fail(f"{source}: bounds: unknown key {extra[0]!r} (bounds has the keys x, y)")
    ranges = []
    for axis in ("x", "y"):
        if axis not in value:
            _fail(f"{source}: bounds: missing key {axis!r}")
        pair = value[axis]
        if not isinstance(pair, list) or len(pair) != 2:
            _fail(f"{source}: bounds.{axis}: expected [min, max], got {_json_type(pair)}")
        ranges.append(
            tuple(_field_number(item, f"bounds.{axis}[{i}]", source) for i, item in enumerate(pair))
        )
    try:
        return _as_bounds(ranges)
    except WorldError as error:
        raise WorldError(f"{source}: {error}") from None


# ----------------------------------------------------------------------- file text


class _NotFinite(Exception):
    pass


def _refuse_constant(name: str) -> NoReturn:
    raise _NotFinite(name)


def _parse_int(text: str) -> int | float:
    # Python refuses to convert very long digit strings; such numbers are beyond
    # any coordinate allowed, so a float (possibly inf) is enough to refuse them.
    return int(text) if len(text) <= 20 else float(text)


def _no_duplicates(pairs: list[tuple[str, object]]) -> dict[str, object]:
    result: dict[str, object] = {}
    for key, value in pairs:
        if key in result:
            raise _DuplicateKey(key)
        result[key] = value
    return result


class _DuplicateKey(Exception):
    pass


def _bare_token_position(text: str, token: str) -> str:
    """Where the token first occurs outside JSON strings, as a message prefix ("" if nowhere)."""
    in_string = escaped = False
    for index, char in enumerate(text):
        if in_string:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                in_string = False
        elif char == '"':
            in_string = True
        elif text.startswith(token, index):
            line = text.count("\n", 0, index) + 1
            column = index - (text.rfind("\n", 0, index) + 1) + 1
            return f"line {line}, column {column}: "
    return ""


def _parse(raw: bytes, source: str, is_map: bool, stem: str) -> World:
    try:
        text = raw.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        _fail(f"{source}: not UTF-8 text (byte {error.start}): {error.reason}")
    first_line = text.lstrip().split("\n", 1)[0].split()
    if is_map or first_line[:1] == ["type"]:
        return _parse_grid(text, source, stem)
    try:
        data = json.loads(
            text,
            parse_constant=_refuse_constant,
            parse_int=_parse_int,
            object_pairs_hook=_no_duplicates,
        )
    except json.JSONDecodeError as error:
        _fail(f"{source}: not JSON: line {error.lineno}, column {error.colno}: {error.msg}")
    except _NotFinite as error:
        where = _bare_token_position(text, error.args[0])
        _fail(
            f"{source}: {where}{error.args[0]} is not a finite number;"
            " world files hold finite numbers"
        )
    except _DuplicateKey as error:
        _fail(f"{source}: the key {error.args[0]!r} appears twice in one object")
    except RecursionError:
        _fail(f"{source}: nested too deeply to be a world file")
    except ValueError as error:
        _fail(f"{source}: not JSON: {error}")
    return World.from_dict(data, source=source)


def _dump(data: dict[str, object]) -> str:
    """JSON with one key per line and one ring per line: readable and diff-friendly."""
    lines = []
    for key, value in data.items():
        if key == "obstacles" and isinstance(value, list) and value:
            rings = ",\n    ".join(json.dumps(ring, allow_nan=False) for ring in value)
            text = f"[\n    {rings}\n  ]"
        else:
            text = json.dumps(value, allow_nan=False)
        lines.append(f"  {json.dumps(key)}: {text}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


# ---------------------------------------------------------------------------- grids


def _parse_grid(text: str, source: str, stem: str) -> World:
    lines = text.splitlines()

    def at(number: int) -> str:
        return f"{source}, line {number}"

    def header(number: int, key: str) -> str:
        if number > len(lines):
            _fail(f"{at(number)}: the file ends before the {key!r} header line")
        words = lines[number - 1].split()
        if not words or words[0] != key:
            _fail(f"{at(number)}: expected the header line {key!r}, got {lines[number - 1]!r}")
        if key == "map":
            if len(words) != 1:
                _fail(f"{at(number)}: expected 'map' alone, got {lines[number - 1]!r}")
            return ""
        if len(words) != 2:
            _fail(f"{at(number)}: expected '{key} <value>', got {lines[number - 1]!r}")
        return words[1]

    kind = header(1, "type")
    if kind != "octile":
        _fail(f"{at(1)}: unsupported map type {kind!r} (only 'octile' is read)")
    # Benchmark files put height before width; the other order is read as well.
    sizes: dict[str, int] = {}
    for number in (2, 3):
        words = lines[number - 1].split() if number <= len(lines) else []
        key = words[0] if words and words[0] in ("height", "width") else ""
        if not key or key in sizes:
            key = "width" if "height" in sizes else "height"
        value = header(number, key)
        if not value.isdigit() or not 0 < int(value) <= MAX_GRID_SIDE:
            _fail(
                f"{at(number)}: {key} must be an integer from 1 to {MAX_GRID_SIDE}, got {value!r}"
            )
        sizes[key] = int(value)
    header(4, "map")
    height, width = sizes["height"], sizes["width"]
    rows = lines[4:]
    while rows and not rows[-1].strip():
        rows.pop()
    if len(rows) != height:
        _fail(
            f"{source}: expected {height} map rows after line 4 (height {height}),"
            f" found {len(rows)}"
        )
    return _grid_world([row.rstrip() for row in rows], stem, source, 5, width)


def _grid_world(
    rows: list[str], name: str | None, source: str, first_line: int | None, width: int | None = None
) -> World:
    from tessaroid.grids import Grid

    blocked = _grid_rows(rows, source, first_line, width)
    return World._from_grid(Grid(blocked, what=source), name, source)


def _grid_rows(
    rows: list[str], source: str, first_line: int | None, width: int | None = None
) -> npt.NDArray[np.bool_]:
    """The blocked cells of grid rows of text, top row first."""

    def where(r: int, c: int | None = None) -> str:
        if first_line is not None:
            column = "" if c is None else f", column {c + 1}"
            return f"{source}, line {first_line + r}{column}"
        return f"{source} row {r}" + ("" if c is None else f", column {c}")

    if not rows:
        _fail(f"{source}: has no rows")
    if width is None:
        width = len(rows[0])
    if len(rows) > MAX_GRID_SIDE or width > MAX_GRID_SIDE:
        _fail(f"{source}: {len(rows)} x {width} cells is more than {MAX_GRID_SIDE} on a side")
    if width == 0:
        _fail(f"{source}: rows are empty")
    blocked = np.zeros((len(rows), width), dtype=np.bool_)
    for r, row in enumerate(rows):
        if not isinstance(row, str):
            _fail(f"{where(r)}: expected a string, got {type(row).__name__}")
        if len(row) != width:
            _fail(f"{where(r)}: expected {width} characters, got {len(row)}")
        for c, char in enumerate(row):
            if char in _GRID_BLOCKED:
                blocked[r, c] = True
            elif char not in _GRID_FREE:
                _fail(f"{where(r, c)}: unknown cell {char!r} (free: . G S; blocked: @ O T W)")
    return blocked


# -------------------------------------------------------------------- bundled worlds


def _bundle() -> Any:
    return resources.files("tessaroid") / "worlds"


def bundled_worlds() -> list[str]:
    """The names of the worlds shipped with the package, sorted (e.g. ``"bugtrap"``)."""
    names = []
    for entry in _bundle().iterdir():
        stem, dot, suffix = entry.name.rpartition(".")
        if dot and f".{suffix}" in _BUNDLED_SUFFIXES:
            names.append(stem)
    return sorted(names)


def load_world(name_or_path: str | os.PathLike[str]) -> World:
    """A bundled world by name (see :func:`bundled_worlds`), or a world file or grid by path.

    A bundled name wins over a file of the same name in the working directory.
    """
    names = bundled_worlds()
    if isinstance(name_or_path, str) and name_or_path in names:
        for suffix in _BUNDLED_SUFFIXES:
            entry = _bundle() / f"{name_or_path}{suffix}"
            if entry.is_file() and suffix == ".yaml":
                with resources.as_file(entry) as path:
                    return World.load(path)
            if entry.is_file():
                data = entry.read_bytes()
                return _parse(data, f"{name_or_path}{suffix}", suffix == ".map", name_or_path)
    path = Path(name_or_path)
    if isinstance(name_or_path, str) and not path.suffix and not path.exists():
        _fail(
            f"no bundled world and no file named {name_or_path!r}"
            f" (bundled worlds: {', '.join(names)})"
        )
    return World.load(path)
