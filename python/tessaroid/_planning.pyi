"""Types of the package's native planning module."""

from collections.abc import Callable, Sequence
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

from tessaroid._core import KD_Tree, Polygon, PolygonSpace, Roadmap, SearchSpace

class WorldSpace(PolygonSpace):
    """A planar polygon world with a random engine of its own, seeded by the caller.

    Sampling and validity are those of ``PolygonSpace``; a transition costs its Euclidean
    length (``cost="length"``) or its squared length (``cost="squared"``).
    """

    def __init__(
        self,
        polygons: Sequence[Polygon],
        x_bounds: tuple[float, float],
        y_bounds: tuple[float, float],
        *,
        seed: int,
        cost: Literal["length", "squared"] = "length",
    ) -> None:
        """Create a world space whose engine starts from ``seed``."""
    @property
    def seed(self) -> int:
        """The seed the engine started from."""
    @property
    def cost(self) -> Literal["length", "squared"]:
        """How transitions are priced."""

def build_roadmap(
    space: SearchSpace,
    nodes: int,
    k: int,
    *,
    batch_size: int = 100,
    progress: Callable[[int], object] | None = None,
) -> Roadmap:
    """Build a probabilistic roadmap of exactly ``nodes`` nodes, without the interpreter lock."""

def query(
    tree: KD_Tree,
    queries: npt.ArrayLike,
    k: int = 1,
    *,
    workers: int = 1,
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    """The ``k`` nearest stored states of every query row, by ``workers`` threads.

    Returns ``(ids, squared_distances)``, both of shape ``(len(queries), k)``, nearest first,
    ties in the order of ``KD_Tree.k_nearest_neighbors``. A state's id is its row in the
    matrix the tree was built from, or ``n + j`` for the ``j``-th state appended after
    building from ``n`` rows; columns beyond the number of stored states hold -1 and ``inf``.
    """

def kd_tree_parts(tree: KD_Tree) -> dict[str, Any]:
    """The tree's structure: ``state_size``, ``states`` by node id, int32 ``left`` and
    ``right`` child ids (-1 for none) and ``root`` (-1 for an empty tree)."""

def kd_tree_from_parts(
    *,
    state_size: int,
    states: npt.ArrayLike,
    left: npt.ArrayLike,
    right: npt.ArrayLike,
    root: int,
) -> KD_Tree:
    """Rebuild a tree from ``kd_tree_parts``, checking every part (``ValueError`` if damaged)."""
