"""Path shortening: valid shortcuts, repeated while they help.

A roadmap path zig-zags between random samples. Three moves pull it taut, each kept only when
every new segment is a valid transition, so a shortened path is as valid as the one it came
from:

- skipping waypoints: joining a waypoint straight to the farthest later one it can reach;
- partial shortcuts: joining two random points on two different segments;
- corner pulling: moving a waypoint as far towards the line between its neighbours as it can
  go, which draws a bend round an obstacle's corner up to the corner itself.
"""

from __future__ import annotations

from collections.abc import Callable

import numpy as np
import numpy.typing as npt

FloatArray = npt.NDArray[np.float64]
#: Tells whether the straight transition between two points is valid.
Validity = Callable[[FloatArray, FloatArray], bool]

#: Rounds of all three moves at most; shortening stops earlier once a round gains too little.
MAX_ROUNDS = 30
#: A round that shortens the path by less than this share of its length ends the shortening.
MIN_GAIN = 1e-6
#: Random partial shortcuts tried per round, per segment of the path.
PARTIAL_TRIES_PER_SEGMENT = 4
#: Halvings of the step when a waypoint is pulled towards its neighbours' line.
PULL_STEPS = 20


def path_length(path: FloatArray) -> float:
    """The Euclidean length of a polyline given one point per row."""
    if path.shape[0] < 2:
        return 0.0
    return float(np.sum(np.linalg.norm(np.diff(path, axis=0), axis=1)))


def shorten_path(path: FloatArray, valid: Validity, rng: np.random.Generator) -> FloatArray:
    """A path no longer than ``path`` with the same ends, every segment of it valid.

    Args:
        path: one point per row, start first, goal last; every segment valid.
        valid: whether the segment between two points is a valid transition.
        rng: the source of the random partial shortcuts; the same generator state gives the
            same result.
    """
    points = [np.array(row, dtype=np.float64) for row in path]
    if len(points) < 3:
        return np.array(points, dtype=np.float64).reshape(len(points), path.shape[1])
    length = path_length(path)
    for _ in range(MAX_ROUNDS):
        points = _skip_waypoints(points, valid)
        points = _partial_shortcuts(points, valid, rng)
        points = _pull_corners(points, valid)
        new_length = path_length(np.array(points))
        if length - new_length <= MIN_GAIN * length:
            break
        length = new_length
    return np.array(points, dtype=np.float64)


def _segment_length(a: FloatArray, b: FloatArray) -> float:
    return float(np.hypot(*(b - a)))


def _skip_waypoints(points: list[FloatArray], valid: Validity) -> list[FloatArray]:
    kept = [points[0]]
    i = 0
    while i < len(points) - 1:
        # The farthest waypoint reachable in a straight line; the next one always is.
        j = len(points) - 1
        while j > i + 1 and not valid(points[i], points[j]):
            j -= 1
        kept.append(points[j])
        i = j
    return kept


def _partial_shortcuts(
    points: list[FloatArray], valid: Validity, rng: np.random.Generator
) -> list[FloatArray]:
    tries = PARTIAL_TRIES_PER_SEGMENT * (len(points) - 1)
    for _ in range(tries):
        segments = len(points) - 1
        if segments < 2:
            break
        a, b = sorted(int(s) for s in rng.choice(segments, size=2, replace=False))
        ta, tb = rng.random(2)
        p = points[a] + ta * (points[a + 1] - points[a])
        q = points[b] + tb * (points[b + 1] - points[b])
        old = (
            _segment_length(p, points[a + 1])
            + sum(_segment_length(points[i], points[i + 1]) for i in range(a + 1, b))
            + _segment_length(points[b], q)
        )
        if _segment_length(p, q) >= old or not valid(p, q):
            continue
        # p and q replace the waypoints between them; the segments from points[a] to p and
        # from q to points[b + 1] lie on valid segments of the old path.
        points = [*points[: a + 1], p, q, *points[b + 1 :]]
    return _without_repeats(points)


def _pull_corners(points: list[FloatArray], valid: Validity) -> list[FloatArray]:
    points = list(points)
    for i in range(1, len(points) - 1):
        before, here, after = points[i - 1], points[i], points[i + 1]
        target = _closest_on_segment(here, before, after)
        if np.array_equal(target, here):
            continue
        step = 1.0
        best = here
        # Bisect for the largest move towards the neighbours' line that keeps both segments
        # valid; the full move first, since it succeeds whenever nothing is in the way.
        low, high = 0.0, 1.0
        for _ in range(PULL_STEPS):
            candidate = here + step * (target - here)
            if valid(before, candidate) and valid(candidate, after):
                best = candidate
                low = step
                if step == 1.0:
                    break
            else:
                high = step
            step = (low + high) / 2
        points[i] = best
    return _without_repeats(points)


def _closest_on_segment(p: FloatArray, a: FloatArray, b: FloatArray) -> FloatArray:
    ab = b - a
    denominator = float(ab @ ab)
    if denominator == 0.0:
        return a.copy()
    t = min(1.0, max(0.0, float((p - a) @ ab) / denominator))
    return a + t * ab


def _without_repeats(points: list[FloatArray]) -> list[FloatArray]:
    kept = [points[0]]
    for point in points[1:]:
        if not np.array_equal(point, kept[-1]):
            kept.append(point)
    if len(kept) == 1 and len(points) > 1:
        kept.append(points[-1])
    return kept
