"""Roadmaps and paths as plain arrays and networkx graphs, checked against the nodes."""

from __future__ import annotations

import networkx
import numpy as np
import pytest

import tessaroid
from tessaroid import Roadmap, roadmap_arrays, to_networkx


@pytest.fixture(scope="module")
def roadmap() -> Roadmap:
    return tessaroid.plan(tessaroid.load_world("narrow-passage"), nodes=800, seed=2).roadmap


def edges_from_nodes(roadmap: Roadmap, states: np.ndarray) -> set[tuple[int, int, float]]:
    index = {tuple(state): i for i, state in enumerate(states.tolist())}
    edges = set()
    for node in roadmap.nodes:
        i = index[tuple(node.state.tolist())]
        for row, cost in zip(node.neighbors.tolist(), node.costs.tolist()):
            j = index[tuple(row)]
            edges.add((min(i, j), max(i, j), cost))
    return edges


def test_arrays_hold_every_edge_once(roadmap: Roadmap) -> None:
    arrays = roadmap_arrays(roadmap)
    assert sorted(map(tuple, arrays.states.tolist())) == sorted(map(tuple, roadmap.states.tolist()))
    assert np.all(arrays.edges[:, 0] < arrays.edges[:, 1])
    assert len({tuple(pair) for pair in arrays.edges.tolist()}) == len(arrays.edges)
    got = {(int(i), int(j), float(c)) for (i, j), c in zip(arrays.edges, arrays.costs)}
    assert got == edges_from_nodes(roadmap, arrays.states)


def test_networkx_shortest_path_costs_what_dijkstra_finds(roadmap: Roadmap) -> None:
    graph = to_networkx(roadmap)
    arrays = roadmap_arrays(roadmap)
    assert graph.number_of_nodes() == roadmap.n_states
    assert graph.number_of_edges() == len(arrays.edges)
    start, goal = 0, roadmap.n_states - 1
    path = tessaroid.dijkstra(roadmap, arrays.states[start], arrays.states[goal])
    if path.shape[0] == 0:
        assert not networkx.has_path(graph, start, goal)
        return
    ours = sum(
        roadmap.node_at(a).costs[np.flatnonzero((roadmap.node_at(a).neighbors == b).all(axis=1))[0]]
        for a, b in zip(path[:-1], path[1:])
    )
    theirs = networkx.shortest_path_length(graph, start, goal, weight="weight")
    assert ours == pytest.approx(theirs, rel=1e-12)


def test_path_graph_weights_are_segment_lengths() -> None:
    path = np.array([[0.0, 0.0], [3.0, 4.0], [3.0, 5.0]])
    graph = tessaroid.path_to_networkx(path)
    assert [graph.edges[i, i + 1]["weight"] for i in range(2)] == [5.0, 1.0]
    assert graph.nodes[1]["state"] == (3.0, 4.0)


def test_empty_roadmap() -> None:
    arrays = roadmap_arrays(Roadmap(2))
    assert arrays.states.shape == (0, 2) and arrays.edges.shape == (0, 2)
