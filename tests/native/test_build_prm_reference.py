"""build_prm against a reference build in plain Python, bit for bit.

The reference follows the builder's steps with nothing but the roadmap's public operations:
`Roadmap()`, `add_node` and `k_states_nearest` (the kd-tree's exact answer, with its own
tie rule). The native builder finds its candidates its own way; whatever way that is, every
node, neighbour row, cost and every question put to the space must come out the same, also
where distances tie, where samples repeat, where they leave the region seen so far, and
where a sample is not finite.
"""

from __future__ import annotations

import math
from collections.abc import Callable

import numpy as np
import pytest

from _tessaroid import Polygon, PolygonSpace, Roadmap, SearchSpace, build_prm, inside_polygon

Draw = Callable[[np.random.Generator, int, int], np.ndarray]


class RecordingSpace(SearchSpace):
    """Seeded batches from `draw`; every question the builder asks is written down.

    `draw(rng, n, call)` makes the rows of the `call`-th batch (0 for the first). Validity
    and cost come from `polygons` (a PolygonSpace) when given, else from `valid` and the
    taxicab distance plus a constant.
    """

    def __init__(
        self,
        seed: int,
        draw: Draw,
        polygons: PolygonSpace | None = None,
        valid: Callable[[np.ndarray, np.ndarray], bool] | None = None,
    ) -> None:
        super().__init__(2)
        self.rng = np.random.default_rng(seed)
        self.draw = draw
        self.polygons = polygons
        self.valid = valid
        self.batches = 0
        self.log: list[tuple[str, bytes, bytes]] = []

    def sample_free_space(self, n: int) -> np.ndarray:
        rows = np.ascontiguousarray(self.draw(self.rng, n, self.batches), dtype=np.float64)
        self.batches += 1
        self.log.append(("sample", rows.tobytes(), b""))
        return rows

    def valid_transition(self, a: np.ndarray, b: np.ndarray) -> bool:
        self.log.append(("valid", a.tobytes(), b.tobytes()))
        if self.polygons is not None:
            return bool(self.polygons.valid_transition(a, b))
        assert self.valid is not None
        return self.valid(a, b)

    def transition_cost(self, a: np.ndarray, b: np.ndarray) -> float:
        self.log.append(("cost", a.tobytes(), b.tobytes()))
        if self.polygons is not None:
            return float(self.polygons.transition_cost(a, b))
        # Python floats: far states make an infinite cost, not a warning.
        return abs(float(a[0]) - float(b[0])) + abs(float(a[1]) - float(b[1])) + 0.25


def reference_build(target: int, batch_size: int, k: int, space: SearchSpace) -> Roadmap:
    """The builder's steps, one by one, on the roadmap's public operations."""
    roadmap = Roadmap(-1)  # the length is fixed by the first state, as the builder does
    first = space.sample_free_space(batch_size)
    for i in range(batch_size):
        roadmap.add_node(first[i], np.zeros((0, 0)), np.zeros(0))
    count = batch_size
    while count < target:
        for sample in space.sample_free_space(batch_size):
            accepted: list[np.ndarray] = []
            costs: list[float] = []
            for candidate in roadmap.k_states_nearest(sample, k):
                if not space.valid_transition(sample, candidate):
                    continue
                accepted.append(candidate)
                costs.append(space.transition_cost(sample, candidate))
                count += 1
                if count >= target:
                    break
            neighbors = np.array(accepted, dtype=np.float64).reshape(len(accepted), 2)
            roadmap.add_node(sample, neighbors, np.array(costs, dtype=np.float64))
    return roadmap


def bits(array: np.ndarray) -> tuple[tuple[int, ...], bytes]:
    array = np.ascontiguousarray(array, dtype=np.float64)
    return array.shape, array.tobytes()


def assert_same_roadmap(built: Roadmap, expected: Roadmap, probes: np.ndarray) -> None:
    assert built.n_states == expected.n_states
    assert bits(built.states) == bits(expected.states)
    for ours, theirs in zip(built.nodes, expected.nodes, strict=True):
        assert bits(ours.state) == bits(theirs.state)
        assert bits(ours.neighbors) == bits(theirs.neighbors)
        assert bits(ours.costs) == bits(theirs.costs)
    # The kd-tree inside received the same states in the same order: later questions get the
    # same answers, ties broken alike.
    for probe in probes:
        for k in (1, 7, 30):
            assert bits(built.k_states_nearest(probe, k)) == bits(
                expected.k_states_nearest(probe, k)
            )


def compare(
    target: int, batch_size: int, k: int, make_space: Callable[[], RecordingSpace]
) -> Roadmap:
    """Builds with both, asserts they agree in everything, and returns the native roadmap."""
    native_space = make_space()
    built = build_prm(target, batch_size, k, native_space)
    reference_space = make_space()
    expected = reference_build(target, batch_size, k, reference_space)
    assert native_space.log == reference_space.log
    probes = np.random.default_rng(target).uniform(-5.0, 105.0, (20, 2))
    assert_same_roadmap(built, expected, np.vstack([probes, expected.states[:10]]))
    return built


def obstacle_rings(seed: int, count: int, extent: float) -> list[np.ndarray]:
    rng = np.random.default_rng(seed)
    angles = np.linspace(0.0, 2.0 * np.pi, 10, endpoint=False)
    rings = []
    for _ in range(count):
        centre = rng.uniform(0.1, 0.9, 2) * extent
        radius = rng.uniform(0.02, 0.06) * rng.uniform(0.7, 1.0, 10) * extent
        rings.append(
            np.column_stack(
                [centre[0] + radius * np.cos(angles), centre[1] + radius * np.sin(angles)]
            )
        )
    return rings


@pytest.mark.parametrize(
    ("seed", "obstacles", "extent", "batch_size", "k", "nodes"),
    [
        (3, 30, 100.0, 100, 15, 2500),
        (11, 12, 1.0, 37, 5, 2000),
        (7, 40, 1000.0, 250, 30, 2000),
        (5, 0, 10.0, 1, 1, 1500),
    ],
)
def test_polygon_worlds_match_the_reference(
    seed: int, obstacles: int, extent: float, batch_size: int, k: int, nodes: int
) -> None:
    polygons = [Polygon(ring) for ring in obstacle_rings(seed, obstacles, extent)]
    world = PolygonSpace(polygons, (0.0, extent), (0.0, extent))

    def draw(rng: np.random.Generator, n: int, call: int) -> np.ndarray:
        rows: list[np.ndarray] = []
        while len(rows) < n:
            point = rng.uniform(0.0, extent, 2)
            if not any(inside_polygon(point, p) for p in polygons):
                rows.append(point)
        return np.array(rows).reshape(n, 2)

    built = compare(
        nodes * k * 4 // 5, batch_size, k, lambda: RecordingSpace(seed, draw, polygons=world)
    )
    # A build of the size asked for, so the comparison covered a real roadmap.
    assert built.n_states >= nodes // 2


def refuse_some(a: np.ndarray, b: np.ndarray) -> bool:
    # Deterministic, and asymmetric in the two states so that the order of questions shows.
    mixed = float(a[0]) * 7.0 + float(b[1]) * 3.0 + float(a[1])
    return not math.isfinite(mixed) or int(abs(mixed)) % 5 != 0


def lattice(side: int) -> Draw:
    def draw(rng: np.random.Generator, n: int, call: int) -> np.ndarray:
        return rng.integers(0, side, (n, 2)).astype(np.float64)

    return draw


def half_lattice(rng: np.random.Generator, n: int, call: int) -> np.ndarray:
    # Half-integers and negative zeros next to integers: equal distances everywhere, and
    # states that compare equal with other bits.
    rows = rng.integers(-20, 20, (n, 2)) / 2.0
    rows[rng.random((n, 2)) < 0.1] = -0.0
    return rows


@pytest.mark.parametrize(
    ("draw", "batch_size", "k", "target"),
    [
        (lattice(40), 50, 15, 20000),  # more samples than lattice points: many repeats
        (lattice(400), 64, 8, 12000),
        (lattice(3), 5, 20, 600),  # every node ties with others, k beyond the nodes
        (half_lattice, 30, 12, 15000),
        # Long lists of candidates: 48 and 49 nearest states for every sample.
        (lattice(1000), 100, 48, 40000),
        (lattice(1000), 100, 49, 40000),
    ],
)
def test_lattice_samples_with_ties_and_repeats_match_the_reference(
    draw: Draw, batch_size: int, k: int, target: int
) -> None:
    compare(target, batch_size, k, lambda: RecordingSpace(17, draw, valid=refuse_some))


def drifting(rng: np.random.Generator, n: int, call: int) -> np.ndarray:
    """Batches that wander off and widen: each lies mostly beyond the ones before."""
    centre = np.array([3.0 * call, -1.5 * call])
    spread = 1.0 + 0.2 * call
    rows = centre + rng.normal(0.0, spread, (n, 2))
    # Now and then a sample far out, beyond any layout of the states seen so far.
    if call % 7 == 3:
        rows[0] = centre + np.array([1e4 * call, -1e5])
    if call % 11 == 5:
        rows[-1] = (-1e200, 1e200)
    return rows


def clustered_then_spread(rng: np.random.Generator, n: int, call: int) -> np.ndarray:
    """A tight first cluster (a grid laid out over a tiny box), then the whole plane."""
    if call < 3:
        return 1e6 + rng.uniform(0.0, 1e-6, (n, 2))
    return rng.uniform(-1e7, 1e7, (n, 2)) if call % 2 else 1e6 + rng.normal(0.0, 1.0, (n, 2))


@pytest.mark.parametrize(
    ("draw", "batch_size", "k", "target"),
    [(drifting, 40, 10, 18000), (clustered_then_spread, 60, 15, 20000)],
)
def test_samples_beyond_the_region_seen_so_far_match_the_reference(
    draw: Draw, batch_size: int, k: int, target: int
) -> None:
    compare(target, batch_size, k, lambda: RecordingSpace(23, draw, valid=refuse_some))


def with_extremes(rng: np.random.Generator, n: int, call: int) -> np.ndarray:
    """States so far apart that their squared distances overflow, and a line of equal ones."""
    rows = rng.uniform(-1.0, 1.0, (n, 2))
    if call == 5:
        rows[:4] = [(1e308, 0.0), (-1e308, 0.0), (0.0, 1.7e308), (5.0, 5.0)]
    return rows


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("where", [0, 33])
def test_a_sample_that_is_not_finite_fails_alike(bad: float, where: int) -> None:
    def draw(rng: np.random.Generator, n: int, call: int) -> np.ndarray:
        rows = with_extremes(rng, n, call)
        if call == 4:
            rows[where % n, where % 2] = bad
        return rows

    native_space = RecordingSpace(29, draw, valid=refuse_some)
    reference_space = RecordingSpace(29, draw, valid=refuse_some)
    with pytest.raises(ValueError) as native:
        build_prm(10**6, 40, 15, native_space)
    with pytest.raises(ValueError) as reference:
        reference_build(10**6, 40, 15, reference_space)
    assert str(native.value) == str(reference.value)
    assert native_space.log == reference_space.log
    assert native_space.batches == 5


def test_states_whose_distances_overflow_match_the_reference() -> None:
    compare(9000, 40, 15, lambda: RecordingSpace(31, with_extremes, valid=refuse_some))
