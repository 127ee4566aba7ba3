"""Configuration spaces of bodies and arms: chord metrics equal to embedding distances, short-way
interpolation across the wrap of angles, seeded sampling within bounds."""

from __future__ import annotations

import numpy as np
import pytest

from tessaroid import _planning

PI = np.pi


def wrapped(angle: np.ndarray) -> np.ndarray:
    return (angle + PI) % (2 * PI) - PI


def random_poses(rng: np.random.Generator, n: int) -> np.ndarray:
    return np.column_stack([rng.uniform(0, 10, n), rng.uniform(-5, 5, n), rng.uniform(-PI, PI, n)])


def test_se2_distance_is_the_chord_metric_of_the_embedding() -> None:
    weight = 1.7
    space = _planning.SE2Space(np.array([0.0, -5.0]), np.array([10.0, 5.0]), weight)
    rng = np.random.default_rng(1)
    a, b = random_poses(rng, 500), random_poses(rng, 500)
    distance = space.distance(a, b)
    embedded = np.linalg.norm(space.embed(a) - space.embed(b), axis=1)
    np.testing.assert_allclose(distance, embedded, rtol=1e-14)
    turn = np.abs(wrapped(b[:, 2] - a[:, 2]))
    chord = np.sqrt(
        (a[:, 0] - b[:, 0]) ** 2 + (a[:, 1] - b[:, 1]) ** 2 + (2 * weight * np.sin(turn / 2)) ** 2
    )
    np.testing.assert_allclose(distance, chord, rtol=1e-12, atol=1e-12)


def test_se2_interpolation_turns_the_short_way_across_pi() -> None:
    space = _planning.SE2Space(np.array([0.0, 0.0]), np.array([10.0, 10.0]), 1.0)
    a = np.array([[1.0, 2.0, 3.0]])
    b = np.array([[3.0, 6.0, -3.0]])  # 0.283 rad away through +-pi, 6 rad the other way
    angles = []
    for t in np.linspace(0.0, 1.0, 101):
        state = space.interpolate(a, b, t)[0]
        np.testing.assert_allclose(state[:2], a[0, :2] + t * (b[0, :2] - a[0, :2]), atol=1e-12)
        assert -PI <= state[2] < PI
        angles.append(state[2])
    assert min(np.abs(angles)) >= 3.0 - 1e-12  # never swings through 0
    assert np.array_equal(space.interpolate(a, b, 0.0), a)
    assert np.array_equal(space.interpolate(a, b, 1.0), b)
    half = space.interpolate(a, b, 0.5)[0, 2]
    assert abs(abs(half) - PI) < 1e-12


def test_joint_space_mixes_wrapping_and_limited_joints() -> None:
    limits = [None, (-1.0, 2.0), None]
    weights = [3.0, 2.0, 0.5]
    space = _planning.JointSpace(limits, weights)
    assert space.dimension == 3
    rng = np.random.default_rng(2)
    a = space.sample(300, seed=5)
    b = space.sample(300, seed=6)
    np.testing.assert_array_equal(space.sample(300, seed=5), a)  # seeded
    assert np.all((a[:, 1] >= -1.0) & (a[:, 1] <= 2.0))
    assert np.all((a[:, [0, 2]] >= -PI) & (a[:, [0, 2]] < PI))
    assert space.embed(a).shape == (300, 5)
    distance = space.distance(a, b)
    embedded = np.linalg.norm(space.embed(a) - space.embed(b), axis=1)
    np.testing.assert_allclose(distance, embedded, rtol=1e-14)
    expected = np.sqrt(
        (2 * 3.0 * np.sin(np.abs(wrapped(b[:, 0] - a[:, 0])) / 2)) ** 2
        + (2.0 * (b[:, 1] - a[:, 1])) ** 2
        + (2 * 0.5 * np.sin(np.abs(wrapped(b[:, 2] - a[:, 2])) / 2)) ** 2
    )
    np.testing.assert_allclose(distance, expected, rtol=1e-12, atol=1e-12)
    t = rng.uniform()
    middle = space.interpolate(a, b, t)
    np.testing.assert_allclose(middle[:, 1], a[:, 1] + t * (b[:, 1] - a[:, 1]), atol=1e-12)
    np.testing.assert_allclose(
        wrapped(middle[:, 0] - a[:, 0]), t * wrapped(b[:, 0] - a[:, 0]), atol=1e-12
    )


def test_planar_arm_weights_are_the_reach_beyond_each_joint() -> None:
    assert _planning.planar_arm_weights([1.0, 2.0, 0.5]) == [3.5, 2.5, 0.5]


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda: _planning.SE2Space(np.array([0.0, 0.0]), np.array([0.0, 1.0]), 1.0), "SE2Space"),
        (lambda: _planning.SE2Space(np.array([0.0, 0.0]), np.array([1.0, 1.0]), -1.0), "weight"),
        (lambda: _planning.JointSpace([], []), "at least one joint"),
        (lambda: _planning.JointSpace([None], [1.0, 2.0]), "weights"),
        (lambda: _planning.JointSpace([(2.0, 1.0)], [1.0]), "low < high"),
        (lambda: _planning.JointSpace([None], [np.nan]), "weight 0"),
    ],
)
def test_bad_space_parameters_are_refused(make: object, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        make()  # type: ignore[operator]
