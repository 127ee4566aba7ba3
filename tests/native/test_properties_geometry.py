"""Property tests of polygons and the exact predicates, against rational arithmetic.

Coordinates are small multiples of 1/4, so every cross product the native code forms is exact
in doubles and the predicates must agree exactly with the same rules evaluated in fractions.
Hostile inputs (NaN, infinities, huge and tiny numbers, wrong shapes) must give an answer or a
clear refusal, never a crash.
"""

from __future__ import annotations

from fractions import Fraction

import numpy as np
import shapely
from hypothesis import given, settings
from hypothesis import strategies as st
from strategies import assert_clear_error as clear
from strategies import coordinates, examples, hostile_arrays, layouts

from tessaroid import Polygon, inside_polygon, segment_intersects_polygon, segments_intersect

EPS = Fraction(2) ** -52
quarter = st.integers(-16, 16).map(lambda v: v / 4)
points = st.tuples(quarter, quarter)
segments = st.tuples(points, points)


def cross(a: tuple[Fraction, Fraction], b: tuple[Fraction, Fraction]) -> Fraction:
    return a[0] * b[1] - a[1] * b[0]


def exact_inside(p: tuple[float, float], ring: list[tuple[float, float]], solid: bool) -> bool:
    px, py = Fraction(p[0]), Fraction(p[1])
    wn = 0
    for i, a in enumerate(ring):
        b = ring[(i + 1) % len(ring)]
        ax, ay, bx, by = map(Fraction, (*a, *b))
        t = (bx - ax) * (py - ay) - (px - ax) * (by - ay)
        if ay <= py:
            if by > py and t > 0:
                wn += 1
        elif by <= py and t <= 0:
            wn -= 1
    return wn != 0 if solid else wn == 0


def exact_in_segment(p, a, b) -> bool:  # type: ignore[no-untyped-def]
    if abs(a[0] - b[0]) > EPS:
        return min(a[0], b[0]) <= p[0] <= max(a[0], b[0])
    return min(a[1], b[1]) <= p[1] <= max(a[1], b[1])


def exact_segments(first, second) -> int:  # type: ignore[no-untyped-def]
    p1, p2 = [tuple(map(Fraction, p)) for p in first]
    q1, q2 = [tuple(map(Fraction, p)) for p in second]
    r = (p2[0] - p1[0], p2[1] - p1[1])
    s = (q2[0] - q1[0], q2[1] - q1[1])
    w = (p1[0] - q1[0], p1[1] - q1[1])
    d = cross(r, s)
    if abs(d) < EPS:
        if abs(cross(r, w)) > EPS or abs(cross(s, w)) > EPS:
            return 0
        du, dv = r[0] ** 2 + r[1] ** 2, s[0] ** 2 + s[1] ** 2
        if du < EPS and dv < EPS:
            return int(w[0] ** 2 + w[1] ** 2 < EPS)
        if du < EPS:
            return int(exact_in_segment(p1, q1, q2))
        if dv < EPS:
            return int(exact_in_segment(q1, p1, p2))
        return 2 if exact_in_segment(p1, q1, q2) or exact_in_segment(p2, q1, q2) else 0
    t = cross(r, w) / d
    if t < 0 or t > 1:
        return 0
    u = cross(s, w) / d
    return 0 if u < 0 or u > 1 else 1


@st.composite
def rings(draw: st.DrawFn) -> list[tuple[float, float]]:
    """Vertex rings, simple or not, with a decidable orientation at the lowest vertex."""
    return draw(st.lists(points, min_size=3, max_size=8))


@settings(max_examples=examples(120))
@given(ring=rings(), probes=st.lists(points, min_size=1, max_size=8), data=st.data())
def test_inside_polygon_equals_the_exact_winding_rule(ring, probes, data) -> None:
    try:
        polygon = Polygon(data.draw(layouts(np.array(ring))))
    except RuntimeError as error:  # too few vertices or no turn at the lowest one
        clear(error)
        return
    assert polygon.points.tolist() == [list(v) for v in ring]
    assert polygon.is_solid != polygon.is_hollow
    for p in probes:
        assert inside_polygon(np.array(p), polygon) == exact_inside(p, ring, polygon.is_solid)


@settings(max_examples=examples(200))
@given(first=segments, second=segments)
def test_segments_intersect_equals_exact_arithmetic_and_shapely(first, second) -> None:
    code = segments_intersect(first, second)
    assert code == exact_segments(first, second)
    # Where the lines really cross, any contact is a contact for shapely too.
    a, b = shapely.LineString(first), shapely.LineString(second)
    degenerate = first[0] == first[1] or second[0] == second[1]
    if not degenerate and code != 2:
        assert bool(code) == a.intersects(b) or cross_is_zero(first, second)


def cross_is_zero(first, second) -> bool:  # type: ignore[no-untyped-def]
    (p1, p2), (q1, q2) = first, second
    r = (Fraction(p2[0]) - Fraction(p1[0]), Fraction(p2[1]) - Fraction(p1[1]))
    s = (Fraction(q2[0]) - Fraction(q1[0]), Fraction(q2[1]) - Fraction(q1[1]))
    return cross(r, s) == 0


@settings(max_examples=examples(120))
@given(ring=rings(), segment=segments)
def test_segment_intersects_polygon_equals_exact_arithmetic(ring, segment) -> None:
    try:
        polygon = Polygon(ring)
    except RuntimeError:
        return
    expected = 0
    for i, a in enumerate(ring):
        expected = exact_segments(segment, (a, ring[(i + 1) % len(ring)]))
        if expected:
            break
    if not expected and all(exact_inside(p, ring, polygon.is_solid) for p in segment):
        expected = 3
    assert segment_intersects_polygon(segment, polygon) == expected


@settings(max_examples=examples(150))
@given(vertices=hostile_arrays(max_side=6), probe=hostile_arrays(max_side=3), index=st.integers())
def test_polygon_and_predicates_accept_or_refuse_anything(vertices, probe, index) -> None:
    try:
        polygon = Polygon(vertices)
    except Exception as error:
        clear(error)
        return
    expected = np.asarray(vertices, dtype=np.float64).reshape(-1, 2)
    assert polygon.points.tobytes() == expected.tobytes()
    try:
        vertex = polygon[index]
        assert vertex.tobytes() == expected[index % len(expected)].tobytes()
    except TypeError as error:  # beyond 32 bits
        clear(error)
        assert not -(2**31) <= index < 2**31
    for call in (
        lambda: inside_polygon(probe, polygon),
        lambda: segments_intersect((probe, probe), (polygon[0], polygon[1])),
        lambda: segment_intersects_polygon((probe, polygon[0]), polygon),
        lambda: segment_intersects_polygon(probe, polygon),
    ):
        try:
            result = call()
        except Exception as error:
            clear(error)
            continue
        assert result in (True, False, 0, 1, 2, 3)


@settings(max_examples=examples(150))
@given(
    segment=st.tuples(st.tuples(coordinates, coordinates), st.tuples(coordinates, coordinates)),
    ring=rings(),
)
def test_predicates_on_non_finite_and_extreme_coordinates_answer_a_code(segment, ring) -> None:
    try:
        polygon = Polygon(ring)
    except RuntimeError:
        return
    assert segments_intersect(segment, segment) in (0, 1, 2)
    assert segment_intersects_polygon(segment, polygon) in (0, 1, 2, 3)
    assert inside_polygon(segment[0], polygon) in (True, False)
