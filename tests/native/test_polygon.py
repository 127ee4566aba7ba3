from __future__ import annotations

import itertools
from collections.abc import Callable

import numpy as np
import pytest

import _tessaroid as ts

UNKNOWN = "Caught an unknown exception!"
SQUARE_CCW = [(0, 0), (1, 0), (1, 1), (0, 1)]
SQUARE_CW = [(0, 0), (0, 1), (1, 1), (1, 0)]
M2 = "numpy.ndarray[numpy.float64[m, 2]]"
P2 = "numpy.ndarray[numpy.float64[2, 1]]"


@pytest.fixture
def square() -> ts.Polygon:
    return ts.Polygon(np.array(SQUARE_CCW, dtype=float))


@pytest.mark.parametrize(
    ("ring", "orientation"),
    [
        pytest.param(SQUARE_CCW, 1, id="ccw-square-pivot-lowest-rightmost"),
        pytest.param(SQUARE_CW, -1, id="cw-square-pivot-last-row-wraps-to-row-0"),
        pytest.param([(0, 0), (2, 0), (1, 1)], 1, id="triangle"),
        pytest.param([(0, 0), (1, 0), (1, 1), (0, 1), (0, 0)], 1, id="closed-by-repeat"),
        # Rings where another choice of pivot would give the other sign.
        pytest.param([(0, 0), (2, 2), (2, 0), (0, 2)], -1, id="bowtie-rightmost-lowest"),
        pytest.param([(1, 0), (0, 1), (1, 0), (2, 1)], 1, id="repeated-pivot-last-row"),
        # Collinear vertices elsewhere in the ring do not matter.
        pytest.param([(0, 0), (1, 0), (1, 1), (1, 2), (0, 2), (0, 1)], 1, id="collinear-sides"),
        # The turn at the pivot is 2^-51, just above the absolute tolerance 2^-52.
        pytest.param([(0, 0), (2.0**-26, 0), (0, 2.0**-25)], 1, id="tiny-above-tolerance"),
    ],
)
def test_orientation(ring: list[tuple[float, float]], orientation: int) -> None:
    polygon = ts.Polygon(np.array(ring, dtype=float))
    assert polygon.orientation == orientation
    assert polygon.n_points == len(ring)
    assert polygon.is_solid == (orientation == 1)
    assert polygon.is_hollow == (orientation == -1)


@pytest.mark.parametrize(
    "ring",
    [
        pytest.param(np.zeros((0, 2)), id="empty"),
        pytest.param(np.array([[0.0, 0.0], [1.0, 1.0]]), id="two-vertices"),
        pytest.param(np.array([3.0, 4.0]), id="1d-pair-is-one-vertex"),
        pytest.param(np.array([[0, 0], [1, 1], [2, 2]], dtype=float), id="all-collinear"),
        pytest.param(np.ones((5, 2)), id="all-equal"),
        pytest.param(np.array([[0, 0], [2, 0], [1, 0]], dtype=float), id="doubles-back"),
        pytest.param(
            np.array([[1, 0], [1, 1], [0, 1], [0, 0], [1, 0]], dtype=float),
            id="closed-by-repeat-at-pivot",
        ),
        # A perfectly good triangle whose turn, 2^-52, is within the absolute tolerance.
        pytest.param(np.array([[0, 0], [2.0**-26, 0], [0, 2.0**-26]]), id="tolerance-edge"),
        pytest.param(np.array([[0, 0], [1e-9, 0], [0, 1e-9]]), id="tiny-triangle"),
    ],
)
def test_construction_failures(ring: np.ndarray) -> None:
    with pytest.raises(RuntimeError) as info:
        ts.Polygon(ring)
    assert str(info.value) == UNKNOWN


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda a: np.ascontiguousarray(a), id="c-order"),
        pytest.param(lambda a: np.asfortranarray(a), id="fortran"),
        pytest.param(lambda a: a.astype(np.int64), id="int64"),
        pytest.param(lambda a: a.astype(np.float32), id="float32"),
        pytest.param(lambda a: a.tolist(), id="nested-list"),
        pytest.param(lambda a: tuple(map(tuple, a.tolist())), id="nested-tuple"),
        pytest.param(lambda a: a[::-1].copy()[::-1], id="negative-strides"),
        pytest.param(lambda a: np.repeat(a, 2, axis=0)[::2], id="row-strided"),
    ],
)
def test_input_forms_give_the_same_polygon(make: Callable[[np.ndarray], object]) -> None:
    vertices = np.array([[0, 0], [4, 0], [3, 2], [1, 3]], dtype=float)
    given = make(vertices.copy())
    before = np.array(given, copy=True)
    polygon = ts.Polygon(given)
    np.testing.assert_array_equal(polygon.points, vertices)
    assert polygon.points.dtype == np.float64
    assert polygon.orientation == 1
    # Nothing is written back, and the polygon does not alias the caller's array.
    np.testing.assert_array_equal(np.asarray(given), before)
    if isinstance(given, np.ndarray) and given.dtype == np.float64:
        given[...] = -7
        np.testing.assert_array_equal(polygon.points, vertices)


@pytest.mark.parametrize(
    "bad",
    [
        pytest.param(np.zeros((4, 3)), id="three-columns"),
        pytest.param(np.zeros((4, 1)), id="one-column"),
        pytest.param(np.zeros((2, 2, 2)), id="3d"),
        pytest.param(np.zeros(3), id="1d-of-three"),
        pytest.param([["a", "b"], ["c", "d"], ["e", "f"]], id="strings"),
        pytest.param(None, id="none"),
    ],
)
def test_refused_arguments(bad: object) -> None:
    with pytest.raises(TypeError):
        ts.Polygon(bad)


def test_keyword_argument_is_refused() -> None:
    with pytest.raises(TypeError):
        ts.Polygon(points=np.array(SQUARE_CCW, dtype=float))


def test_points_are_distinct_writeable_copies(square: ts.Polygon) -> None:
    first, second = square.points, square.points
    assert first is not second
    assert first.flags.writeable and second.flags.writeable
    first[0, 0] = 99.0
    assert second[0, 0] == 0.0
    np.testing.assert_array_equal(square.points, np.array(SQUARE_CCW, dtype=float))


@pytest.mark.parametrize("name", ["points", "n_points", "orientation", "is_solid", "is_hollow"])
def test_properties_are_read_only(square: ts.Polygon, name: str) -> None:
    with pytest.raises(AttributeError):
        setattr(square, name, getattr(square, name))


@pytest.mark.parametrize(
    ("index", "row"),
    [(0, 0), (3, 3), (4, 0), (-4, 0), (-1, 3), (6, 2), (-5, 3), (2**31 - 1, 3), (-(2**31), 0)],
)
def test_indexing_wraps_around(square: ts.Polygon, index: int, row: int) -> None:
    vertex = square[index]
    assert vertex.shape == (2,)
    assert vertex.dtype == np.float64
    np.testing.assert_array_equal(vertex, SQUARE_CCW[row])


def test_indexing_accepts_numpy_integers(square: ts.Polygon) -> None:
    np.testing.assert_array_equal(square[np.int64(-1)], SQUARE_CCW[3])


@pytest.mark.parametrize("index", [1.0, 2**31, -(2**31) - 1, "1", None])
def test_indexing_refuses_non_int32(square: ts.Polygon, index: object) -> None:
    with pytest.raises(TypeError):
        square[index]


def test_vertex_is_a_copy(square: ts.Polygon) -> None:
    square[1][:] = 42.0
    np.testing.assert_array_equal(square[1], SQUARE_CCW[1])


def test_iteration_visits_each_vertex_once_in_ring_order() -> None:
    ring = np.array([[0, 0], [3, 0], [4, 2], [2, 4], [0, 3]], dtype=float)
    polygon = ts.Polygon(ring)
    # Bounded, so that an iteration that never ends fails instead of hanging.
    vertices = list(itertools.islice(polygon, 10))
    assert len(vertices) == 5
    for vertex, expected in zip(vertices, ring):
        assert vertex.shape == (2,)
        np.testing.assert_array_equal(vertex, expected)
    vertices[0][:] = -1.0
    np.testing.assert_array_equal(polygon.points, ring)
    # A fresh iterator each time, and iterators advance independently.
    first, second = iter(polygon), iter(polygon)
    next(first)
    np.testing.assert_array_equal(next(second), ring[0])
    np.testing.assert_array_equal(next(first), ring[1])


@pytest.mark.parametrize(
    ("function", "text"),
    [
        pytest.param(
            ts.Polygon.__init__,
            "__init__(self: _tessaroid.Polygon, "
            "arg0: numpy.ndarray[numpy.float64[m, 2], flags.f_contiguous]) -> None",
            id="init",
        ),
        pytest.param(ts.Polygon.points.fget, f"(arg0: _tessaroid.Polygon) -> {M2}", id="points"),
        pytest.param(ts.Polygon.n_points.fget, "(arg0: _tessaroid.Polygon) -> int", id="n_points"),
        pytest.param(
            ts.Polygon.orientation.fget, "(arg0: _tessaroid.Polygon) -> int", id="orientation"
        ),
        pytest.param(ts.Polygon.is_solid.fget, "(arg0: _tessaroid.Polygon) -> bool", id="solid"),
        pytest.param(ts.Polygon.is_hollow.fget, "(arg0: _tessaroid.Polygon) -> bool", id="hollow"),
        pytest.param(
            ts.Polygon.__getitem__,
            f"__getitem__(self: _tessaroid.Polygon, arg0: int) -> {P2}",
            id="getitem",
        ),
    ],
)
def test_signatures(function: object, text: str) -> None:
    assert function.__doc__.strip() == text


def test_members_in_order() -> None:
    members = [
        name
        for name in vars(ts.Polygon)
        if not name.startswith("_") or name in ("__init__", "__getitem__", "__iter__")
    ]
    assert members == [
        "__init__", "points", "n_points", "orientation", "is_solid", "is_hollow",
        "__getitem__", "__iter__",
    ]  # fmt: skip
