"""Queries on roadmaps of grid mazes, whose corridors make landmark bounds matter: the links an
endpoint gets and the costs the searches find, against brute force, shapely and networkx, from
the first search of a roadmap to the many that reuse it."""

from __future__ import annotations

import networkx as nx
import numpy as np
import pytest
import shapely
from shapely.geometry import LineString
from strategies import brute_force_sq, maze_walls, occupied_region

from tessaroid import World, _planning


def free_points(world: World, count: int, rng: np.random.Generator) -> np.ndarray:
    """Points strictly inside free cells of a grid world of unit cells at the origin."""
    grid = world.grid
    assert grid is not None
    rows, columns = np.nonzero(~grid.blocked)
    picked = rng.integers(len(rows), size=count)
    offsets = rng.uniform(0.05, 0.95, size=(count, 2))
    x = columns[picked] + offsets[:, 0]
    y = grid.shape[0] - 1 - rows[picked] + offsets[:, 1]
    return np.column_stack([x, y])


def clear(a: np.ndarray, b: np.ndarray, region: shapely.Geometry) -> bool:
    return not LineString([a, b]).intersects(region)


def expected_links(
    point: np.ndarray, states: np.ndarray, candidates: int, region: shapely.Geometry
) -> list[int]:
    """The nearest ``candidates`` states (distance, then node id) the point sees, nearest first."""
    squared = brute_force_sq(states, point)
    order = sorted(range(len(states)), key=lambda i: (squared[i], i))[:candidates]
    return [i for i in order if clear(point, states[i], region)]


def maze_roadmap(
    width: int, seed: int, nodes: int
) -> tuple[World, _planning.NativeSpace, object, np.ndarray]:
    world = World.from_grid(maze_walls(8, seed, width))
    space = _planning.raster_point_space(world.grid.raster)  # type: ignore[union-attr]
    anchor = free_points(world, 1, np.random.default_rng(seed))[0]
    # Start equal to goal: the roadmap comes back unsearched.
    roadmap = _planning.solve(space, anchor, anchor, nodes=nodes, seed=seed, simplify=False)[
        "roadmap"
    ]
    states = np.asarray(_planning.roadmap_parts(roadmap)["states"])
    return world, space, roadmap, states


def roadmap_graph(roadmap: object, n: int) -> nx.Graph:
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    graph = nx.Graph()
    graph.add_nodes_from(range(n))
    for s, t, c in zip(sources.tolist(), targets.tolist(), costs.tolist(), strict=True):
        graph.add_edge(s, t, weight=c)
    return graph


@pytest.mark.parametrize(("width", "seed", "candidates"), [(2, 0, 30), (3, 1, 12), (4, 2, 5)])
def test_endpoints_link_to_the_states_they_see_among_their_nearest(
    width: int, seed: int, candidates: int
) -> None:
    world, space, roadmap, states = maze_roadmap(width, seed, 700)
    region = occupied_region(world)
    rng = np.random.default_rng(seed + 10)
    ends = free_points(world, 16, rng)
    n = len(states)
    for a, b in zip(ends[::2], ends[1::2], strict=True):
        found = _planning.query_path(space, roadmap, a, b, candidates=candidates)
        assert list(found["start_links"]) == expected_links(a, states, candidates, region)
        # The goal is also offered the start, after its own candidates.
        goal = expected_links(b, states, candidates, region)
        if clear(a, b, region):
            goal.append(n)
        assert list(found["goal_links"]) == goal


@pytest.mark.parametrize(("width", "seed", "nodes"), [(2, 3, 900), (4, 4, 2500), (3, 5, 1200)])
def test_searches_cost_what_networkx_finds_from_the_first_search_on(
    width: int, seed: int, nodes: int
) -> None:
    # The first search runs over the roadmap's own lists, the second lays out its search graph
    # and landmarks, the rest reuse them: every one must cost what the exact oracle finds.
    world, space, roadmap, states = maze_roadmap(width, seed, nodes)
    region = occupied_region(world)
    n = len(states)
    graph = roadmap_graph(roadmap, n)
    rng = np.random.default_rng(seed)
    ends = free_points(world, 24, rng)
    stored = rng.choice(n, size=8, replace=False)
    pairs = [(a, b) for a, b in zip(ends[::2], ends[1::2], strict=True)]
    pairs += [(states[i], states[j]) for i, j in zip(stored[::2], stored[1::2], strict=True)]
    solved = 0
    for a, b in pairs:
        astar = _planning.query_path(space, roadmap, a, b)
        dijkstra = _planning.query_path(space, roadmap, a, b, search="dijkstra")
        joined = graph.copy()
        for name, point, links in (("s", a, astar["start_links"]), ("g", b, astar["goal_links"])):
            for t in links:
                other = "s" if t == n else int(t)
                target = a if t == n else states[t]
                joined.add_edge(name, other, weight=float(np.linalg.norm(target - point)))
        # A stored endpoint is its node.
        for name, point in (("s", a), ("g", b)):
            same = np.flatnonzero(np.all(states == point, axis=1))
            if len(same) > 0:
                joined.add_edge(name, int(same[0]), weight=0.0)
        reachable = nx.has_path(joined, "s", "g") if "s" in joined and "g" in joined else False
        assert astar["found"] == dijkstra["found"] == reachable
        if not reachable:
            continue
        solved += 1
        exact = nx.dijkstra_path_length(joined, "s", "g")
        assert astar["cost"] == pytest.approx(exact, rel=1e-12, abs=1e-12)
        assert dijkstra["cost"] == pytest.approx(exact, rel=1e-12, abs=1e-12)
        assert astar["nodes_expanded"] <= dijkstra["nodes_expanded"]
        path = np.asarray(astar["path"])
        np.testing.assert_array_equal(path[0], a)
        np.testing.assert_array_equal(path[-1], b)
        lengths = np.linalg.norm(np.diff(path, axis=0), axis=1)
        assert lengths.sum() == pytest.approx(exact, rel=1e-12, abs=1e-12)
        for p, q in zip(path[:-1], path[1:], strict=True):
            assert clear(p, q, region), (p, q)
    assert solved >= len(pairs) // 2  # the roadmap joins most of the maze
