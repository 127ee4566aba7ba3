"""Batched nearest queries: many queries at once, across threads, without the interpreter lock."""

from __future__ import annotations

from typing import NamedTuple

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning
from tessaroid import _checks
from tessaroid._core import KD_Tree, Roadmap


class Nearest(NamedTuple):
    """The answers of :func:`nearest` for m queries and k neighbours each.

    Attributes:
        states: (m, k, d): the nearest stored states, nearest first; NaN where k exceeds the
            number of stored states.
        indices: (m, k): their node ids, -1 where k exceeds the number of stored states. For a
            KD_Tree built from a matrix, row indices of that matrix (then appended states in
            order); for a Roadmap, the order its states were added (the rows of
            ``roadmap_arrays(roadmap).states``).
        squared_distances: (m, k): their squared Euclidean distances, inf where there is none.
    """

    states: npt.NDArray[np.float64]
    indices: npt.NDArray[np.int64]
    squared_distances: npt.NDArray[np.float64]

    def __repr__(self) -> str:
        m, k = self.indices.shape
        return f"<Nearest: {m} queries x {k} neighbours of {self.states.shape[-1]}-D states>"


def nearest(
    index: KD_Tree | Roadmap, queries: npt.ArrayLike, k: int = 1, *, workers: int = 1
) -> Nearest:
    """The ``k`` nearest stored states of every query, answered in native code.

    The queries are shared among ``workers`` threads (-1: one per hardware thread), with the
    interpreter lock released, so other Python threads run meanwhile. Each query's answers
    are exactly those of ``k_nearest_neighbors`` (or ``k_states_nearest``), ties in the same
    order. While the call runs, another thread's ``append_state`` or ``add_node`` on the same
    object is refused with RuntimeError. Ctrl-C stops it.

    Args:
        index: a KD_Tree or a Roadmap.
        queries: an (m, d) array of queries, or a single (d,) query (giving m = 1).
        k: how many neighbours per query (at least 1).
        workers: how many threads to use; -1 for one per hardware thread.

    Raises:
        TypeError: ``k`` is not an integer (bools are refused).
        ValueError: ``k`` is below 1 or above 2**31 - 1.
    """
    k = _checks.count(k, "k", "nearest")
    array = np.asarray(queries, dtype=np.float64)
    if array.ndim == 1:
        array = array[np.newaxis, :]
    if isinstance(index, Roadmap):
        ids, squared = _planning.query_roadmap(index, array, k, workers=workers)
        states = _planning.roadmap_states_of(index, ids)
    elif isinstance(index, KD_Tree):
        ids, squared = _planning.query(index, array, k, workers=workers)
        stored = np.asarray(_planning.kd_tree_parts(index)["states"], dtype=np.float64)
        states = np.full((*ids.shape, stored.shape[1]), np.nan)
        found = ids >= 0
        states[found] = stored[ids[found]]
    else:
        raise TypeError(
            f"nearest: index must be a KD_Tree or a Roadmap, not {type(index).__name__}"
        )
    return Nearest(states, ids, squared)
