"""The planners and samplers chosen by name in plan(): valid paths (checked with shapely),
budgets that end in a result, lazy checking, seeds and worker counts that change nothing,
and Ctrl-C."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import numpy.typing as npt
import pytest
from test_plan import assert_valid_path

import tessaroid
from tessaroid import World, _planning, plan

PLANNERS = ["prm", "lazy-prm", "prm*"]
SAMPLERS = ["uniform", "bridge", "gaussian", "corners"]

# Two rooms joined by a gap 1 wide in a wall 2 thick.
GAP = World(
    bounds=((0.0, 20.0), (0.0, 10.0)),
    obstacles=[
        [[9.0, 0.0], [11.0, 0.0], [11.0, 4.5], [9.0, 4.5]],
        [[9.0, 5.5], [11.0, 5.5], [11.0, 10.0], [9.0, 10.0]],
    ],
    start=(2.0, 2.0),
    goal=(18.0, 8.0),
)
WALLED = World(
    bounds=((0.0, 20.0), (0.0, 10.0)),
    obstacles=[[[9.0, 0.0], [11.0, 0.0], [11.0, 10.0], [9.0, 10.0]]],
    start=(2.0, 5.0),
    goal=(18.0, 5.0),
)


def parts_equal(a: tessaroid.Roadmap, b: tessaroid.Roadmap) -> bool:
    first = _planning.roadmap_parts(a)
    second = _planning.roadmap_parts(b)
    return first.keys() == second.keys() and all(
        np.array_equal(first[key], second[key]) for key in first
    )


@pytest.mark.parametrize("planner", PLANNERS)
@pytest.mark.parametrize("sampler", SAMPLERS)
@pytest.mark.parametrize("world_name", ["narrow-passage", "maze", "bugtrap"])
def test_every_planner_and_sampler_returns_a_valid_path(
    planner: str, sampler: str, world_name: str
) -> None:
    world = tessaroid.load_world(world_name)
    result = plan(world, planner=planner, sampler=sampler, seed=3)
    assert result.found, result.status
    assert result.status == "found"
    assert_valid_path(result, world)
    assert result.length == pytest.approx(tessaroid.path_length(result.path))
    # Without shortening, the roadmap's own path is valid too.
    raw = plan(world, planner=planner, sampler=sampler, seed=3, simplify=False)
    assert_valid_path(raw, world)


@pytest.mark.parametrize("planner", PLANNERS)
def test_rounds_stop_at_the_first_path(planner: str) -> None:
    # An open world is solved in the first round, far below the budget.
    world = tessaroid.load_world("open-field")
    result = plan(world, planner=planner, seed=1, max_nodes=10**6)
    assert result.found
    assert 0 < result.nodes <= tessaroid.FIRST_ROUND_NODES
    assert result.roadmap.n_states == result.nodes


@pytest.mark.parametrize("planner", PLANNERS)
def test_a_wall_spends_the_node_budget(planner: str) -> None:
    result = plan(WALLED, planner=planner, seed=0, max_nodes=2500)
    assert not result.found
    assert result.status == "budget_spent"
    assert result.nodes == 2500
    assert result.path.shape == (0, 2)


@pytest.mark.parametrize("planner", PLANNERS)
def test_a_time_limit_ends_the_work_with_a_result(planner: str) -> None:
    began = time.monotonic()
    result = plan(WALLED, planner=planner, seed=0, max_nodes=10**8, time_limit=0.3)
    elapsed = time.monotonic() - began
    assert result.status == "budget_spent"
    # A generous bound: the limit is checked once per batch of samples.
    assert elapsed < 20.0
    assert 0 < result.nodes < 10**8


class Sealed(tessaroid.Space):
    """Valid only at the two endpoints: sampling never finds room."""

    bounds = ((0.0, 1.0), (0.0, 1.0))
    ends = np.array([[0.25, 0.25], [0.75, 0.75]])

    def valid_states(self, states: npt.NDArray[np.float64]) -> npt.NDArray[np.bool_]:
        return np.array([any(np.array_equal(s, e) for e in self.ends) for s in states])

    def valid_motions(
        self, starts: npt.NDArray[np.float64], ends: npt.NDArray[np.float64]
    ) -> npt.NDArray[np.bool_]:
        return np.zeros(len(starts), dtype=bool)


@pytest.mark.parametrize("planner", PLANNERS)
def test_no_room_is_told_apart_from_a_spent_budget(planner: str) -> None:
    result = plan(Sealed(), Sealed.ends[0], Sealed.ends[1], planner=planner, seed=0)
    assert result.status == "no_free_room"
    assert not result.found


class Counting(tessaroid.Space):
    """The gap world as a Python space that counts every check it answers."""

    bounds = ((0.0, 20.0), (0.0, 10.0))

    def __init__(self) -> None:
        (x0, x1), (y0, y1) = GAP.bounds
        self.native = _planning.point_space(tessaroid.world_space(GAP, seed=0), (x0, x1), (y0, y1))
        self.checks = 0

    def valid_states(self, states: npt.NDArray[np.float64]) -> npt.NDArray[np.bool_]:
        self.checks += len(states)
        return np.asarray(self.native.valid_states(states), dtype=bool)

    def valid_motions(
        self, starts: npt.NDArray[np.float64], ends: npt.NDArray[np.float64]
    ) -> npt.NDArray[np.bool_]:
        self.checks += len(starts)
        return np.asarray(self.native.valid_motions(starts, ends), dtype=bool)


def test_lazy_prm_checks_a_fraction_of_what_prm_checks() -> None:
    assert GAP.start is not None and GAP.goal is not None
    counts = {}
    for planner in ("prm", "lazy-prm"):
        space = Counting()
        result = plan(space, GAP.start, GAP.goal, planner=planner, seed=4, simplify=False)
        assert result.found
        assert_valid_path(result, GAP)
        counts[planner] = space.checks
    assert counts["lazy-prm"] * 3 < counts["prm"], counts


@pytest.mark.parametrize("corridor", [1, 2])
@pytest.mark.parametrize("simplify", [True, False])
def test_lazy_prm_goes_round_the_walls_of_a_maze_without_searching_again_and_again(
    corridor: int, simplify: bool
) -> None:
    from test_shorten import serpentine

    # Every path through unchecked edges crosses walls here, each wall a few invalid edges:
    # searches that each check one whole path expand the roadmap hundreds of times over.
    world = serpentine(31, corridor)
    result = plan(world, (0.5, 30.5), (0.5, 0.5), planner="lazy-prm", seed=1, simplify=simplify)
    assert result.found, result.status
    assert_valid_path(result, world)
    assert result.nodes_expanded < 10 * result.nodes, (result.nodes_expanded, result.nodes)


@pytest.mark.parametrize("planner", PLANNERS)
@pytest.mark.parametrize("sampler", SAMPLERS)
def test_roadmaps_are_identical_for_any_number_of_workers(planner: str, sampler: str) -> None:
    world = tessaroid.load_world("narrow-passage")
    results = [
        plan(world, planner=planner, sampler=sampler, seed=9, nodes=1500, workers=workers)
        for workers in (1, 2, 3)
    ]
    for other in results[1:]:
        assert parts_equal(results[0].roadmap, other.roadmap)
        np.testing.assert_array_equal(results[0].path, other.path)


def test_the_narrow_passage_samplers_fill_the_passage() -> None:
    # The passage of the bundled world: x in [45, 55], y in (49, 51).
    world = tessaroid.load_world("narrow-passage")
    inside = {}
    for sampler in ("uniform", "bridge", "gaussian", "corners"):
        result = plan(world, sampler=sampler, seed=5, nodes=3000, simplify=False)
        states = _planning.roadmap_parts(result.roadmap)["states"]
        in_passage = (
            (states[:, 0] >= 45) & (states[:, 0] <= 55) & (states[:, 1] > 49) & (states[:, 1] < 51)
        )
        inside[sampler] = int(in_passage.sum())
    # Uniform sampling puts 0.2% of the nodes there; the others several times that.
    for sampler in ("bridge", "gaussian", "corners"):
        assert inside[sampler] > 2 * inside["uniform"], inside


def test_unknown_names_are_refused() -> None:
    world = tessaroid.load_world("open-field")
    with pytest.raises(ValueError, match="planner"):
        plan(world, planner="rrt-like")
    with pytest.raises(ValueError, match="sampler"):
        plan(world, sampler="sobol")
    with pytest.raises(ValueError, match="max_nodes"):
        plan(world, max_nodes=0)


@pytest.mark.parametrize(
    ("keywords", "error", "fragment"),
    [
        ({"workers": 0}, ValueError, "workers must be at least 1"),
        ({"workers": 257}, ValueError, "workers must be at most 256"),
        ({"workers": 2**40}, ValueError, "workers must be at most 256"),
        ({"workers": 2.0}, TypeError, "workers must be an integer"),
        ({"time_limit": -1.0}, ValueError, "time_limit"),
        ({"time_limit": float("inf")}, ValueError, "time_limit must be a finite"),
        ({"time_limit": float("nan")}, ValueError, "time_limit must be a finite"),
    ],
)
def test_hostile_workers_and_time_limits_are_refused(
    keywords: dict[str, object], error: type[Exception], fragment: str
) -> None:
    with pytest.raises(error, match=fragment):
        plan(tessaroid.load_world("open-field"), **keywords)  # type: ignore[arg-type]


def test_a_time_limit_too_far_off_to_count_is_no_deadline() -> None:
    # Seconds past what the clock counts once stopped every build at once, as if spent.
    result = plan(tessaroid.load_world("maze"), time_limit=1e300, max_nodes=4000, seed=5)
    assert result.found and result.nodes > 0


INTERRUPTED = textwrap.dedent(
    """
    import tessaroid
    world = tessaroid.World(
        bounds=((0.0, 20.0), (0.0, 10.0)),
        obstacles=[[[9.0, 0.0], [11.0, 0.0], [11.0, 10.0], [9.0, 10.0]]],
        start=(2.0, 5.0), goal=(18.0, 5.0))
    print("ready", flush=True)
    try:
        tessaroid.plan(world, planner={planner!r}, max_nodes=10**9, seed=0)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    """
)


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
@pytest.mark.parametrize("planner", PLANNERS)
def test_ctrl_c_stops_every_planner(planner: str) -> None:
    child = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED.format(planner=planner)],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout is not None
        # An editable install may report a rebuild first.
        lines = iter(child.stdout.readline, "")
        assert any(line.strip() == "ready" for line in lines)
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out.strip() == "interrupted"


def test_the_largest_k_offers_every_node_and_matches_a_k_past_the_roadmap() -> None:
    # k + 1 is asked of the index to see ties at the k-th distance: at the largest k it must
    # not wrap (the sanitizer pass would report it), and it must mean "every node".
    world = tessaroid.load_world("maze")
    largest = plan(world, k=2**31 - 1, nodes=300, seed=1, simplify=False)
    past = plan(world, k=301, nodes=300, seed=1, simplify=False)
    assert largest.found
    np.testing.assert_array_equal(largest.path, past.path)


@pytest.mark.parametrize(
    ("world_name", "robot"),
    [
        ("bugtrap", tessaroid.RigidBody.box(4.0, 1.0)),
        ("maze", tessaroid.Disc(1.0)),
        ("narrow-passage", None),
    ],
)
@pytest.mark.parametrize("sampler", ["uniform", "gaussian"])
def test_joining_once_per_component_keeps_every_roadmap_component(
    world_name: str, robot: tessaroid.RigidBody | tessaroid.Disc | None, sampler: str
) -> None:
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components

    world = tessaroid.load_world(world_name)
    if robot is None:
        (x0, x1), (y0, y1) = world.bounds
        space = _planning.point_space(world._native_space(), (x0, x1), (y0, y1))
        start, goal = world.start, world.goal
    else:
        space = robot._native_space(world, 0)
        start = np.append(world.start, 0.0) if robot.dimension == 3 else world.start
        goal = np.append(world.goal, 0.0) if robot.dimension == 3 else world.goal
    roadmaps = {}
    for connect in ("every", "component"):
        out = _planning.solve(
            space, start, goal, nodes=600, k=10, seed=4, simplify=False,
            sampler=sampler, connect=connect,
        )  # fmt: skip
        roadmaps[connect] = tessaroid.roadmap_arrays(out["roadmap"])
    every, sparse = roadmaps["every"], roadmaps["component"]
    # Sampling never depends on edges: the same nodes, in the same order.
    np.testing.assert_array_equal(every.states, sparse.states)
    # Every edge joined once per component is one that joining all would have made ...
    assert {tuple(e) for e in sparse.edges} <= {tuple(e) for e in every.edges}
    assert len(sparse.edges) < len(every.edges)

    # ... and no pair the full build joined is left in two components.
    def labels(arrays: tessaroid.RoadmapArrays) -> np.ndarray:
        n = len(arrays.states)
        ones = np.ones(len(arrays.edges))
        graph = coo_matrix((ones, (arrays.edges[:, 0], arrays.edges[:, 1])), shape=(n, n))
        return np.asarray(connected_components(graph, directed=False)[1])

    full, once = labels(every), labels(sparse)
    # The same partition: labels map one to one.
    pairs = set(zip(full.tolist(), once.tolist(), strict=True))
    assert len(pairs) == len(set(full.tolist())) == len(set(once.tolist()))


def test_rounds_joining_once_per_component_stop_once_the_endpoints_join() -> None:
    """A round need not grow on to its target once the nodes the start and the goal were joined
    to after the last round are connected: it ends there, and the search finds the path."""
    from strategies import assert_robot_path_free

    world = tessaroid.load_world("maze")
    disc = tessaroid.Disc(2.0)
    space = disc._native_space(world, 0)
    start, goal = np.array([10.0, 10.0]), np.array([10.0, 90.0])
    first = 10
    nodes: dict[bool, list[int]] = {True: [], False: []}
    for stop in (True, False):
        for seed in range(8):
            out = _planning.solve(
                space, start, goal, seed=seed, simplify=False, connect="component",
                sampler="gaussian", first_round=first, max_nodes=20_000, stop_on_join=stop,
            )  # fmt: skip
            assert out["status"] == "found"
            assert_robot_path_free(world, disc, np.asarray(out["path"]))
            nodes[stop].append(out["roadmap"].n_states)
    # Grown to each round's target, a roadmap holds the first round's nodes doubled.
    targets = {first * 2**i for i in range(12)}
    assert all(n in targets for n in nodes[False])
    # Stopped where the endpoints join, some end between targets, and all are smaller in sum.
    assert any(n not in targets for n in nodes[True])
    assert sum(nodes[True]) < sum(nodes[False])
