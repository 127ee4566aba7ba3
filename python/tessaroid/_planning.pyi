"""Types of the package's native planning module."""

from collections.abc import Callable, Sequence
from typing import Literal

from tessaroid._core import Polygon, PolygonSpace, Roadmap, SearchSpace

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
