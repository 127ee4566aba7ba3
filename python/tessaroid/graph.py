"""Roadmaps and paths as plain arrays and as networkx graphs."""

from __future__ import annotations

from typing import TYPE_CHECKING, NamedTuple

import numpy as np
import numpy.typing as npt

from tessaroid._core import Roadmap

if TYPE_CHECKING:
    import networkx

FloatArray = npt.NDArray[np.float64]
IndexArray = npt.NDArray[np.int64]


class RoadmapArrays(NamedTuple):
    """A roadmap as plain arrays.

    Attributes:
        states: one state per row, in the roadmap's ``states`` order.
        edges: one undirected edge per row, as a pair of row indices into ``states``, the
            smaller first, each edge once.
        costs: ``costs[e]`` is the cost of edge ``e``.
    """

    states: FloatArray
    edges: IndexArray
    costs: FloatArray


def roadmap_arrays(roadmap: Roadmap) -> RoadmapArrays:
    """The states, edges and edge costs of ``roadmap`` as plain arrays."""
    nodes = roadmap.nodes
    width = max(roadmap.state_size, 0)
    states = np.array([node.state for node in nodes], dtype=np.float64).reshape(-1, width)
    # Equal states compare equal as tuples even when their zeros differ in sign, as in the
    # roadmap's own lookups.
    index = {tuple(state): i for i, state in enumerate(states.tolist())}
    sources: list[int] = []
    targets: list[int] = []
    costs: list[float] = []
    for i, node in enumerate(nodes):
        for row, cost in zip(node.neighbors.tolist(), node.costs.tolist()):
            j = index[tuple(row)]
            # Every edge is held on both ends; the end with the smaller index reports it.
            if i < j:
                sources.append(i)
                targets.append(j)
                costs.append(cost)
    pairs = np.array([sources, targets], dtype=np.int64).T.reshape(-1, 2)
    cost_array = np.array(costs, dtype=np.float64)
    # A neighbour named twice in one call holds one back edge but two forward rows: keep the
    # first of each pair.
    _, first = np.unique(pairs, axis=0, return_index=True)
    first.sort()
    return RoadmapArrays(states, pairs[first], cost_array[first])


def to_networkx(roadmap: Roadmap) -> networkx.Graph:
    """``roadmap`` as an undirected networkx graph.

    Nodes are the row indices of ``roadmap.states``, each with a ``state`` attribute (a tuple);
    every edge has a ``weight`` attribute, its cost. Needs networkx (``pip install networkx``).
    """
    try:
        import networkx
    except ImportError as error:  # an optional extra
        raise ImportError("to_networkx needs networkx: pip install networkx") from error
    arrays = roadmap_arrays(roadmap)
    graph = networkx.Graph()
    graph.add_nodes_from((i, {"state": tuple(state)}) for i, state in enumerate(arrays.states))
    graph.add_weighted_edges_from(
        (int(i), int(j), float(cost)) for (i, j), cost in zip(arrays.edges, arrays.costs)
    )
    return graph


def path_to_networkx(path: npt.ArrayLike) -> networkx.Graph:
    """A path (one state per row) as a networkx path graph weighted by Euclidean length."""
    try:
        import networkx
    except ImportError as error:  # an optional extra
        raise ImportError("path_to_networkx needs networkx: pip install networkx") from error
    points = np.asarray(path, dtype=np.float64)
    graph = networkx.Graph()
    graph.add_nodes_from((i, {"state": tuple(point)}) for i, point in enumerate(points))
    graph.add_weighted_edges_from(
        (i, i + 1, float(np.linalg.norm(points[i + 1] - points[i]))) for i in range(len(points) - 1)
    )
    return graph
