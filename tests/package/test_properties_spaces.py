"""Property tests of search spaces, the roadmap builders and plan() under hostile input.

A Python search space may answer anything: None, strings, arrays of the wrong shape, NaN or
negative costs, or raise. The builders must then raise a clear error or return a roadmap
whose every state came from the space; plan() must return a path whose segments are clear of
every obstacle (checked with shapely), or say that none was found.
"""

from __future__ import annotations

import contextlib
from typing import Any

import numpy as np
import pytest
import shapely
from hypothesis import given, settings
from hypothesis import strategies as st
from strategies import assert_clear_error as clear
from strategies import edge_ints, examples, hostile_arrays

import tessaroid
from tessaroid import SearchSpace, WorldSpace, build_prm, build_roadmap

GARBAGE = [None, "x", b"y", 1.5, -1.0, np.nan, np.inf, [], [[1.0]], {"a": 1}, object()]


class Raised(Exception):
    """What a hostile space raises, so that the test can tell it came through unchanged."""


class HostileSpace(SearchSpace):
    """A space whose three answers are drawn up front: sound, garbage, or an exception."""

    def __init__(self, dimension: int, samples: Any, valid: Any, cost: Any) -> None:
        super().__init__(dimension)
        self.samples, self.valid, self.cost = samples, valid, cost
        self.sampled: list[np.ndarray] = []

    @staticmethod
    def _answer(answer: Any) -> Any:
        if isinstance(answer, type) and issubclass(answer, Exception):
            raise answer("hostile space")
        return answer

    def sample_free_space(self, n: int) -> Any:
        answer = self._answer(self.samples)
        if answer == "sound":
            rng = np.random.default_rng(n)
            answer = rng.uniform(0, 10, size=(n, self.dimension_of_samples))
        with contextlib.suppress(TypeError, ValueError):
            self.sampled.append(np.asarray(answer, dtype=np.float64))
        return answer

    def valid_transition(self, start: np.ndarray, end: np.ndarray) -> Any:
        return self._answer(self.valid)

    def transition_cost(self, start: np.ndarray, end: np.ndarray) -> Any:
        return self._answer(self.cost)

    dimension_of_samples = 2


answers = st.sampled_from(GARBAGE) | st.sampled_from([Raised, ZeroDivisionError])


@settings(max_examples=examples(80))
@given(
    dimension=st.sampled_from([2, 2, 3, 0, -1, 2**31 - 1]),
    samples=st.just("sound") | answers | hostile_arrays(max_side=5),
    valid=st.sampled_from([True, False]) | answers,
    cost=st.floats(allow_nan=True) | answers,
    builder=st.sampled_from(["build_prm", "build_roadmap"]),
    counts=st.tuples(st.integers(1, 30), st.integers(1, 8), st.integers(1, 5)),
)
def test_builders_survive_any_python_space(dimension, samples, valid, cost, builder, counts):
    try:
        space = HostileSpace(dimension, samples, valid, cost)
    except Exception as error:
        clear(error)
        return
    nodes, batch, k = counts
    try:
        if builder == "build_prm":
            roadmap = build_prm(nodes, batch, k, space)
        else:
            roadmap = build_roadmap(space, nodes, k, batch_size=batch)
    except (Raised, ZeroDivisionError) as error:
        assert str(error) == "hostile space"  # the space's own exception, unchanged
        return
    except Exception as error:
        clear(error)
        return
    # Every node is a state the space handed out, and the edges are sound.
    if roadmap.n_states == 0:
        return
    handed_out = {
        tuple(row)
        for batch in space.sampled
        for row in batch.reshape(-1, roadmap.state_size).tolist()
    }
    assert {tuple(row) for row in roadmap.states.tolist()} <= handed_out
    for node in roadmap.nodes:
        for row in node.neighbors.tolist():
            assert roadmap.node_at(np.array(row)).state.tolist() == row


@settings(max_examples=examples(60))
@given(
    x=st.tuples(
        st.sampled_from([0.0, -1e308, np.nan, np.inf, 5e-324, 10.0]),
        st.sampled_from([10.0, 1e308, -np.inf, 0.0]),
    ),
    y=st.tuples(st.sampled_from([0.0, np.nan, 10.0]), st.sampled_from([10.0, np.inf, 0.0, -5.0])),
    seed=edge_ints,
    cost=st.sampled_from(["length", "squared", "cubed", ""]),
    nodes=edge_ints,
    k=edge_ints,
    batch=edge_ints,
)
def test_world_space_accepts_or_refuses_any_settings(x, y, seed, cost, nodes, k, batch) -> None:
    square = tessaroid.Polygon([[4, 4], [6, 4], [6, 6], [4, 6]])
    try:
        space = WorldSpace([square], x, y, seed=seed, cost=cost)
    except Exception as error:
        clear(error)
        return
    assert space.seed == seed and space.cost == cost
    if not all(0 < count < 2**31 for count in (nodes, k, batch)):
        # Counts below 1 or beyond 32 bits are refused before anything is built.
        with pytest.raises((ValueError, OverflowError, TypeError)) as caught:
            build_roadmap(space, nodes, k, batch_size=batch)
        clear(caught.value)
        return
    if nodes > 200:
        return  # a legitimate, long build
    try:
        roadmap = build_roadmap(space, nodes, k, batch_size=batch)
    except Exception as error:
        clear(error)
        return
    assert roadmap.n_states == nodes
    finite = np.isfinite(roadmap.states).all(axis=1)
    inside = (
        (roadmap.states[:, 0] >= min(x))
        & (roadmap.states[:, 0] <= max(x))
        & (roadmap.states[:, 1] >= min(y))
        & (roadmap.states[:, 1] <= max(y))
    )
    assert (inside | ~finite).all()


@st.composite
def rectangle_worlds(draw: st.DrawFn) -> tessaroid.World:
    """Worlds of a few axis-aligned boxes in a 10 x 10 square, start and goal free."""
    boxes = []
    for _ in range(draw(st.integers(0, 4))):
        x0, y0 = draw(st.integers(1, 7)), draw(st.integers(1, 7))
        w, h = draw(st.integers(1, 2)), draw(st.integers(1, 2))
        boxes.append([[x0, y0], [x0 + w, y0], [x0 + w, y0 + h], [x0, y0 + h]])
    blocked = shapely.unary_union([shapely.Polygon(b) for b in boxes]) if boxes else None
    free = [(0.5, 0.5), (9.5, 9.5), (0.5, 9.5), (9.5, 0.5)]
    free = [p for p in free if blocked is None or not blocked.covers(shapely.Point(p))]
    start, goal = free[0], free[1] if len(free) > 1 else free[0]
    return tessaroid.World(((0, 10), (0, 10)), boxes, start=start, goal=goal)


@settings(max_examples=examples(25))
@given(
    world=rectangle_worlds(),
    seed=st.integers(0, 2**32),
    cost=st.sampled_from(["length", "squared"]),
    simplify=st.booleans(),
)
def test_plan_paths_are_clear_of_every_obstacle(world, seed, cost, simplify) -> None:
    result = tessaroid.plan(world, nodes=150, seed=seed, cost=cost, simplify=simplify)
    if not result.found:
        assert result.path.shape == (0, 2) and result.cost == np.inf
        return
    path = result.path
    assert path[0].tolist() == list(world.start) and path[-1].tolist() == list(world.goal)
    boxes = [shapely.Polygon(ring) for ring in world.obstacles]
    area = shapely.box(0, 0, 10, 10)
    for a, b in zip(path[:-1], path[1:]):
        segment = shapely.LineString([a, b])
        assert area.covers(segment)
        for box in boxes:
            # No part of a step lies inside an obstacle (touching a corner counts as no area).
            assert segment.intersection(box).length < 1e-9, (a, b)
    steps = np.linalg.norm(np.diff(path, axis=0), axis=1)
    assert result.length == pytest.approx(steps.sum())
    expected = steps.sum() if cost == "length" else (steps**2).sum()
    assert result.cost == pytest.approx(expected)


@settings(max_examples=examples(40))
@given(start=hostile_arrays(max_side=3), goal=hostile_arrays(max_side=3), k=edge_ints)
def test_plan_refuses_hostile_endpoints_clearly(start, goal, k) -> None:
    world = tessaroid.World(((0, 10), (0, 10)), [[[4, 4], [6, 4], [6, 6], [4, 6]]])
    try:
        result = tessaroid.plan(world, start, goal, nodes=60, k=k, seed=1)
    except Exception as error:
        clear(error)
        return
    assert result.path.shape[1:] == (2,)


class Stop(Exception):
    """Raised by a progress callback."""


def raise_stop(count: int) -> None:
    raise Stop(count)


@pytest.mark.parametrize(
    ("progress", "outcome"),
    [
        (raise_stop, Stop),
        (lambda count: "ignored", None),
        (lambda: None, TypeError),  # takes no argument
        ("not callable", TypeError),
        (lambda count: 1 / 0, ZeroDivisionError),
    ],
)
def test_build_roadmap_progress_callbacks_may_misbehave(progress, outcome) -> None:
    space = WorldSpace(
        [tessaroid.Polygon([[4, 4], [6, 4], [6, 6], [4, 6]])], (0, 10), (0, 10), seed=2
    )
    if outcome is None:
        assert build_roadmap(space, 300, 5, progress=progress).n_states == 300
        return
    with pytest.raises(outcome):
        build_roadmap(space, 300, 5, progress=progress)
    # The space is left usable after the abandoned build.
    roadmap = build_roadmap(space, 50, 5)
    assert roadmap.n_states == 50
    assert all(space.valid_transition(n.state, row) for n in roadmap.nodes for row in n.neighbors)


class RepeatingSpace(SearchSpace):
    """A space that hands out the same few states in every batch."""

    def __init__(self) -> None:
        super().__init__(2)
        self.batches = 0

    def sample_free_space(self, n: int) -> np.ndarray:
        self.batches += 1
        if self.batches > 10_000:
            raise AssertionError("the builder kept asking for samples")
        return np.array([[1.0, 2.0], [3.0, 4.0]])

    def valid_transition(self, start: np.ndarray, end: np.ndarray) -> bool:
        return True

    def transition_cost(self, start: np.ndarray, end: np.ndarray) -> float:
        return 1.0


def test_build_roadmap_gives_up_on_a_space_that_repeats_itself() -> None:
    # Repeated states add no node, so the node count can never be met.
    space = RepeatingSpace()
    with pytest.raises(RuntimeError, match="no new state"):
        build_roadmap(space, 10, 3)
    assert space.batches < 10_000
