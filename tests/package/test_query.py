"""The native query: the roadmap is left unchanged, A* costs what Dijkstra costs, and the
shortening never adds waypoints, never lengthens and repeats itself per seed."""

from __future__ import annotations

import heapq
import math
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


@pytest.mark.parametrize(
    ("world_name", "nodes", "k", "cost"),
    [("maze", 500, 15, "length"), ("bugtrap", 300, 2, "length"), ("maze", 400, 3, "squared")],
)
def test_repeated_queries_cost_what_networkx_finds_as_the_roadmap_grows(
    world_name: str, nodes: int, k: int, cost: str
) -> None:
    # Searches after the first use the roadmap's landmarks; the roadmap may fall apart into
    # several pieces (few neighbours), and keeping endpoints changes it between searches.
    world = tessaroid.load_world(world_name)
    roadmap = plan(world, nodes=nodes, k=k, seed=5, simplify=False, cost=cost).roadmap
    (x0, x1), (y0, y1) = world.bounds
    space = _planning.point_space(
        tessaroid.world_space(world, seed=0, cost=cost), (x0, x1), (y0, y1)
    )
    rng = np.random.default_rng(7)
    for _round in range(3):
        before = parts(roadmap)
        graph = roadmap_graph(roadmap)
        states = np.asarray(before["states"])
        for _ in range(12):
            a, b = rng.choice(roadmap.n_states, size=2, replace=False)
            found = _planning.query_path(space, roadmap, states[a], states[b], cost=cost)
            assert found["found"] == nx.has_path(graph, int(a), int(b))
            if found["found"]:
                exact = nx.dijkstra_path_length(graph, int(a), int(b))
                assert found["cost"] == pytest.approx(exact, rel=1e-12)
        free = [p for p in rng.uniform((x0, y0), (x1, y1), (20, 2)) if world.is_free(p)]
        for start, goal in zip(free[::2], free[1::2]):
            astar = _planning.query_path(space, roadmap, start, goal, cost=cost)
            dijkstra = _planning.query_path(
                space, roadmap, start, goal, cost=cost, search="dijkstra"
            )
            assert astar["found"] == dijkstra["found"]
            if astar["found"]:
                assert astar["cost"] == pytest.approx(dijkstra["cost"], rel=1e-12)
                assert astar["nodes_expanded"] <= dijkstra["nodes_expanded"]
        assert_same_roadmap(before, roadmap)
        if free:
            plan(world, free[0], free[-1], roadmap=roadmap, keep_endpoints=True, cost=cost)


def lattice_roadmap(side: int, seed: int) -> tessaroid.Roadmap:
    """A side x side lattice of unit spacing, 4-connected at unit cost, its nodes added in a
    shuffled order so that node ids do not follow the geometry: nearly every search step ties."""
    order = np.random.default_rng(seed).permutation(side * side)
    roadmap = tessaroid.Roadmap(2)
    added: set[tuple[int, int]] = set()
    for cell in order.tolist():
        x, y = divmod(cell, side)
        near = [(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))]
        rows = [p for p in near if p in added]
        neighbors = np.array(rows, dtype=np.float64).reshape(-1, 2)
        roadmap.add_node(np.array([x, y], dtype=np.float64), neighbors, np.ones(len(rows)))
        added.add((x, y))
    return roadmap


def reference_search(
    roadmap: tessaroid.Roadmap, start: int, goal: int, astar: bool
) -> tuple[list[int], int]:
    """The search the query promises, written out plainly: a heap of (key, node id) with stale
    entries skipped, edges relaxed in each node's list order, a strictly lower cost replacing the
    parent, and the metric as the estimate for A*. Returns the path's node ids and the number of
    nodes expanded."""
    states = np.asarray(_planning.roadmap_parts(roadmap)["states"])
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    edges: list[list[tuple[int, float]]] = [[] for _ in range(roadmap.n_states)]
    for s, t, c in zip(sources.tolist(), targets.tolist(), costs.tolist()):
        edges[s].append((t, c))

    def estimate(node: int) -> float:
        if not astar or node == goal:
            return 0.0
        dx = float(states[goal][0]) - float(states[node][0])
        dy = float(states[goal][1]) - float(states[node][1])
        return math.sqrt(dx * dx + dy * dy)

    best = {start: 0.0}
    parent = {start: -1}
    done: set[int] = set()
    heap = [(0.0, start)]
    expanded = 0
    while heap:
        _, here = heapq.heappop(heap)
        if here in done:
            continue
        done.add(here)
        expanded += 1
        if here == goal:
            path = [goal]
            while parent[path[-1]] != -1:
                path.append(parent[path[-1]])
            return path[::-1], expanded
        for to, cost in edges[here]:
            through = best[here] + cost
            if to not in done and through < best.get(to, math.inf):
                best[to] = through
                parent[to] = here
                heapq.heappush(heap, (through + estimate(to), to))
    return [], expanded


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("search", ["astar", "dijkstra"])
def test_ties_go_to_the_lower_node_id_on_every_search_of_a_roadmap(seed: int, search: str) -> None:
    # On a lattice every cost ties with many others, so any other order of expansion shows in
    # the path or the count. The first search of a roadmap runs over its own edge lists, later
    # ones over its search graph; all must expand as the reference does. From the second search
    # on, A* also has landmarks, which change its estimate: its first searches are compared, each
    # on a roadmap of its own, and Dijkstra's first and later ones on one roadmap.
    side = 14
    space = _planning.point_space(
        tessaroid.world_space(World(((-1.0, 15.0), (-1.0, 15.0)), []), seed=0),
        (-1.0, 15.0),
        (-1.0, 15.0),
    )
    shared = lattice_roadmap(side, seed)
    states = np.asarray(_planning.roadmap_parts(shared)["states"])
    rng = np.random.default_rng(seed)
    for _ in range(8):
        a, b = rng.choice(shared.n_states, size=2, replace=False)
        roadmap = lattice_roadmap(side, seed) if search == "astar" else shared
        ids, expanded = reference_search(roadmap, int(a), int(b), search == "astar")
        found = _planning.query_path(space, roadmap, states[a], states[b], search=search)
        assert found["found"]
        np.testing.assert_array_equal(np.asarray(found["path"]), states[ids])
        assert found["nodes_expanded"] == expanded
        assert found["cost"] == len(ids) - 1
