"""The native query: the roadmap is left unchanged, A* costs what Dijkstra costs, and the
shortening never adds waypoints, never lengthens and repeats itself per seed."""

from __future__ import annotations

import re
from pathlib import Path

import networkx as nx
import numpy as np
import pytest
import shapely
from shapely.geometry import LineString
from test_plan import CLOSED, ROOM, assert_valid_path, blocked_by

import tessaroid
from tessaroid import World, _planning, plan


def parts(roadmap: tessaroid.Roadmap) -> dict[str, object]:
    return dict(_planning.roadmap_parts(roadmap))


def assert_same_roadmap(before: dict[str, object], roadmap: tessaroid.Roadmap) -> None:
    after = parts(roadmap)
    assert before.keys() == after.keys()
    for key in before:
        np.testing.assert_array_equal(np.asarray(before[key]), np.asarray(after[key]), err_msg=key)


def point_space(world: World) -> _planning.NativeSpace:
    (x0, x1), (y0, y1) = world.bounds
    return _planning.point_space(tessaroid.world_space(world, seed=0), (x0, x1), (y0, y1))


@pytest.mark.parametrize("world", [ROOM, CLOSED], ids=["found", "not-found"])
def test_a_query_leaves_the_roadmap_unchanged_node_for_node(world: World) -> None:
    built = plan(world, nodes=400, seed=4)
    before = parts(built.roadmap)
    again = plan(world, (1.0, 1.0), (19.0, 9.0), roadmap=built.roadmap)
    assert again.roadmap is built.roadmap
    assert_same_roadmap(before, built.roadmap)
    assert built.roadmap.n_states == 400
    if again.found:
        assert_valid_path(again, world)


def test_keep_endpoints_adds_them_for_good() -> None:
    built = plan(ROOM, nodes=400, seed=4)
    kept = plan(
        ROOM, (1.0, 1.0), (19.0, 9.0), roadmap=built.roadmap, keep_endpoints=True, simplify=False
    )
    assert kept.found
    assert built.roadmap.n_states == 402
    node = built.roadmap.node_at(np.array([19.0, 9.0]))
    assert node.neighbors.shape[0] > 0
    # Stored now, the endpoints are found as nodes with the edges the overlay had.
    again = plan(ROOM, (1.0, 1.0), (19.0, 9.0), roadmap=built.roadmap, simplify=False)
    assert again.cost == pytest.approx(kept.cost, rel=1e-12)
    assert built.roadmap.n_states == 402


def test_a_failed_plan_with_keep_endpoints_leaves_the_roadmap_unchanged() -> None:
    built = plan(CLOSED, nodes=300, seed=1)
    before = parts(built.roadmap)
    result = plan(CLOSED, roadmap=built.roadmap, keep_endpoints=True)
    assert not result.found
    assert_same_roadmap(before, built.roadmap)


def test_readme_reuse_example() -> None:
    # The example as the README shows it, so that the two cannot drift apart.
    readme = (Path(__file__).parents[2] / "README.md").read_text(encoding="utf-8")
    match = re.search(
        r"again = tessaroid\.plan\(world, \(([^)]*)\), \(([^)]*)\), roadmap=result\.roadmap\)",
        readme,
    )
    assert match is not None
    start = tuple(float(x) for x in match.group(1).split(","))
    goal = tuple(float(x) for x in match.group(2).split(","))
    world = tessaroid.load_world("maze")
    result = tessaroid.plan(world, seed=1)
    before = parts(result.roadmap)
    again = tessaroid.plan(world, start, goal, roadmap=result.roadmap)
    assert again.found
    assert_valid_path(again, world)
    assert_same_roadmap(before, result.roadmap)


def roadmap_graph(roadmap: tessaroid.Roadmap) -> nx.Graph:
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    graph = nx.Graph()
    graph.add_nodes_from(range(roadmap.n_states))
    for s, t, c in zip(sources.tolist(), targets.tolist(), costs.tolist()):
        graph.add_edge(s, t, weight=c)
    return graph


@pytest.mark.parametrize("seed", range(4))
def test_astar_costs_what_dijkstra_costs_on_random_roadmaps(seed: int) -> None:
    world = tessaroid.load_world("maze")
    roadmap = plan(world, nodes=600, seed=seed, simplify=False).roadmap
    states = _planning.roadmap_parts(roadmap)["states"]
    graph = roadmap_graph(roadmap)
    space = point_space(world)
    rng = np.random.default_rng(seed)
    expanded = {"astar": 0, "dijkstra": 0}
    for _ in range(15):
        a, b = rng.choice(roadmap.n_states, size=2, replace=False)
        start, goal = states[a], states[b]
        astar = _planning.query_path(space, roadmap, start, goal, search="astar")
        dijkstra = _planning.query_path(space, roadmap, start, goal, search="dijkstra")
        old = tessaroid.dijkstra(roadmap, start, goal)
        assert astar["found"] == dijkstra["found"] == (old.shape[0] > 0)
        if not astar["found"]:
            assert not nx.has_path(graph, int(a), int(b))
            continue
        exact = nx.dijkstra_path_length(graph, int(a), int(b))
        old_cost = sum(float(np.linalg.norm(q - p)) for p, q in zip(old[:-1], old[1:]))
        assert astar["cost"] == pytest.approx(exact, rel=1e-12)
        assert dijkstra["cost"] == pytest.approx(exact, rel=1e-12)
        assert old_cost == pytest.approx(exact, rel=1e-12)
        expanded["astar"] += astar["nodes_expanded"]
        expanded["dijkstra"] += dijkstra["nodes_expanded"]
    assert expanded["astar"] <= expanded["dijkstra"]


def test_astar_and_dijkstra_agree_through_the_overlay() -> None:
    world = tessaroid.load_world("bugtrap")
    roadmap = plan(world, nodes=800, seed=3).roadmap
    space = point_space(world)
    free = [p for p in np.random.default_rng(0).uniform(0, 100, (60, 2)) if world.is_free(p)]
    for start, goal in zip(free[::2], free[1::2]):
        astar = _planning.query_path(space, roadmap, start, goal, search="astar")
        dijkstra = _planning.query_path(space, roadmap, start, goal, search="dijkstra")
        assert astar["found"] == dijkstra["found"]
        if astar["found"]:
            assert astar["cost"] == pytest.approx(dijkstra["cost"], rel=1e-12)


def segments_clear(path: np.ndarray, world: World) -> bool:
    blocked = blocked_by(world)
    return not any(
        LineString([a, b]).intersects(blocked)
        if not np.array_equal(a, b)
        else shapely.Point(a).intersects(blocked)
        for a, b in zip(path[:-1], path[1:])
    )


@pytest.mark.parametrize("world_name", ["maze", "bugtrap", "narrow-passage"])
def test_shortening_never_adds_waypoints_never_lengthens_and_repeats(world_name: str) -> None:
    world = tessaroid.load_world(world_name)
    space = point_space(world)
    for seed in range(3):
        raw = plan(world, nodes=1200, seed=seed, simplify=False)
        if not raw.found:
            continue
        path = raw.path
        for shorten_seed in (0, 1):
            short = _planning.shorten(space, path, seed=shorten_seed)
            assert short.shape[0] <= path.shape[0]
            assert tessaroid.path_length(short) <= tessaroid.path_length(path) * (1 + 1e-12)
            np.testing.assert_array_equal(short[0], path[0])
            np.testing.assert_array_equal(short[-1], path[-1])
            assert segments_clear(short, world)
            np.testing.assert_array_equal(short, _planning.shorten(space, path, seed=shorten_seed))
