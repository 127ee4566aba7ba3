"""Types of the native core. Its functions and methods take their arguments by position only."""

from collections.abc import Iterator, Sequence

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]
_ArrayLike = npt.ArrayLike
_Segment = Sequence[_ArrayLike]

class BadStateSizeException(Exception):
    """A state's length differs from the length of the structure's states."""

class EmptyTreeException(Exception):
    """A nearest query was asked of a kd-tree or roadmap that holds no state."""

class MissingStateRoadmapException(Exception):
    """A state was looked up in a roadmap that does not hold it."""

class Polygon:
    """A closed ring of planar vertices; its orientation says what it blocks.

    A counter-clockwise ring is solid (its inside is occupied); a clockwise ring is hollow (its
    outside is occupied, as for the boundary of a workspace). The last vertex joins the first.
    Immutable. ``tessaroid.World`` sets orientations from each ring's role for you.
    """

    def __init__(self, points: _ArrayLike, /) -> None:
        """Build from an (m, 2) array of vertices, m >= 3, in ring order.

        Raises RuntimeError when there are fewer than three vertices or no turn at the lowest
        vertex decides the orientation.
        """
    @property
    def points(self) -> _Array:
        """A new (m, 2) array of the vertices, in ring order."""
    @property
    def n_points(self) -> int:
        """The number of vertices."""
    @property
    def orientation(self) -> int:
        """+1 for a counter-clockwise (solid) ring, -1 for a clockwise (hollow) one."""
    @property
    def is_solid(self) -> bool:
        """Whether the inside is occupied."""
    @property
    def is_hollow(self) -> bool:
        """Whether the outside is occupied."""
    def __getitem__(self, i: int, /) -> _Array:
        """Vertex ``i`` as a (2,) array; any integer, wrapping around (-1 is the last)."""
    def __iter__(self) -> Iterator[_Array]:
        """The vertices in ring order."""

def inside_polygon(point: _ArrayLike, polygon: Polygon, /) -> bool:
    """Whether ``point`` lies in the polygon's occupied region (a winding-number test)."""

def segments_intersect(first: _Segment, second: _Segment, /) -> int:
    """How two segments, each a pair of points, meet.

    0: no contact; 1: in a single point; 2: collinear, with an end point of the first on the
    second.
    """

def segment_intersects_polygon(segment: _Segment, polygon: Polygon, /) -> int:
    """How a segment meets a polygon.

    0: no contact; 1 or 2: the code of the first edge it meets (as ``segments_intersect``);
    3: it meets no edge and lies in the occupied region.
    """

class KD_Tree:
    """A kd-tree over states of one common length, with exact nearest queries.

    Distances are squared Euclidean distances. Of equally near states, the one met first in the
    tree's visiting order comes first.
    """

    def __init__(self, states: _ArrayLike, /) -> None:
        """A balanced tree over the rows of an (n, d) array; no rows gives an empty tree."""
    def append_state(self, state: _ArrayLike, /) -> None:
        """Insert a copy of ``state`` as a new leaf, without rebalancing."""
    def nearest_neighbor(self, state: _ArrayLike, /) -> _Array:
        """A copy of the stored state nearest to ``state``."""
    def k_nearest_neighbors(self, state: _ArrayLike, k: int, /) -> _Array:
        """The min(k, n) stored states nearest to ``state``, one per row, nearest first."""
    def count_states(self) -> int:
        """The number of stored states."""
    def at_depth(self, depth: int, /) -> _Array:
        """The states of all nodes at ``depth``, one per row, left to right."""

class RoadmapNode:
    """A copy of one roadmap node: its state, its neighbours' states and the edge costs."""

    def __init__(self) -> None:
        """An empty node."""
    @property
    def state(self) -> _Array:
        """The node's state."""
    @property
    def neighbors(self) -> _Array:
        """One neighbour state per row."""
    @property
    def costs(self) -> _Array:
        """Entry i is the cost of the edge to row i of ``neighbors``."""

class Roadmap:
    """An undirected graph over states, with nearest-state queries.

    Nodes are keyed by their state; every edge is held on both of its ends. Nodes are only ever
    added. ``tessaroid.plan`` builds and searches one for you.
    """

    def __init__(self, state_size: int, /) -> None:
        """An empty roadmap; a negative ``state_size`` is fixed by the first ``add_node``."""
    @property
    def state_size(self) -> int:
        """The length of every state (negative until fixed)."""
    @property
    def n_states(self) -> int:
        """The number of nodes."""
    @property
    def nodes(self) -> list[RoadmapNode]:
        """Copies of all nodes, in ascending lexicographic order of their states."""
    @property
    def states(self) -> _Array:
        """All states, one per row, in ascending lexicographic order."""
    def add_node(self, state: _ArrayLike, neighbors: _ArrayLike, costs: _ArrayLike, /) -> None:
        """Add ``state`` with an edge to every row of ``neighbors`` at the matching cost.

        Every neighbour must already be stored; it gains a back edge with the same cost.
        """
    def node_at(self, state: _ArrayLike, /) -> RoadmapNode:
        """A copy of the node of ``state``; MissingStateRoadmapException when there is none."""
    def node_nearest(self, state: _ArrayLike, /) -> RoadmapNode:
        """A copy of the node nearest to ``state``."""
    def k_nodes_nearest(self, state: _ArrayLike, k: int, /) -> list[RoadmapNode]:
        """Copies of the min(k, n) nodes nearest to ``state``, nearest first."""
    def state_nearest(self, state: _ArrayLike, /) -> _Array:
        """The stored state nearest to ``state``."""
    def k_states_nearest(self, state: _ArrayLike, k: int, /) -> _Array:
        """The min(k, n) stored states nearest to ``state``, one per row, nearest first."""

class SearchSpace:
    """Where a planner samples, which transitions it may take, and what they cost.

    Subclass it in Python: call ``super().__init__(dimension)`` and define all three methods.
    """

    def __init__(self, dimension: int, /) -> None:
        """A space of states of length ``dimension``."""
    def sample_free_space(self, n: int, /) -> _Array:
        """``n`` free states, one per row."""
    def valid_transition(self, start: _Array, end: _Array, /) -> bool:
        """Whether the straight transition from ``start`` to ``end`` is allowed."""
    def transition_cost(self, start: _Array, end: _Array, /) -> float:
        """The cost of the transition from ``start`` to ``end``."""

class PolygonSpace(SearchSpace):
    """Points in a rectangle among polygon obstacles; transitions cost their squared length."""

    def __init__(
        self,
        polygons: Sequence[Polygon],
        x_bounds: tuple[float, float],
        y_bounds: tuple[float, float],
        /,
    ) -> None:
        """A space sampling x in ``x_bounds`` and y in ``y_bounds`` outside ``polygons``."""

def build_prm(target_count: int, batch_size: int, k: int, space: SearchSpace, /) -> Roadmap:
    """Build a probabilistic roadmap until ``batch_size`` plus the edges reach ``target_count``.

    Each later sample is offered its ``k`` nearest roadmap states. ``tessaroid.plan`` and
    ``tessaroid.build_roadmap`` count in nodes instead.
    """

def dijkstra(roadmap: Roadmap, start: _ArrayLike, goal: _ArrayLike, /) -> _Array:
    """The least-cost path from ``start`` to ``goal``, one state per row; (0, 0) when none."""
