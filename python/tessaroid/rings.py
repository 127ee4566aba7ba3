"""Checks of the rings a world is made of, and which points they leave free.

Every ring is checked when a world is built, and a :class:`~tessaroid.world.WorldError` names
the ring and what is wrong with it: too few distinct vertices, collinear vertices, non-finite
or huge coordinates, edges that cross, touch or overlap, or a ring too thin for the native
geometry to orient. The checks take time roughly linear in the number of vertices (a sweep
finds crossing edges), so a world file's size bounds the work it can ask for.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from typing import NoReturn

import numpy as np
import numpy.typing as npt

from _tessaroid import Polygon
from tessaroid._planning import ring_edge_fault

FloatArray = npt.NDArray[np.float64]
Bounds = tuple[tuple[float, float], tuple[float, float]]

#: Largest coordinate magnitude accepted: differences stay below 2e150, so their
#: squares and cross products (below 1e301) cannot overflow.
MAX_COORDINATE = 1e150
#: Elements of the largest temporary in the vectorised geometry checks.
_BLOCK_ELEMENTS = 1 << 20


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
    """The first fault found by numpy: see :func:`_edge_fault_small`.

    Edges are paired along the axis on which fewer of them overlap; when even that would pair
    more than a few dozen edges per edge (a comb, a spiral), a sweep line finds any crossing
    in O(n log n) comparisons instead (:func:`_edge_fault_sweep`).
    """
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
    plans = [_overlap_runs(lo[:, axis], hi[:, axis]) for axis in (0, 1)]
    axis = 0 if int(plans[0][2][-1]) <= int(plans[1][2][-1]) else 1
    order, counts, ends = plans[axis]
    if int(ends[-1]) > _PAIRS_PER_EDGE * n + _BLOCK_ELEMENTS:
        try:
            return _edge_fault_sweep(ring)
        except _SweepLost:
            pass
    other = 1 - axis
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
        keep &= (lo[a, other] <= hi[b, other]) & (lo[b, other] <= hi[a, other])
        a, b = a[keep], b[keep]
        hits = np.flatnonzero(_segments_meet(start[a], end[a], start[b], end[b]))
        if len(hits):
            i, j = sorted((int(a[hits[0]]), int(b[hits[0]])))
            return (i, j)
    return None


class _SweepLost(Exception):
    """The sweep's order of edges no longer holds."""


#: Candidate pairs per edge beyond which the sorted-extent pairing gives way to the sweep.
_PAIRS_PER_EDGE = 32


def _overlap_runs(
    low: FloatArray, high: FloatArray
) -> tuple[npt.NDArray[np.intp], npt.NDArray[np.intp], npt.NDArray[np.intp]]:
    """Edges sorted by their low end on one axis; for each, how many later ones start before it
    ends (its candidate partners), and the running total of those counts."""
    n = len(low)
    order = np.argsort(low, kind="stable")
    stop = np.searchsorted(low[order], high[order], side="right")
    counts = np.maximum(stop - np.arange(n) - 1, 0)
    return order, counts, np.cumsum(counts)


def _edge_fault_sweep(ring: FloatArray) -> tuple[int, int] | None:
    """Two non-neighbouring edges that meet, found by a sweep line (Shamos and Hoey), natively.

    Edges enter the sweep at their lexicographically smaller end and leave at the other; the
    edges the sweep crosses are kept ordered from bottom to top, and only edges that become
    neighbours in that order are tested. If edges meet anywhere, the leftmost such point is
    found by one of those tests before the sweep passes it, so the work is O(n log n)
    comparisons whatever the ring's shape. Neighbouring edges of the ring share a vertex and
    are not a fault (doubling back is found before this runs). Raises _SweepLost when
    rounding in the orientation tests broke the sweep's order.
    """
    found = ring_edge_fault(np.ascontiguousarray(ring, dtype=np.float64))
    if found == (-1, -1):
        raise _SweepLost
    return found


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


def _oriented_rings(
    items: Sequence[object], what: str, solid: bool
) -> list[tuple[FloatArray, Polygon]]:
    """:func:`_oriented_ring` for many rings at once, named ``{what} {index}`` in messages.

    Small rings with the same number of vertices are checked together, with numpy across the
    whole group; any ring the group check does not clear goes through the one-ring check in
    its turn, so the first faulty ring in order is the one reported, with the same message.
    """
    arrays: list[FloatArray | None] = []
    for item in items:
        try:
            array = np.asarray(item, dtype=np.float64)
        except (TypeError, ValueError):
            array = None
        ok = (
            array is not None
            and array.ndim == 2
            and array.shape[1] == 2
            and 3 <= len(array) <= _SMALL_RING
        )
        arrays.append(array if ok else None)
    cleared: dict[int, FloatArray] = {}
    sizes = sorted({len(array) for array in arrays if array is not None})
    for size in sizes:
        index = [i for i, array in enumerate(arrays) if array is not None and len(array) == size]
        group = np.stack([arrays[i] for i in index])  # type: ignore[misc]
        good, oriented = _check_group(group, solid)
        for position in np.flatnonzero(good).tolist():
            cleared[index[position]] = oriented[position]
    result: list[tuple[FloatArray, Polygon]] = []
    wanted = 1 if solid else -1
    for i, item in enumerate(items):
        ring = cleared.get(i)
        if ring is not None:
            try:
                polygon = Polygon(ring)
            except RuntimeError:  # too thin for the native geometry: the one-ring check says so
                polygon = None
            if polygon is not None and polygon.orientation == wanted:
                result.append((ring, polygon))
                continue
        result.append(_oriented_ring(item, f"{what} {i}", solid))
    return result


def _check_group(group: FloatArray, solid: bool) -> tuple[npt.NDArray[np.bool_], FloatArray]:
    """Which rings of a (k, m, 2) group pass every check of :func:`_oriented_ring`, and the
    group oriented for its role (read-only)."""
    k, m, _ = group.shape
    good = np.all(np.isfinite(group), axis=(1, 2))
    good &= np.all(np.abs(np.where(np.isfinite(group), group, 0.0)) <= MAX_COORDINATE, axis=(1, 2))
    group = np.where(good[:, None, None], group, 0.0)
    after = np.roll(group, -1, axis=1)
    before = np.roll(group, 1, axis=1)
    # Repeated vertices change the ring the one-ring check sees: those go that way.
    good &= ~np.any(np.all(group == after, axis=2), axis=1)
    offsets = group - group[:, :1]
    cross = offsets[:, :, 0] * offsets[:, 1:2, 1] - offsets[:, :, 1] * offsets[:, 1:2, 0]
    good &= np.any(cross != 0, axis=1)
    incoming = group - before
    outgoing = after - group
    turn = incoming[..., 0] * outgoing[..., 1] - incoming[..., 1] * outgoing[..., 0]
    along = incoming[..., 0] * outgoing[..., 0] + incoming[..., 1] * outgoing[..., 1]
    good &= ~np.any((turn == 0) & (along < 0), axis=1)
    first, second = _GROUP_PAIRS.setdefault(m, _edge_pairs(m))
    if len(first):
        p1, p2 = group[:, first].reshape(-1, 2), after[:, first].reshape(-1, 2)
        q1, q2 = group[:, second].reshape(-1, 2), after[:, second].reshape(-1, 2)
        good &= ~np.any(_segments_meet(p1, p2, q1, q2).reshape(k, -1), axis=1)
    shifted = group - group[:, :1]
    x, y = shifted[..., 0], shifted[..., 1]
    area2 = np.sum(x * np.roll(y, -1, axis=1) - np.roll(x, -1, axis=1) * y, axis=1)
    good &= area2 != 0
    flip = (area2 > 0) != solid
    oriented = np.where(flip[:, None, None], group[:, ::-1], group)
    return good, _frozen(oriented)


#: Pairs of non-neighbouring edges of a ring of m vertices, by ring size.
_GROUP_PAIRS: dict[int, tuple[npt.NDArray[np.intp], npt.NDArray[np.intp]]] = {}


def _edge_pairs(m: int) -> tuple[npt.NDArray[np.intp], npt.NDArray[np.intp]]:
    pairs = [(i, j) for i in range(m) for j in range(i + 2, m - 1 if i == 0 else m)]
    first = np.array([i for i, _ in pairs], dtype=np.intp)
    second = np.array([j for _, j in pairs], dtype=np.intp)
    return first, second
