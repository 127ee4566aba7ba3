"""Path shortening: valid shortcuts and local moves, repeated while they help.

A roadmap path zig-zags between random samples. A round of shortening makes these moves, each
kept only when every segment it makes is a valid transition and the path gets shorter, so a
shortened path is as valid as the one it came from and never longer:

- skipping waypoints: joining a waypoint straight to the farthest later one it can reach;
- partial shortcuts: joining two random points on two different segments, which may also take
  the path round the other side of an obstacle;
- splitting: a waypoint in the middle of each segment, so that the next move has a vertex to
  bend wherever a segment lies against an obstacle's corner;
- tightening: moving each waypoint as far as it can go towards the line between its
  neighbours, or along either of its segments towards a neighbour.

Skipping and pulling alone get stuck: two waypoints on either side of a corner, each segment
resting on a different corner, block each other's every move, though the path is clearly not
taut. A split waypoint between them can slide onto the corner, after which both can follow.
Rounds end when one gains too little; the waypoints then sit close to the obstacles' corners,
a hair's breadth outside since a valid transition may not touch an obstacle.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

FloatArray = npt.NDArray[np.float64]
#: Tells whether the straight transition between two points is valid.
Validity = Callable[[FloatArray, FloatArray], bool]
Point = tuple[float, ...]

#: Rounds at most; shortening stops earlier once a round gains too little.
MAX_ROUNDS = 40
#: A round that shortens the path by less than this share of its length ends the shortening.
MIN_GAIN = 1e-6
#: Random partial shortcuts tried per round, per segment of the path.
PARTIAL_TRIES_PER_SEGMENT = 2
#: Halvings of the step when a waypoint is moved as far as it can go: a move comes within
#: 2**-12 of its limit, and later rounds refine it further.
MOVE_STEPS = 12


def path_length(path: FloatArray) -> float:
    """The Euclidean length of a polyline given one point per row."""
    if path.shape[0] < 2:
        return 0.0
    return float(np.sum(np.linalg.norm(np.diff(path, axis=0), axis=1)))


def shorten_path(path: FloatArray, valid: Validity, rng: np.random.Generator) -> FloatArray:
    """A path no longer than ``path`` with the same ends, every segment of it valid.

    Args:
        path: one point per row, start first, goal last; every segment valid.
        valid: whether the segment between two points is a valid transition. It is called with
            scratch arrays that are overwritten afterwards, so it must not keep them.
        rng: the source of the random partial shortcuts; the same generator state gives the
            same result.
    """
    path = np.asarray(path, dtype=np.float64)
    if path.ndim != 2:
        raise ValueError(f"shorten_path: path must be one point per row, got shape {path.shape}")
    if path.shape[0] < 3:
        return np.array(path, dtype=np.float64)
    check = _Checker(valid, path.shape[1])
    points: list[Point] = _without_repeats([tuple(float(x) for x in row) for row in path])
    length = _length(points)
    for _ in range(MAX_ROUNDS):
        points = _skip_waypoints(points, check)
        points = _partial_shortcuts(points, check, rng)
        points = _split(points, check)
        points = _tighten(points, check)
        points = _skip_waypoints(points, check)
        new_length = _length(points)
        if length - new_length <= MIN_GAIN * length:
            break
        length = new_length
    shortened = np.array(points, dtype=np.float64)
    # Every move was accepted only when it shortened its own stretch; summing in another order
    # must not let rounding make the whole path longer than the one given.
    if path_length(shortened) > path_length(path):
        return np.array(path, dtype=np.float64)
    return shortened


class _Checker:
    """``valid`` on tuples, remembered: skipping asks about the same pairs round after round."""

    def __init__(self, valid: Validity, dimensions: int) -> None:
        self._valid = valid
        self._a = np.empty(dimensions, dtype=np.float64)
        self._b = np.empty(dimensions, dtype=np.float64)
        # Writing through memory views costs half of what numpy's item assignment does (typed
        # loosely: the typing of memory views knows only of byte items).
        self._a_view: Any = self._a.data
        self._b_view: Any = self._b.data
        self._known: dict[tuple[Point, Point], bool] = {}

    def __call__(self, p: Point, q: Point) -> bool:
        key = (p, q)
        known = self._known.get(key)
        if known is None:
            a, b = self._a_view, self._b_view
            if len(p) == 2:
                a[0], a[1], b[0], b[1] = p[0], p[1], q[0], q[1]
            else:
                for index, (x, y) in enumerate(zip(p, q)):
                    a[index], b[index] = x, y
            known = bool(self._valid(self._a, self._b))
            self._known[key] = known
        return known


def _length(points: Sequence[Point]) -> float:
    return math.fsum(math.dist(p, q) for p, q in zip(points[:-1], points[1:]))


def _lerp(p: Point, q: Point, t: float) -> Point:
    if len(p) == 2:  # planar paths are the common case, and worth spelling out
        return (p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]))
    return tuple(a + t * (b - a) for a, b in zip(p, q))


def _skip_waypoints(points: list[Point], check: _Checker) -> list[Point]:
    kept = [points[0]]
    i = 0
    last = len(points) - 1
    while i < last:
        # The farthest waypoint reachable in a straight line; the next one always is.
        j = last
        while j > i + 1 and not check(points[i], points[j]):
            j -= 1
        kept.append(points[j])
        i = j
    return kept


def _partial_shortcuts(
    points: list[Point], check: _Checker, rng: np.random.Generator
) -> list[Point]:
    tries = PARTIAL_TRIES_PER_SEGMENT * (len(points) - 1)
    # Drawn in one call: the generator's per-call cost dwarfs the work of a try.
    draws: list[list[float]] = rng.random((tries, 4)).tolist()
    for first, second, ta, tb in draws:
        segments = len(points) - 1
        if segments < 2:
            break
        # Two different segments, each as likely as any other.
        a = min(int(first * segments), segments - 1)
        b = min(int(second * (segments - 1)), segments - 2)
        a, b = (a, b + 1) if b >= a else (b, a)
        p = _lerp(points[a], points[a + 1], ta)
        q = _lerp(points[b], points[b + 1], tb)
        old = math.dist(p, points[a + 1]) + _length(points[a + 1 : b + 1]) + math.dist(points[b], q)
        # The pieces kept of the two segments are checked too: a point computed on a segment
        # lies on it only up to rounding.
        if (
            math.dist(p, q) < old
            and check(p, q)
            and check(points[a], p)
            and check(q, points[b + 1])
        ):
            points = [*points[: a + 1], p, q, *points[b + 1 :]]
    return _without_repeats(points)


def _split(points: list[Point], check: _Checker) -> list[Point]:
    split = [points[0]]
    for p, q in zip(points[:-1], points[1:]):
        middle = _lerp(p, q, 0.5)
        if middle != p and middle != q and check(p, middle) and check(middle, q):
            split.append(middle)
        split.append(q)
    return split


def _tighten(points: list[Point], check: _Checker) -> list[Point]:
    points = list(points)
    for i in range(1, len(points) - 1):
        before, here, after = points[i - 1], points[i], points[i + 1]
        best, best_length = here, math.dist(before, here) + math.dist(here, after)
        for target in (_closest_on_segment(here, before, after), before, after):
            moved = _farthest_move(before, here, after, target, check)
            moved_length = math.dist(before, moved) + math.dist(moved, after)
            if moved_length < best_length:
                best, best_length = moved, moved_length
        points[i] = best
    return _without_repeats(points)


def _farthest_move(
    before: Point, here: Point, after: Point, target: Point, check: _Checker
) -> Point:
    """``here`` moved as far towards ``target`` as both its segments stay valid.

    The full move is tried first, since it succeeds whenever nothing is in the way; otherwise
    the step is bisected.
    """
    if target == here:
        return here
    if check(before, target) and check(target, after):
        return target
    best = here
    low, high = 0.0, 1.0
    for _ in range(MOVE_STEPS):
        step = (low + high) / 2
        candidate = _lerp(here, target, step)
        if check(before, candidate) and check(candidate, after):
            best, low = candidate, step
        else:
            high = step
    return best


def _closest_on_segment(p: Point, a: Point, b: Point) -> Point:
    ab = [y - x for x, y in zip(a, b)]
    denominator = math.fsum(c * c for c in ab)
    if denominator == 0.0:
        return a
    t = math.fsum((x - y) * c for x, y, c in zip(p, a, ab)) / denominator
    return _lerp(a, b, min(1.0, max(0.0, t)))


def _without_repeats(points: list[Point]) -> list[Point]:
    kept = [points[0]]
    for point in points[1:]:
        if point != kept[-1]:
            kept.append(point)
    if len(kept) == 1 and len(points) > 1:
        kept.append(points[-1])
    return kept
