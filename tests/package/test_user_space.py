"""Spaces written in Python with numpy: asked in batches, their answers checked, their paths
valid; SearchSpace subclasses still plan."""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
import pytest

import tessaroid
from tessaroid import Space, plan

FloatArray = npt.NDArray[np.float64]
BoolArray = npt.NDArray[np.bool_]


def segment_ball_distance(starts: FloatArray, ends: FloatArray, centre: FloatArray) -> FloatArray:
    """Exact distance from each segment to ``centre``."""
    direction = ends - starts
    length2 = np.einsum("ij,ij->i", direction, direction)
    t = np.where(
        length2 > 0,
        np.einsum("ij,ij->i", centre - starts, direction) / np.where(length2 > 0, length2, 1),
        0.0,
    )
    closest = starts + np.clip(t, 0.0, 1.0)[:, None] * direction
    return np.asarray(np.linalg.norm(closest - centre, axis=1), dtype=np.float64)


class Balls(Space):
    """The unit cube of any dimension with closed balls removed; every call recorded."""

    def __init__(self, dimension: int, balls: Sequence[tuple[Sequence[float], float]]) -> None:
        self.bounds = [(0.0, 1.0)] * dimension
        self.balls = [(np.array(c, dtype=np.float64), r) for c, r in balls]
        self.state_calls: list[int] = []
        self.motion_calls: list[int] = []

    def valid_states(self, states: FloatArray) -> BoolArray:
        self.state_calls.append(states.shape[0])
        free = np.ones(states.shape[0], dtype=bool)
        for centre, radius in self.balls:
            free &= np.linalg.norm(states - centre, axis=1) > radius
        return free

    def valid_motions(self, starts: FloatArray, ends: FloatArray) -> BoolArray:
        self.motion_calls.append(starts.shape[0])
        free = np.ones(starts.shape[0], dtype=bool)
        for centre, radius in self.balls:
            free &= segment_ball_distance(starts, ends, centre) > radius
        return free


WALL = [((0.5, 0.3), 0.22), ((0.5, 0.75), 0.2)]


def assert_clear(space: Balls, path: FloatArray) -> None:
    for a, b in zip(path[:-1], path[1:]):
        for centre, radius in space.balls:
            # Dense samples of the motion, far finer than any gap a check could leave.
            t = np.linspace(0.0, 1.0, 2001)[:, None]
            points = a + t * (b - a)
            assert (np.linalg.norm(points - centre, axis=1) > radius).all()


@pytest.mark.parametrize("dimension", [2, 3, 5])
def test_user_space_plans_in_batches(dimension: int) -> None:
    balls = [((0.5,) * dimension, 0.3)]
    space = Balls(dimension, balls)
    start, goal = np.full(dimension, 0.05), np.full(dimension, 0.95)
    result = plan(space, start, goal, nodes=600, seed=1)
    assert result.found and result.status == "found"
    assert result.path.shape[1] == dimension
    np.testing.assert_array_equal(result.path[0], start)
    np.testing.assert_array_equal(result.path[-1], goal)
    assert_clear(space, result.path)
    assert result.length == pytest.approx(tessaroid.path_length(result.path))
    # Batches, not single states: one valid_states call per batch of draws (and one for the
    # endpoints), and valid_motions for whole batches of candidate edges.
    nodes_asked = sum(space.state_calls)
    assert len(space.state_calls) <= nodes_asked / 100 + 1
    assert max(space.state_calls) == 100
    building = [n for n in space.motion_calls if n > 30]
    assert sum(building) >= 0.9 * sum(space.motion_calls[: len(space.state_calls)])
    assert len(space.motion_calls) < 2 * len(space.state_calls) + 400
    assert sum(space.motion_calls) / len(space.motion_calls) > 10


def test_user_space_with_a_wall_goes_round_it() -> None:
    space = Balls(2, WALL)
    result = plan(space, (0.1, 0.5), (0.9, 0.5), nodes=800, seed=3)
    assert result.found
    assert_clear(space, result.path)
    assert result.path.shape[0] <= result.roadmap_path.shape[0]


def test_user_space_is_deterministic_per_seed() -> None:
    first = plan(Balls(2, WALL), (0.1, 0.5), (0.9, 0.5), nodes=300, seed=8)
    second = plan(Balls(2, WALL), (0.1, 0.5), (0.9, 0.5), nodes=300, seed=8)
    np.testing.assert_array_equal(first.path, second.path)
    np.testing.assert_array_equal(first.roadmap.states, second.roadmap.states)


class Pockets(Balls):
    """Free only at two given points, and no motion is free: there is no room to sample."""

    def __init__(self, pockets: FloatArray) -> None:
        super().__init__(2, [])
        self.pockets = pockets

    def valid_states(self, states: FloatArray) -> BoolArray:
        self.state_calls.append(states.shape[0])
        return np.asarray((states[:, None, :] == self.pockets[None]).all(axis=2).any(axis=1))

    def valid_motions(self, starts: FloatArray, ends: FloatArray) -> BoolArray:
        self.motion_calls.append(starts.shape[0])
        return np.zeros(starts.shape[0], dtype=bool)


def test_no_free_room_is_a_status() -> None:
    pockets = np.array([[0.1, 0.1], [0.2, 0.9]])
    space = Pockets(pockets)
    result = plan(space, pockets[0], pockets[1], nodes=50, seed=0)
    assert not result.found
    assert result.status == "no_free_room"
    assert result.roadmap.n_states == 0
    assert result.path.shape == (0, 2)


class Garbage(Balls):
    def __init__(self, method: str, answer: object) -> None:
        super().__init__(2, [])
        self.method = method
        self.answer = answer

    def reply(self, n: int, honest: BoolArray) -> BoolArray:
        answer = self.answer(n) if callable(self.answer) else self.answer
        return answer  # type: ignore[no-any-return]

    def valid_states(self, states: FloatArray) -> BoolArray:
        honest = super().valid_states(states)
        return self.reply(len(states), honest) if self.method == "valid_states" else honest

    def valid_motions(self, starts: FloatArray, ends: FloatArray) -> BoolArray:
        honest = super().valid_motions(starts, ends)
        return self.reply(len(starts), honest) if self.method == "valid_motions" else honest


def _raise(n: int) -> BoolArray:
    raise ZeroDivisionError("boom")


@pytest.mark.parametrize("method", ["valid_states", "valid_motions"])
@pytest.mark.parametrize(
    ("answer", "error"),
    [
        (lambda n: [True] * n, TypeError),  # a list
        (lambda n: np.ones(n), TypeError),  # floats
        (lambda n: np.ones(n + 1, dtype=bool), ValueError),  # one too many
        (lambda n: np.ones((n, 1), dtype=bool), ValueError),  # a column
        (lambda n: None, TypeError),
        (_raise, RuntimeError),
    ],
    ids=["list", "floats", "long", "column", "none", "raises"],
)
def test_garbage_answers_are_refused_naming_the_method(
    method: str, answer: object, error: type[Exception]
) -> None:
    with pytest.raises(error, match=rf"Garbage\.{method}"):
        plan(Garbage(method, answer), (0.1, 0.1), (0.9, 0.9), nodes=200, seed=0)


class NanDistance(Balls):
    def distance(self, starts: FloatArray, ends: FloatArray) -> FloatArray:
        return np.full(starts.shape[0], np.nan)


def test_nan_distance_is_refused() -> None:
    with pytest.raises(ValueError, match=r"NanDistance\.distance"):
        plan(NanDistance(2, []), (0.1, 0.1), (0.9, 0.9), nodes=50, seed=0)


class Manhattan(Balls):
    """A metric of its own (L1 is at least L2, so the straight motions stay the shortest)."""

    def distance(self, starts: FloatArray, ends: FloatArray) -> FloatArray:
        return np.asarray(np.abs(ends - starts).sum(axis=1), dtype=np.float64)


def test_own_distance_prices_the_path() -> None:
    space = Manhattan(2, WALL)
    result = plan(space, (0.1, 0.5), (0.9, 0.5), nodes=300, seed=2)
    assert result.found
    assert_clear(space, result.path)
    l1 = float(np.abs(np.diff(result.path, axis=0)).sum())
    assert result.length == pytest.approx(l1)


@pytest.mark.parametrize(
    ("start", "goal", "message"),
    [
        ((0.1, 0.1, 0.1), (0.9, 0.9), "start has shape"),
        ((0.1, 0.1), (0.9,), "goal has shape"),
        ((0.5, 0.3), (0.9, 0.9), "start .* is not a valid state"),
        ((0.1, float("nan")), (0.9, 0.9), "NaN"),
    ],
)
def test_bad_endpoints_are_refused(
    start: tuple[float, ...], goal: tuple[float, ...], message: str
) -> None:
    with pytest.raises(ValueError, match=message):
        plan(Balls(2, WALL), start, goal, nodes=50, seed=0)


class Line(tessaroid.SearchSpace):
    """A SearchSpace subclass of today: the unit segment, everything free."""

    def __init__(self) -> None:
        super().__init__(1)
        self.rng = np.random.default_rng(0)

    def sample_free_space(self, n: int) -> FloatArray:
        return self.rng.uniform(0, 1, (n, 1))

    def valid_transition(self, start: FloatArray, end: FloatArray) -> bool:
        return True

    def transition_cost(self, start: FloatArray, end: FloatArray) -> float:
        return float(abs(end[0] - start[0]))


def test_search_space_subclasses_still_plan() -> None:
    result = plan(Line(), [0.0], [1.0], nodes=50, seed=0)
    assert result.found
    assert result.path.shape[1] == 1
    assert result.cost == pytest.approx(1.0)


def test_a_search_space_roadmap_gains_the_endpoints_only_when_asked() -> None:
    built = plan(Line(), [0.25], [0.75], nodes=40, seed=0).roadmap
    before = built.n_states
    assert plan(Line(), [0.1], [0.9], roadmap=built).found
    assert built.n_states == before
    assert plan(Line(), [0.1], [0.9], roadmap=built, keep_endpoints=True).found
    assert built.n_states == before + 2
    assert built.node_nearest(np.array([0.1])).state.tolist() == [0.1]


@pytest.mark.parametrize(
    "keywords",
    [
        {"planner": "lazy-prm"},
        {"sampler": "bridge"},
        {"max_nodes": 500},
        {"time_limit": 1.0},
        {"workers": 2},
        {"cost": "squared"},
    ],
)
def test_a_search_space_refuses_what_it_cannot_honour(keywords: dict[str, object]) -> None:
    (name,) = keywords
    with pytest.raises(ValueError, match=f"SearchSpace .*; {name} needs a tessaroid.Space"):
        plan(Line(), [0.1], [0.9], nodes=40, **keywords)  # type: ignore[arg-type]


@pytest.mark.parametrize("sampler", ["uniform", "bridge", "gaussian"])
def test_a_coordinate_with_no_width_stays_put_under_every_sampler(sampler: str) -> None:
    # A plane in 3-D: the last coordinate is pinned at 0.5, which the samplers that step away
    # from a first draw must keep rather than ask a spread of nothing of the engine.
    space = Balls(3, [((0.5, 0.3, 0.5), 0.22), ((0.5, 0.75, 0.5), 0.2)])
    space.bounds = [(0.0, 1.0), (0.0, 1.0), (0.5, 0.5)]
    result = plan(space, (0.1, 0.5, 0.5), (0.9, 0.5, 0.5), sampler=sampler, seed=3)
    assert result.found
    assert np.all(result.roadmap_path[:, 2] == 0.5)
    assert_clear(space, result.path)


@pytest.mark.parametrize("dimension", [2, 5])
def test_user_space_joined_once_per_component_finds_clear_paths(dimension: int) -> None:
    space = Balls(dimension, [((0.5,) * dimension, 0.3)])
    start, goal = np.full(dimension, 0.05), np.full(dimension, 0.95)
    every = plan(space, start, goal, nodes=600, seed=1, simplify=False)
    space.motion_calls.clear()
    once = plan(space, start, goal, nodes=600, seed=1, simplify=False, connect="component")
    assert once.found
    assert_clear(space, once.path)
    # The same nodes, far fewer motions asked.
    np.testing.assert_array_equal(
        tessaroid.roadmap_arrays(once.roadmap).states,
        tessaroid.roadmap_arrays(every.roadmap).states,
    )
    assert sum(space.motion_calls) < 0.5 * 600 * tessaroid.DEFAULT_K
