"""Objects made with __new__ alone are refused with TypeError, never read uninitialised."""

from __future__ import annotations

from collections.abc import Callable

import numpy as np
import pytest

import _tessaroid as t
from tessaroid import _planning

P = np.zeros(2)
SQUARE = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0]])

CALLS: dict[str, Callable[[], object]] = {
    "SearchSpace.transition_cost": lambda: t.SearchSpace.__new__(t.SearchSpace).transition_cost(
        P, P
    ),
    "PolygonSpace.sample_free_space": lambda: t.PolygonSpace.__new__(
        t.PolygonSpace
    ).sample_free_space(3),
    "build_prm": lambda: t.build_prm(10, 5, 3, t.PolygonSpace.__new__(t.PolygonSpace)),
    "KD_Tree.count_states": lambda: t.KD_Tree.__new__(t.KD_Tree).count_states(),
    "KD_Tree.k_nearest_neighbors": lambda: t.KD_Tree.__new__(t.KD_Tree).k_nearest_neighbors(P, 3),
    "Roadmap.states": lambda: t.Roadmap.__new__(t.Roadmap).states,
    "dijkstra": lambda: t.dijkstra(t.Roadmap.__new__(t.Roadmap), P, P),
    "RoadmapNode.state": lambda: t.RoadmapNode.__new__(t.RoadmapNode).state,
    "Polygon.points": lambda: t.Polygon.__new__(t.Polygon).points,
    "inside_polygon": lambda: t.inside_polygon(P, t.Polygon.__new__(t.Polygon)),
    "PolygonSpace of a bare polygon": lambda: t.PolygonSpace(
        [t.Polygon(SQUARE), t.Polygon.__new__(t.Polygon)], (0, 1), (0, 1)
    ),
    "build_roadmap": lambda: _planning.build_roadmap(
        _planning.WorldSpace.__new__(_planning.WorldSpace), 10, 3
    ),
    "query": lambda: _planning.query(t.KD_Tree.__new__(t.KD_Tree), np.zeros((1, 2))),
    "roadmap_parts": lambda: _planning.roadmap_parts(t.Roadmap.__new__(t.Roadmap)),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_bare_objects_are_refused(call: Callable[[], object]) -> None:
    with pytest.raises(TypeError, match="not initialised: its __init__ was never called"):
        call()


def test_initialised_objects_still_work() -> None:
    tree = t.KD_Tree(np.zeros((3, 2)))
    assert tree.count_states() == 3
    assert t.inside_polygon(np.array([0.7, 0.2]), t.Polygon(SQUARE))
