from __future__ import annotations

import math
import random
from collections.abc import Callable
from fractions import Fraction

import numpy as np
import pytest

import _tessaroid as ts

SQUARE_CCW = [(0, 0), (1, 0), (1, 1), (0, 1)]
SQUARE_CW = [(0, 0), (0, 1), (1, 1), (1, 0)]
P2 = "numpy.ndarray[numpy.float64[2, 1]]"
SEGMENT = f"Tuple[{P2}, {P2}]"

Point = tuple[float, float]
Seg = tuple[Point, Point]
Exact = tuple[Fraction, Fraction]


def polygon(ring: list[Point]) -> ts.Polygon:
    return ts.Polygon(np.array(ring, dtype=float))


def seg(a: Point, b: Point) -> tuple[np.ndarray, np.ndarray]:
    return np.array(a, dtype=float), np.array(b, dtype=float)


@pytest.fixture(scope="module")
def square() -> ts.Polygon:
    return polygon(SQUARE_CCW)


@pytest.fixture(scope="module")
def hollow_square() -> ts.Polygon:
    return polygon(SQUARE_CW)


# --- inside_polygon -----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("point", "inside"),
    [
        pytest.param((0.5, 0.5), True, id="centre"),
        pytest.param((0.5, 0.0), True, id="bottom-edge"),
        # The left edge runs downwards and counts at t == 0, cancelling the right edge.
        pytest.param((0.0, 0.5), False, id="left-edge"),
        pytest.param((1.0, 0.5), False, id="right-edge"),
        pytest.param((0.5, 1.0), False, id="top-edge"),
        pytest.param((0.0, 0.0), False, id="corner-00"),
        pytest.param((1.0, 0.0), False, id="corner-10"),
        pytest.param((1.0, 1.0), False, id="corner-11"),
        pytest.param((0.0, 1.0), False, id="corner-01"),
        pytest.param((2.0, 0.5), False, id="right-outside"),
        pytest.param((-1.0, 0.5), False, id="left-outside"),
        pytest.param((0.5, -1e-300), False, id="just-below"),
        pytest.param((0.5, 1e-300), True, id="just-above-bottom"),
    ],
)
def test_inside_solid_square(square: ts.Polygon, point: Point, inside: bool) -> None:
    assert ts.inside_polygon(np.array(point), square) is inside


@pytest.mark.parametrize(
    ("point", "occupied"),
    [
        pytest.param((0.5, 0.5), False, id="centre"),
        pytest.param((2.0, 0.5), True, id="right-outside"),
        pytest.param((0.5, -1e-300), True, id="just-below"),
        # The same half-open rules on the reversed ring: these boundary points are not the
        # complement of the solid square's.
        pytest.param((0.0, 0.5), False, id="left-edge"),
        pytest.param((0.5, 0.0), False, id="bottom-edge"),
        pytest.param((0.5, 1.0), True, id="top-edge"),
    ],
)
def test_inside_hollow_square(hollow_square: ts.Polygon, point: Point, occupied: bool) -> None:
    assert ts.inside_polygon(np.array(point), hollow_square) is occupied


def test_inside_uses_winding_not_parity() -> None:
    # A ring that goes twice around the square: winding number 2 inside, which an even-odd
    # count would call outside.
    twice = polygon(SQUARE_CCW + SQUARE_CCW)
    assert ts.inside_polygon(np.array([0.5, 0.5]), twice)


@pytest.mark.parametrize(
    "point",
    [
        pytest.param([0.5, 0.5], id="list"),
        pytest.param((0.5, 0.5), id="tuple"),
        pytest.param(np.array([[0.5], [0.5]]), id="column"),
        pytest.param(np.array([0.5, 0.5], dtype=np.float32), id="float32"),
        pytest.param(np.array([0.5, 0.5])[::-1], id="reversed-view"),
    ],
)
def test_point_input_forms(square: ts.Polygon, point: object) -> None:
    assert ts.inside_polygon(point, square)


@pytest.mark.parametrize(
    "args",
    [
        pytest.param(lambda sq: (np.zeros(3), sq), id="three-numbers"),
        pytest.param(lambda sq: (np.zeros((1, 2)), sq), id="row-vector"),
        pytest.param(lambda sq: (np.zeros(2), np.zeros((4, 2))), id="array-for-polygon"),
        pytest.param(lambda sq: (sq, np.zeros(2)), id="swapped"),
    ],
)
def test_inside_refuses_arguments(
    square: ts.Polygon, args: Callable[[ts.Polygon], tuple[object, object]]
) -> None:
    with pytest.raises(TypeError):
        ts.inside_polygon(*args(square))


# --- segments_intersect -------------------------------------------------------------------


@pytest.mark.parametrize(
    ("first", "second", "code"),
    [
        pytest.param(((0, 0), (2, 2)), ((0, 2), (2, 0)), 1, id="cross"),
        pytest.param(((0, 0), (1, 0)), ((1, 0), (1, 1)), 1, id="touch-at-end-points"),
        pytest.param(((0, 0), (2, 0)), ((1, 0), (1, 1)), 1, id="t-junction"),
        pytest.param(((0, 0), (1, 0)), ((0, 1), (1, 1)), 0, id="parallel"),
        pytest.param(((0, 0), (1, 0)), ((2, 0), (3, 0)), 0, id="collinear-apart"),
        pytest.param(((0, 0), (1, 0)), ((1, 0), (3, 0)), 2, id="collinear-touching"),
        pytest.param(((0, 0), (2, 0)), ((1, 0), (3, 0)), 2, id="collinear-overlap"),
        pytest.param(((3, 0), (5, 0)), ((0, 0), (10, 0)), 2, id="first-inside-second"),
        pytest.param(((0, 0), (10, 0)), ((3, 0), (5, 0)), 0, id="second-inside-first"),
        pytest.param(((0, 0), (0, 2)), ((0, 1), (0, 3)), 2, id="vertical-collinear"),
        pytest.param(((0, 0), (0, 1)), ((0, 2), (0, 3)), 0, id="vertical-apart"),
        pytest.param(((1, 0), (1, 0)), ((0, 0), (2, 0)), 1, id="point-on-second"),
        pytest.param(((1, 1), (1, 1)), ((0, 0), (2, 0)), 0, id="point-off-line"),
        pytest.param(((3, 0), (3, 0)), ((0, 0), (2, 0)), 0, id="point-on-line-beyond"),
        pytest.param(((0, 0), (2, 0)), ((2, 0), (2, 0)), 1, id="second-point-at-end"),
        pytest.param(((0, 0), (0, 2)), ((0, 3), (0, 3)), 0, id="second-point-beyond-vertical"),
        pytest.param(((1, 1), (1, 1)), ((1, 1), (1, 1)), 1, id="equal-points"),
        pytest.param(((0, 0), (0, 0)), ((5, 0), (5, 0)), 0, id="distinct-points"),
        # The lines cross, but beyond the end of one segment or the other.
        pytest.param(((0, 0), (1, 1)), ((3, 0), (2, 1)), 0, id="beyond-both"),
        pytest.param(((0, 0), (4, 4)), ((3, 0), (2, 1)), 0, id="beyond-second"),
        pytest.param(((0, 0), (1, 1)), ((3, 0), (0, 3)), 0, id="beyond-first"),
        # Within the tolerance a nearly parallel pair counts as parallel.
        pytest.param(((0, 0), (1, 0)), ((0, 0), (1, 1e-17)), 2, id="nearly-collinear"),
        pytest.param(((0, 0), (1, 0)), ((0.5, -1), (0.5, 1)), 1, id="perpendicular"),
    ],
)
def test_segments_intersect_table(first: Seg, second: Seg, code: int) -> None:
    assert ts.segments_intersect(seg(*first), seg(*second)) == code


@pytest.mark.parametrize(
    "segment",
    [
        pytest.param(([0, 0], [2, 2]), id="tuple-of-lists"),
        pytest.param([(0, 0), (2, 2)], id="list-of-tuples"),
        pytest.param(np.array([[0, 0], [2, 2]]), id="2x2-int-array"),
        pytest.param((np.array([[0.0], [0.0]]), np.array([2.0, 2.0])), id="mixed-shapes"),
    ],
)
def test_segment_input_forms(segment: object) -> None:
    assert ts.segments_intersect(segment, seg((0, 2), (2, 0))) == 1


@pytest.mark.parametrize(
    "bad",
    [
        pytest.param(((0, 0), (1, 1), (2, 2)), id="three-points"),
        pytest.param(((0, 0),), id="one-point"),
        pytest.param(((0, 0, 0), (1, 1, 1)), id="3d-points"),
        pytest.param("ab", id="string"),
        pytest.param(np.zeros(4), id="flat-array"),
    ],
)
def test_segments_intersect_refuses(bad: object) -> None:
    with pytest.raises(TypeError):
        ts.segments_intersect(bad, seg((0, 0), (1, 1)))


def test_keyword_arguments_are_refused(square: ts.Polygon) -> None:
    with pytest.raises(TypeError):
        ts.inside_polygon(np.zeros(2), polygon=square)
    with pytest.raises(TypeError):
        ts.segments_intersect(arg0=seg((0, 0), (1, 1)), arg1=seg((0, 1), (1, 0)))


# Exact reference for segments_intersect, stated geometrically over rationals.


def _cross(a: Exact, b: Exact) -> Fraction:
    return a[0] * b[1] - a[1] * b[0]


def _sub(a: Exact, b: Exact) -> Exact:
    return a[0] - b[0], a[1] - b[1]


def _on_segment(p: Exact, a: Exact, b: Exact) -> bool:
    """Whether p lies on the closed segment from a to b (which may be a single point)."""
    if _cross(_sub(b, a), _sub(p, a)) != 0:
        return False
    return min(a[0], b[0]) <= p[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= p[1] <= max(a[1], b[1])


def expected_contact(first: tuple[Exact, Exact], second: tuple[Exact, Exact]) -> int:
    p1, p2 = first
    q1, q2 = second
    r, s = _sub(p2, p1), _sub(q2, q1)
    denominator = _cross(r, s)
    if denominator != 0:
        # Lines meet in one point; contact when it lies on both closed segments.
        k = _cross(_sub(q1, p1), s) / denominator
        meet = (p1[0] + k * r[0], p1[1] + k * r[1])
        return int(_on_segment(meet, p1, p2) and _on_segment(meet, q1, q2))
    if p1 == p2 and q1 == q2:
        return int(p1 == q1)
    if p1 == p2:
        return int(_on_segment(p1, q1, q2))
    if q1 == q2:
        return int(_on_segment(q1, p1, p2))
    if _cross(r, _sub(q1, p1)) != 0:
        return 0
    return 2 if _on_segment(p1, q1, q2) or _on_segment(p2, q1, q2) else 0


def test_segments_intersect_matches_exact_arithmetic() -> None:
    # Coordinates are small multiples of 1/2, so every cross product and squared length is a
    # multiple of 1/4 computed without rounding: the tolerance 2^-52 then separates exactly
    # zero from non-zero, and the crossing parameters are ratios of small integers whose
    # comparisons with 0 and 1 come out the same in floating point as in exact arithmetic.
    rng = random.Random(7)
    seen = set()
    for _ in range(4000):
        coords = [Fraction(rng.randint(-4, 4), 2) for _ in range(8)]
        pts = [(coords[i], coords[i + 1]) for i in range(0, 8, 2)]
        if rng.random() < 0.15:  # make degenerate segments common
            pts[rng.choice((1, 3))] = pts[rng.choice((0, 2))]
        first, second = (pts[0], pts[1]), (pts[2], pts[3])
        expected = expected_contact(first, second)
        as_arrays = [np.array([float(x), float(y)]) for x, y in pts]
        got = ts.segments_intersect(tuple(as_arrays[:2]), tuple(as_arrays[2:]))
        assert got == expected, (first, second)
        seen.add(expected)
    assert seen == {0, 1, 2}


# --- segment_intersects_polygon -----------------------------------------------------------


@pytest.mark.parametrize(
    ("segment", "code"),
    [
        pytest.param(((0.2, 0.2), (0.8, 0.8)), 3, id="inside"),
        pytest.param(((-1, 0.5), (2, 0.5)), 1, id="through"),
        # Edge 0 is collinear but holds neither end point; edge 1 is met at (1, 0).
        pytest.param(((-1, 0), (2, 0)), 1, id="along-bottom-beyond"),
        pytest.param(((0.2, 0), (0.8, 0)), 2, id="on-bottom-edge"),
        pytest.param(((2, 2), (3, 3)), 0, id="outside"),
        pytest.param(((0.5, 0.5), (3, 0.5)), 1, id="leaves"),
        # Would be collinear with the top edge (2), but the right edge (1) comes first.
        pytest.param(((0.5, 1), (2, 1)), 1, id="first-edge-wins-1"),
        # Collinear with the bottom edge (0), which comes before the right edge (1).
        pytest.param(((0.5, 0), (2, 0)), 2, id="first-edge-wins-2"),
        pytest.param(((0.5, 0.5), (0.5, 0.5)), 3, id="point-inside"),
        pytest.param(((1, 0.5), (1, 0.5)), 1, id="point-on-edge"),
    ],
)
def test_segment_intersects_solid_square(square: ts.Polygon, segment: Seg, code: int) -> None:
    assert ts.segment_intersects_polygon(seg(*segment), square) == code


@pytest.mark.parametrize(
    ("segment", "code"),
    [
        pytest.param(((0.2, 0.2), (0.8, 0.8)), 0, id="inside-is-free"),
        pytest.param(((2, 2), (3, 3)), 3, id="outside-is-occupied"),
        pytest.param(((-1, 0.5), (2, 0.5)), 1, id="through"),
    ],
)
def test_segment_intersects_hollow_square(
    hollow_square: ts.Polygon, segment: Seg, code: int
) -> None:
    assert ts.segment_intersects_polygon(seg(*segment), hollow_square) == code


def test_segment_intersects_polygon_wrapping_edge() -> None:
    # Only the closing edge, from the last vertex back to vertex 0, is met.
    triangle = polygon([(0, 0), (4, 0), (0, 4)])
    assert ts.segment_intersects_polygon(seg((-1, 1), (1, 1)), triangle) == 1
    assert ts.segment_intersects_polygon(seg((0, 1), (0, 2)), triangle) == 2


# --- inside_polygon against an independent winding number ----------------------------------


def winding_by_angles(point: Point, ring: list[Point]) -> int:
    """Winding number as the total angle the ring sweeps around the point."""
    px, py = point
    total = 0.0
    for (ax, ay), (bx, by) in zip(ring, ring[1:] + ring[:1]):
        ux, uy, vx, vy = ax - px, ay - py, bx - px, by - py
        total += math.atan2(ux * vy - uy * vx, ux * vx + uy * vy)
    return round(total / (2 * math.pi))


def distance_to_segment(p: Point, a: Point, b: Point) -> float:
    abx, aby, apx, apy = b[0] - a[0], b[1] - a[1], p[0] - a[0], p[1] - a[1]
    length2 = abx * abx + aby * aby
    k = 0.0 if length2 == 0 else min(1.0, max(0.0, (apx * abx + apy * aby) / length2))
    return math.hypot(apx - k * abx, apy - k * aby)


def _grid_case(rng: random.Random) -> tuple[list[Point], list[Point]]:
    # Integer vertices and half-integer points: rays through vertices and horizontal edges
    # are common, which is where half-open crossing rules go wrong.
    ring = [(rng.randint(0, 6), rng.randint(0, 6)) for _ in range(rng.randint(3, 9))]
    points = [(rng.randint(-2, 14) / 2, rng.randint(-2, 14) / 2) for _ in range(40)]
    return ring, points


def _star_case(rng: random.Random) -> tuple[list[Point], list[Point]]:
    # Angular gaps stay below pi, so the origin sees every edge and the ring is simple.
    n = rng.randint(3, 30)
    angles = [2 * math.pi * (k + rng.uniform(0, 0.45)) / n for k in range(n)]
    radii = [rng.uniform(0.3, 2) for _ in range(n)]
    ring = [(r * math.cos(t), r * math.sin(t)) for r, t in zip(radii, angles)]
    if rng.random() < 0.5:
        ring.reverse()
    points = [(rng.uniform(-2.5, 2.5), rng.uniform(-2.5, 2.5)) for _ in range(40)]
    return ring, points


@pytest.mark.parametrize("make_case", [_grid_case, _star_case], ids=["grid", "star"])
def test_inside_polygon_matches_winding_number(
    make_case: Callable[[random.Random], tuple[list[Point], list[Point]]],
) -> None:
    rng = random.Random(11)
    checked = 0
    for _ in range(150):
        ring, points = make_case(rng)
        try:
            shape = polygon(ring)
        except RuntimeError:  # no orientation at the pivot; construction is tested elsewhere
            continue
        edges = list(zip(ring, ring[1:] + ring[:1]))
        for point in points:
            if min(distance_to_segment(point, a, b) for a, b in edges) < 1e-9:
                continue  # on the boundary the half-open rules decide, not the winding number
            winding = winding_by_angles(point, ring)
            occupied = winding != 0 if shape.is_solid else winding == 0
            assert ts.inside_polygon(np.array(point), shape) is occupied, (ring, point)
            checked += 1
    assert checked > 3000


@pytest.mark.parametrize("seed", range(3))
def test_star_polygon_orientation_matches_signed_area(seed: int) -> None:
    rng = random.Random(seed)
    for _ in range(100):
        ring, _ = _star_case(rng)
        area2 = sum(ax * by - bx * ay for (ax, ay), (bx, by) in zip(ring, ring[1:] + ring[:1]))
        assert polygon(ring).orientation == (1 if area2 > 0 else -1)


# --- signatures ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (ts.inside_polygon, f"inside_polygon(arg0: {P2}, arg1: _tessaroid.Polygon) -> bool"),
        (ts.segments_intersect, f"segments_intersect(arg0: {SEGMENT}, arg1: {SEGMENT}) -> int"),
        (
            ts.segment_intersects_polygon,
            f"segment_intersects_polygon(arg0: {SEGMENT}, arg1: _tessaroid.Polygon) -> int",
        ),
    ],
    ids=["inside_polygon", "segments_intersect", "segment_intersects_polygon"],
)
def test_signatures(function: object, text: str) -> None:
    assert function.__doc__.strip() == text
