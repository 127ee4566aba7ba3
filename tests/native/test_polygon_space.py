"""PolygonSpace: sampling outside obstacles, blocked transitions, squared-distance cost."""

from __future__ import annotations

import os
import textwrap

import numpy as np
import pytest
from strategies import assert_stopped_early, child_report

from _tessaroid import (
    BadStateSizeException,
    Polygon,
    PolygonSpace,
    SearchSpace,
    inside_polygon,
    segment_intersects_polygon,
)

SQUARE = [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]


@pytest.fixture(scope="module")
def solid_square() -> Polygon:
    return Polygon(np.array(SQUARE))


@pytest.fixture(scope="module")
def square_world(solid_square: Polygon) -> PolygonSpace:
    return PolygonSpace([solid_square], (-1.0, 2.0), (-1.0, 2.0))


def test_signature_and_base_class(square_world: PolygonSpace) -> None:
    assert isinstance(square_world, SearchSpace)
    assert PolygonSpace.__init__.__doc__.strip() == (
        "__init__(self: _tessaroid.PolygonSpace, arg0: List[_tessaroid.Polygon], "
        "arg1: Tuple[float, float], arg2: Tuple[float, float]) -> None"
    )


@pytest.mark.parametrize(
    ("x_bounds", "y_bounds"), [((0.0, 1.0), (0.0, 1.0)), ((1.0, 0.0), (5.0, 3.0)), ((2, 2), (0, 1))]
)
def test_samples_stay_in_the_rectangle_whichever_way_it_is_given(x_bounds, y_bounds) -> None:
    samples = PolygonSpace([], x_bounds, y_bounds).sample_free_space(500)
    assert samples.shape == (500, 2)
    for column, (low, high) in enumerate((x_bounds, y_bounds)):
        assert np.all(samples[:, column] >= min(low, high))
        assert np.all(samples[:, column] <= max(low, high))


def test_sample_counts_zero_and_negative() -> None:
    space = PolygonSpace([], (0.0, 1.0), (0.0, 1.0))
    assert space.sample_free_space(0).shape == (0, 2)
    with pytest.raises(ValueError, match="sample_free_space"):
        space.sample_free_space(-1)


def test_samples_avoid_the_occupied_region(solid_square: Polygon) -> None:
    outside = PolygonSpace([solid_square], (-1.0, 2.0), (-1.0, 2.0)).sample_free_space(400)
    assert not any(inside_polygon(p, solid_square) for p in outside)
    hollow = Polygon(np.array(SQUARE[::-1]))
    assert hollow.is_hollow
    inside = PolygonSpace([hollow], (-1.0, 2.0), (-1.0, 2.0)).sample_free_space(400)
    assert np.all((inside >= 0.0) & (inside <= 1.0))
    assert not any(inside_polygon(p, hollow) for p in inside)


def test_a_world_without_free_room_still_returns_its_samples() -> None:
    cover = Polygon(np.array([[-1.0, -1.0], [3.0, -1.0], [3.0, 3.0], [-1.0, 3.0]]))
    samples = PolygonSpace([cover], (0.0, 1.0), (0.0, 1.0)).sample_free_space(1)
    # After the bounded number of draws the last, occupied, point is kept.
    assert samples.shape == (1, 2)
    assert inside_polygon(samples[0], cover)


@pytest.mark.parametrize(
    ("start", "end", "valid"),
    [
        ((-1.0, 0.5), (2.0, 0.5), False),  # crosses the square
        ((-1.0, 2.0), (2.0, 2.0), True),  # passes above it
        ((0.2, 0.2), (0.8, 0.8), False),  # lies entirely inside
        ((0.2, 0.0), (0.8, 0.0), False),  # runs along an edge
        ((1.0, 1.0), (2.0, 2.0), False),  # touches a corner
        ((1.5, -1.0), (1.5, 2.0), True),
    ],
)
def test_transitions_against_a_solid_square(square_world, start, end, valid: bool) -> None:
    assert square_world.valid_transition(np.array(start), np.array(end)) is valid


def test_only_the_first_two_coordinates_are_read_for_validity(square_world) -> None:
    assert not square_world.valid_transition(np.array([-1.0, 0.5, 9.0]), np.array([2.0, 0.5, 9.0]))
    assert PolygonSpace([], (0, 1), (0, 1)).valid_transition(np.zeros(2), np.ones(2))


def test_cost_is_the_squared_distance(square_world) -> None:
    assert square_world.transition_cost(np.array([0.0, 0.0]), np.array([3.0, 4.0])) == 25.0
    assert square_world.transition_cost(np.array([3.0, 4.0]), np.array([0.0, 0.0])) == 25.0
    assert square_world.transition_cost(np.array([1.0, 1.0]), np.array([1.0, 1.0])) == 0.0


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda s: s.valid_transition(np.zeros(1), np.zeros(2)), id="valid-short"),
        pytest.param(lambda s: s.valid_transition(np.zeros(2), np.zeros(0)), id="valid-empty"),
        pytest.param(lambda s: s.transition_cost(np.zeros(2), np.zeros(3)), id="cost-lengths"),
    ],
)
def test_states_too_short_or_unequal_are_refused(square_world, call) -> None:
    with pytest.raises(BadStateSizeException) as caught:
        call(square_world)
    assert str(caught.value) != (
        "Given state does not have the same size as data structure's state."
    )


def test_the_space_keeps_copies_of_its_polygons() -> None:
    ring = np.array(SQUARE)
    polygons = [Polygon(ring)]
    space = PolygonSpace(polygons, (-1.0, 2.0), (-1.0, 2.0))
    ring[:] = 10.0
    polygons.clear()
    assert not space.valid_transition(np.array([-1.0, 0.5]), np.array([2.0, 0.5]))


@pytest.mark.parametrize(
    "arguments",
    [
        pytest.param(([np.zeros((3, 2))], (0, 1), (0, 1)), id="not-a-polygon"),
        pytest.param(([], (0, 1, 2), (0, 1)), id="triple"),
        pytest.param(([], ("a", "b"), (0, 1)), id="strings"),
        pytest.param(("abc", (0, 1), (0, 1)), id="string-list"),
    ],
)
def test_arguments_that_do_not_convert(arguments) -> None:
    with pytest.raises(TypeError):
        PolygonSpace(*arguments)


def test_validity_agrees_with_the_segment_test_over_every_polygon() -> None:
    # Obstacles on a coarse grid, and segments whose ends are drawn from a finer grid that
    # shares their coordinates: plenty of touching corners, grazing edges and near misses.
    rng = np.random.default_rng(11)
    polygons = [Polygon(np.array(SQUARE) * 2 + offset) for offset in ([0, 0], [5, 1], [2, 6])]
    polygons.append(Polygon(np.array([[3.0, 3.0], [4.0, 3.0], [3.5, 4.0]])))
    polygons.append(Polygon(np.array([[-1.0, -1.0], [-1.0, 9.0], [9.0, 9.0], [9.0, -1.0]])))
    space = PolygonSpace(polygons, (0.0, 8.0), (0.0, 8.0))
    for _ in range(3000):
        a, b = rng.integers(-4, 20, size=(2, 2)) / 2.0
        segment = (a, b)
        expected = not any(segment_intersects_polygon(segment, p) > 0 for p in polygons)
        assert space.valid_transition(a, b) is expected, (a, b)
    with_nan = np.array([np.nan, 1.0])
    assert space.valid_transition(with_nan, np.array([1.0, 1.0])) is not any(
        segment_intersects_polygon((with_nan, np.array([1.0, 1.0])), p) > 0 for p in polygons
    )


@pytest.mark.parametrize(
    ("ring", "start", "end"),
    [
        # A huge obstacle next to a short transition: rounding at the obstacle's scale makes
        # the segment test report contact, and validity must agree with it.
        ([[0, 0], [1e12, 1], [1e12, 1e12]], [-1e-6, -1.0], [-1e-6, 1.0]),
        # A nearly degenerate edge counts as a point; a point-like transition just beside it
        # touches it by the tolerance of the segment test.
        ([[0, 0], [1, 0], [1, 1], [0, 1], [0, 1e-9]], [-5e-9, 0.0], [-5e-9, 0.0]),
    ],
)
def test_validity_agrees_with_the_segment_test_at_the_limits_of_precision(ring, start, end):
    polygon = Polygon(np.array(ring, dtype=float))
    space = PolygonSpace([polygon], (0.0, 1.0), (0.0, 1.0))
    segment = (np.array(start), np.array(end))
    expected = segment_intersects_polygon(segment, polygon) == 0
    assert space.valid_transition(*segment) is expected


COVERED_WORLD = (
    "t.PolygonSpace([t.Polygon(np.array([[-1.0, -1.0], [2.0, -1.0], [2.0, 2.0], [-1.0, 2.0]]))],"
    " (0.0, 1.0), (0.0, 1.0))"
)

# Every point of the box is occupied, so each sample costs the full million draws: these calls
# would run for hours. A timer raises KeyboardInterrupt, as Ctrl-C would. Both calls ask for at
# least a thousand samples, priced in processor time from two samples drawn to the end.
INTERRUPTED_SAMPLING = textwrap.dedent(
    """
    import numpy as np
    import _tessaroid as t
    space = {space}
    report = {{"asked": 1000 / 2 * cpu_of(lambda: space.sample_free_space(2))}}
    report["stopped"], report["spent"] = interrupted(lambda: {call}, 0.3)
    print(json.dumps(report))
    """
)


@pytest.mark.skipif(os.name != "posix", reason="uses SIGALRM")
@pytest.mark.parametrize(
    "call",
    [
        "space.sample_free_space(1000)",
        "t.build_prm(10**6, 1000, 10, space)",
    ],
)
def test_long_sampling_stops_early_on_an_interrupt(call: str) -> None:
    report = child_report(INTERRUPTED_SAMPLING.format(space=COVERED_WORLD, call=call))
    assert_stopped_early(report)


def test_a_sample_count_beyond_what_one_call_may_allocate_is_refused() -> None:
    space = PolygonSpace([], (0.0, 1.0), (0.0, 1.0))
    with pytest.raises(ValueError, match=r"sample_free_space: 2147483647 samples"):
        space.sample_free_space(2**31 - 1)


def crowded_world(rng: np.random.Generator) -> list[Polygon]:
    """Many small solid polygons, some touching or overlapping, one hollow boundary, and one
    polygon far outside the sampling box."""
    polygons: list[Polygon] = []
    while len(polygons) < 40:
        centre = rng.uniform(0.0, 10.0, 2)
        angles = np.sort(rng.uniform(0.0, 2.0 * np.pi, 5))
        radius = rng.uniform(0.1, 1.0, 5)
        ring = np.column_stack([np.cos(angles), np.sin(angles)]) * radius[:, None] + centre
        polygon = Polygon(ring)
        if polygon.orientation > 0:  # a thin ring can be judged clockwise: keep solid ones
            polygons.append(polygon)
    polygons.append(Polygon(np.array([[-1.0, -1.0], [-1.0, 11.0], [11.0, 11.0], [11.0, -1.0]])))
    polygons.append(Polygon(np.array([[1e6, 1e6], [1e6 + 1, 1e6], [1e6, 1e6 + 1]])))
    return polygons


@pytest.mark.parametrize("seed", range(3))
def test_transitions_agree_with_every_polygon_asked(seed: int) -> None:
    rng = np.random.default_rng(seed)
    polygons = crowded_world(rng)
    space = PolygonSpace(polygons, (0.0, 10.0), (0.0, 10.0))
    vertices = np.vstack([p.points for p in polygons[:40]])
    for i in range(3000):
        kind = i % 3
        if kind == 0:  # short segments anywhere, as a roadmap makes them
            a = rng.uniform(-2.0, 12.0, 2)
            b = a + rng.normal(0.0, 0.3, 2)
        elif kind == 1:  # from a vertex, so contacts at the boundary are exercised
            a = vertices[rng.integers(len(vertices))].copy()
            b = a + rng.normal(0.0, 0.5, 2)
        else:  # long segments, and some far out where every polygon is asked
            a = rng.uniform(-2.0, 12.0, 2) * (1e7 if i % 30 == 2 else 1.0)
            b = rng.uniform(-2.0, 12.0, 2)
        expected = all(segment_intersects_polygon((a, b), p) == 0 for p in polygons)
        assert space.valid_transition(a, b) == expected


def test_samples_avoid_every_polygon() -> None:
    rng = np.random.default_rng(4)
    polygons = crowded_world(rng)
    space = PolygonSpace(polygons, (-0.5, 10.5), (-0.5, 10.5))
    samples = space.sample_free_space(5000)
    occupied = [any(inside_polygon(s, p) for p in polygons) for s in samples]
    assert not any(occupied)
    # Every polygon's neighbourhood is sampled: the samples are not just avoiding a region.
    assert len(np.unique(np.floor(samples), axis=0)) > 90
