"""build_prm: the sample-connect loop, its counting rule, and how it ends."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import time
from collections.abc import Callable

import numpy as np
import pytest
from strategies import HANG_GUARD

from _tessaroid import BadStateSizeException, Roadmap, SearchSpace, build_prm


class ScriptedSpace(SearchSpace):
    """Hands out prepared batches and records every call the builder makes."""

    def __init__(
        self,
        batches: list[np.ndarray],
        valid: Callable[[np.ndarray, np.ndarray], bool] = lambda a, b: True,
        dimension: int = 2,
    ) -> None:
        super().__init__(dimension)
        self.batches = list(batches)
        self.valid = valid
        self.calls: list[tuple] = []

    def sample_free_space(self, n: int) -> np.ndarray:
        self.calls.append(("sample", n))
        return self.batches.pop(0)

    def valid_transition(self, a: np.ndarray, b: np.ndarray) -> bool:
        self.calls.append(("valid", tuple(a), tuple(b)))
        return self.valid(a, b)

    def transition_cost(self, a: np.ndarray, b: np.ndarray) -> float:
        self.calls.append(("cost", tuple(a), tuple(b)))
        return float(np.sum((a - b) ** 2)) + 0.5


def edges_of(roadmap: Roadmap) -> dict[tuple, list[tuple[tuple, float]]]:
    return {
        tuple(node.state): [
            (tuple(row), cost) for row, cost in zip(node.neighbors, node.costs, strict=True)
        ]
        for node in roadmap.nodes
    }


def model_prm(batches: list[np.ndarray], target: int, batch_size: int, k: int, valid):
    """The builder's loop in plain Python, with brute-force nearest states."""
    states: list[tuple] = []
    edges: dict[tuple, list] = {}
    for row in batches[0][:batch_size]:
        states.append(tuple(row))
        edges[tuple(row)] = []
    count = batch_size
    rest = iter(batches[1:])
    while count < target:
        for row in next(rest):
            sample = tuple(row)
            dist = [sum((a - b) ** 2 for a, b in zip(sample, s)) for s in states]
            order = sorted(range(len(states)), key=dist.__getitem__)[:k]
            accepted = []
            for i in order:
                if not valid(np.array(sample), np.array(states[i])):
                    continue
                cost = dist[i] + 0.5
                accepted.append((states[i], cost))
                count += 1
                if count >= target:
                    break
            edges[sample] = accepted
            for other, cost in accepted:
                edges[other].append((sample, cost))
            states.append(sample)
    return edges


@pytest.mark.parametrize(
    ("target", "batch_size", "k"), [(40, 4, 3), (25, 1, 1), (60, 8, 20), (9, 5, 2)]
)
def test_roadmap_matches_a_plain_model_of_the_loop(target: int, batch_size: int, k: int) -> None:
    rng = np.random.default_rng(target * 100 + k)
    batches = [rng.random((batch_size, 2)) for _ in range(200)]

    def valid(a: np.ndarray, b: np.ndarray) -> bool:
        # Refuse roughly a third of the transitions, deterministically.
        return int((a[0] + b[1]) * 1000) % 3 != 0

    space = ScriptedSpace(batches, valid)
    roadmap = build_prm(target, batch_size, k, space)
    expected = model_prm(batches, target, batch_size, k, valid)
    assert edges_of(roadmap) == expected
    assert roadmap.n_states == len(expected)
    accepted = sum(len(v) for v in expected.values()) // 2
    assert accepted >= target - batch_size


def test_target_not_above_batch_size_takes_one_batch_and_no_edges() -> None:
    space = ScriptedSpace([np.arange(10.0).reshape(5, 2)])
    roadmap = build_prm(3, 5, 2, space)
    assert space.calls == [("sample", 5)]
    assert roadmap.n_states == 5
    assert all(len(node.costs) == 0 for node in roadmap.nodes)


def test_reaching_the_target_mid_batch_finishes_that_batch_with_one_edge_each() -> None:
    first = np.array([[0.0, 0.0], [10.0, 0.0]])
    later = np.array([[1.0, 0.0], [9.0, 0.0], [5.0, 5.0]])
    space = ScriptedSpace([first, later])
    roadmap = build_prm(3, 2, 2, space)
    # The first later sample's first candidate is accepted and the count hits the target at
    # once: its second candidate is never asked about. Every later sample still gets exactly
    # one edge, to its own first candidate, and no further batch is drawn.
    assert space.calls == [
        ("sample", 2),
        ("sample", 2),
        ("valid", (1.0, 0.0), (0.0, 0.0)),
        ("cost", (1.0, 0.0), (0.0, 0.0)),
        ("valid", (9.0, 0.0), (10.0, 0.0)),
        ("cost", (9.0, 0.0), (10.0, 0.0)),
        ("valid", (5.0, 5.0), (1.0, 0.0)),
        ("cost", (5.0, 5.0), (1.0, 0.0)),
    ]
    edges = edges_of(roadmap)
    assert edges[(5.0, 5.0)] == [((1.0, 0.0), 41.5)]
    assert ((5.0, 5.0), 41.5) in edges[(1.0, 0.0)]


def test_first_batch_is_cut_to_batch_size_and_later_batches_are_used_whole() -> None:
    first = np.array([[0.0, 0.0], [1.0, 0.0], [2.0, 0.0]])
    later = np.array([[0.1, 0.0], [5.0, 5.0], [6.0, 5.0], [7.0, 5.0]])
    space = ScriptedSpace([first, later])
    roadmap = build_prm(6, 2, 1, space)
    assert [c for c in space.calls if c[0] == "sample"] == [("sample", 2), ("sample", 2)]
    assert sorted(map(tuple, roadmap.states)) == sorted(
        [(0.0, 0.0), (1.0, 0.0), (0.1, 0.0), (5.0, 5.0), (6.0, 5.0), (7.0, 5.0)]
    )


def test_validity_and_cost_are_asked_from_sample_to_candidate_and_cost_only_when_valid() -> None:
    rng = np.random.default_rng(5)
    batches = [rng.random((3, 2)) for _ in range(100)]
    space = ScriptedSpace(batches, valid=lambda a, b: a[0] > b[0])
    roadmap = build_prm(30, 3, 4, space)
    for before, call in zip(space.calls, space.calls[1:]):
        if call[0] == "cost":
            assert before == ("valid", call[1], call[2])
    asked = [c for c in space.calls if c[0] == "valid"]
    priced = [c for c in space.calls if c[0] == "cost"]
    assert len(priced) == sum(1 for c in asked if c[1][0] > c[2][0])
    assert sum(len(n.costs) for n in roadmap.nodes) == 2 * len(priced)


class Boom(Exception):
    pass


@pytest.mark.parametrize("where", ["sample", "valid", "cost"])
def test_exceptions_from_the_space_pass_through_unchanged(where: str) -> None:
    raised = Boom("from the space")

    class Failing(ScriptedSpace):
        def sample_free_space(self, n: int) -> np.ndarray:
            if where == "sample" and len(self.calls) > 0:
                raise raised
            return super().sample_free_space(n)

        def valid_transition(self, a: np.ndarray, b: np.ndarray) -> bool:
            if where == "valid":
                raise raised
            return super().valid_transition(a, b)

        def transition_cost(self, a: np.ndarray, b: np.ndarray) -> float:
            if where == "cost":
                raise raised
            return super().transition_cost(a, b)

    space = Failing([np.eye(2)] * 5)
    with pytest.raises(Boom) as caught:
        build_prm(10, 2, 2, space)
    assert caught.value is raised


def test_a_space_without_sampling_fails_at_the_first_call() -> None:
    class NoSampling(SearchSpace):
        def valid_transition(self, a, b):
            return True

        def transition_cost(self, a, b):
            return 1.0

    with pytest.raises(RuntimeError) as caught:
        build_prm(10, 2, 2, NoSampling(2))
    assert str(caught.value) == (
        'Tried to call pure virtual function "SearchSpace::sample_free_space"'
    )


@pytest.mark.parametrize(
    ("batches", "dimension", "message"),
    [
        # The second sample is 3 long: the nearest query refuses it.
        ([np.zeros((1, 2)), np.ones((1, 3))], 2, "data structure's state"),
        # Samples of 2 coordinates in a space that claims 3: the neighbour rows are refused.
        ([np.zeros((1, 2)), np.ones((1, 2))], 3, "Given neighbor state"),
        # The same refusal for a claimed width no neighbour matrix could be allocated with.
        ([np.zeros((1, 2)), np.ones((1, 2))], 2**31 - 1, "Given neighbor state"),
    ],
)
def test_samples_of_the_wrong_size_are_refused(batches, dimension: int, message: str) -> None:
    with pytest.raises(BadStateSizeException, match=message):
        build_prm(5, 1, 1, ScriptedSpace(batches, dimension=dimension))


@pytest.mark.parametrize(("batch_size", "k"), [(0, 1), (-3, 1), (1, 0), (2, -1)])
def test_batch_size_and_k_below_one_are_refused_before_sampling(batch_size: int, k: int) -> None:
    space = ScriptedSpace([])
    with pytest.raises(ValueError, match="build_prm"):
        build_prm(10, batch_size, k, space)
    assert space.calls == []


def test_a_short_first_batch_is_refused_naming_both_counts() -> None:
    with pytest.raises(ValueError, match=r"\b2\b.*\b5\b"):
        build_prm(10, 5, 1, ScriptedSpace([np.zeros((2, 2))]))


class Endless(SearchSpace):
    """Draws fresh points for ever; refuses every transition or returns empty batches."""

    def __init__(self, empty_batches: bool) -> None:
        super().__init__(2)
        self.rng = np.random.default_rng(0)
        self.empty_batches = empty_batches
        self.batches = 0

    def sample_free_space(self, n: int) -> np.ndarray:
        self.batches += 1
        if self.empty_batches and self.batches > 1:
            return np.zeros((0, 2))
        return self.rng.random((n, 2))

    def valid_transition(self, a, b) -> bool:
        return False

    def transition_cost(self, a, b) -> float:
        return 0.0


@pytest.mark.parametrize(
    ("empty_batches", "message"),
    [
        (False, r"10000 consecutive samples .*valid_transition"),
        (True, r"100 consecutive batches .*sample_free_space"),
    ],
)
def test_a_build_that_cannot_progress_ends_with_an_error(empty_batches: bool, message) -> None:
    with pytest.raises(RuntimeError, match=message):
        build_prm(100, 50, 3, Endless(empty_batches))


INTERRUPTED_CHILD = textwrap.dedent(
    """
    import sys
    import _tessaroid as t
    space = {space}
    print("ready", flush=True)
    try:
        t.build_prm(2**31 - 1, {batch_size}, 10, space)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(0)
    print("finished", flush=True)
    """
)


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
@pytest.mark.parametrize(
    ("space", "batch_size"),
    [
        # A plain space proposes its single state again and again: every sample is one
        # accepted edge to itself, so the build runs natively for hours without Python code.
        ("t.SearchSpace(1)", 1),
        # A native planar space: the target is out of reach within any test's lifetime.
        ("t.PolygonSpace([], (0.0, 1.0), (0.0, 1.0))", 10),
    ],
)
def test_ctrl_c_interrupts_a_long_native_build(space: str, batch_size: int) -> None:
    child = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_CHILD.format(space=space, batch_size=batch_size)],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout is not None
        # An editable install may report its rebuild on import, before the child's own lines.
        lines = (line.strip() for line in child.stdout)
        assert "ready" in lines
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        # The build asked for outlasts any guard: ending at all shows that it stopped early.
        out, _ = child.communicate(timeout=HANG_GUARD)
    finally:
        child.kill()
    assert out.strip() == "interrupted"
    assert child.returncode == 0
