"""Roadmaps and paths as plain arrays and as networkx graphs."""

from __future__ import annotations

from typing import TYPE_CHECKING, NamedTuple

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning
from tessaroid._core import Roadmap

if TYPE_CHECKING:
    import networkx

FloatArray = npt.NDArray[np.float64]
IndexArray = npt.NDArray[np.int64]


class RoadmapArrays(NamedTuple):
    """A roadmap as plain arrays.

    Attributes:
        states: one state per row, by node id (the order the states were added).
        edges: one undirected edge per row, as a pair of row indices into ``states``, the
            smaller first, each edge once.
        costs: ``costs[e]`` is the cost of edge ``e``.
    """

    states: FloatArray
    edges: IndexArray
    costs: FloatArray

    def __repr__(self) -> str:
        return f"<RoadmapArrays: {len(self.states)} states, {len(self.edges)} edges>"


def roadmap_arrays(roadmap: Roadmap) -> RoadmapArrays:
    """The states, edges and edge costs of ``roadmap`` as plain arrays.

    States come in the order they were added (node ids), the order in which :func:`query`
    reports roadmap nodes.
    """
    states = _planning.roadmap_states_of(roadmap, np.arange(roadmap.n_states, dtype=np.int64))
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    # Every edge is held on both ends; the end with the smaller id reports it, and a neighbour
    # named twice in one call (two forward rows, one back edge) is reported once.
    forward = sources < targets
    pairs = np.stack([sources[forward], targets[forward]], axis=1).reshape(-1, 2)
    _, first = np.unique(pairs, axis=0, return_index=True)
    first.sort()
    return RoadmapArrays(states, pairs[first], costs[forward][first])


def to_networkx(roadmap: Roadmap) -> networkx.Graph[int]:
    """``roadmap`` as an undirected networkx graph.

    Nodes are node ids (rows of ``roadmap_arrays(roadmap).states``), each with a ``state``
    attribute (a tuple); every edge has a ``weight`` attribute, its cost. Needs networkx
    (``pip install networkx``).
    """
    try:
        import networkx
    except ImportError as error:  # an optional extra
        raise ImportError("to_networkx needs networkx: pip install networkx") from error
    arrays = roadmap_arrays(roadmap)
    graph: networkx.Graph[int] = networkx.Graph()
    graph.add_nodes_from((i, {"state": tuple(state)}) for i, state in enumerate(arrays.states))
    graph.add_weighted_edges_from(
        (int(i), int(j), float(cost)) for (i, j), cost in zip(arrays.edges, arrays.costs)
    )
    return graph


def path_to_networkx(path: npt.ArrayLike) -> networkx.Graph[int]:
    """A path (one state per row) as a networkx path graph weighted by Euclidean length."""
    try:
        import networkx
    except ImportError as error:  # an optional extra
        raise ImportError("path_to_networkx needs networkx: pip install networkx") from error
    points = np.asarray(path, dtype=np.float64)
    graph: networkx.Graph[int] = networkx.Graph()
    graph.add_nodes_from((i, {"state": tuple(point)}) for i, point in enumerate(points))
    graph.add_weighted_edges_from(
        (i, i + 1, float(np.linalg.norm(points[i + 1] - points[i]))) for i in range(len(points) - 1)
    )
    return graph
