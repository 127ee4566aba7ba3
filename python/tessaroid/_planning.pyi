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

#: Samples asked of a space at a time when no batch size is given.
DEFAULT_BATCH_SIZE: int
MAX_WORKERS: int

def dimension_of(space: SearchSpace) -> int:
    """The length of the states of ``space``, as given to its constructor."""

def build_roadmap(
    space: SearchSpace,
    nodes: int,
    k: int,
    *,
    batch_size: int = ...,
    progress: Callable[[int], object] | None = None,
) -> Roadmap:
    """Build a probabilistic roadmap of exactly ``nodes`` nodes, without the interpreter lock."""

def query(
    tree: KD_Tree, queries: npt.ArrayLike, k: int = 1, *, workers: int = 1
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    """The ``k`` nearest stored states of every row of ``queries``, without the lock.

    Returns the node ids (row indices of the matrix the tree was built from, then appended
    states in order), nearest first, and their squared distances; -1 and inf where k exceeds
    the number of stored states. Ties come in the order ``k_nearest_neighbors`` gives.
    """

def kd_tree_parts(tree: KD_Tree) -> dict[str, Any]:
    """The whole structure of ``tree`` as plain arrays, indexed by node id."""

def kd_tree_from_parts(
    *,
    state_size: int,
    states: npt.ArrayLike,
    left: npt.ArrayLike,
    right: npt.ArrayLike,
    root: int,
) -> KD_Tree:
    """The tree that ``kd_tree_parts`` described, after checking every part."""

def roadmap_parts(roadmap: Roadmap) -> dict[str, Any]:
    """Everything ``roadmap`` shows, as plain arrays, nodes in the order they were added."""

def query_roadmap(
    roadmap: Roadmap, queries: npt.ArrayLike, k: int = 1, *, workers: int = 1
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    """The ``k`` nearest roadmap node ids of every query, and their squared distances."""

def roadmap_states_of(roadmap: Roadmap, ids: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """The states of the given node ids (NaN for -1), with one more axis for coordinates."""

def roadmap_edges(
    roadmap: Roadmap,
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    """Every edge end: (source ids, target ids, costs), one entry per neighbour row."""

def roadmap_from_parts(
    *,
    state_size: int,
    states: npt.ArrayLike,
    neighbor_rows: npt.ArrayLike,
    row_offsets: npt.ArrayLike,
    costs: npt.ArrayLike,
    cost_offsets: npt.ArrayLike,
    empty_widths: npt.ArrayLike,
) -> Roadmap:
    """The roadmap that ``roadmap_parts`` described, after checking every part."""

class Raster(Workspace):
    """An occupancy grid as the planners see it; row 0 of ``blocked`` is the top row.

    Blocked cells are closed: their edges and corners are blocked. Outside the map's rectangle
    everything is blocked. Batched questions run without the interpreter lock.
    """

    def __init__(
        self,
        blocked: npt.ArrayLike,
        *,
        resolution: float = 1.0,
        origin: tuple[float, float] = (0.0, 0.0),
    ) -> None:
        """Create a raster from a 2-D array of flags (non-zero: blocked), top row first."""
    @property
    def rows(self) -> int:
        """The number of rows of cells."""
    @property
    def columns(self) -> int:
        """The number of columns of cells."""
    @property
    def resolution(self) -> float:
        """The side of a cell."""
    @property
    def origin(self) -> tuple[float, float]:
        """(x, y) of the lower-left corner of the map."""
    def points_free(self, points: npt.ArrayLike) -> npt.NDArray[np.bool_]:
        """Whether each row of an (n, 2) array of points is free, without the lock."""
    def segments_free(
        self, starts: npt.ArrayLike, ends: npt.ArrayLike, radius: float = 0.0
    ) -> npt.NDArray[np.bool_]:
        """Whether every point within ``radius`` of each segment is free, without the lock."""
    def _segments_free_by_walk(
        self, starts: npt.ArrayLike, ends: npt.ArrayLike
    ) -> npt.NDArray[np.bool_]:
        """segments_free at radius 0 by the plain cell walk: the reference for tests."""
    def clearances(self, points: npt.ArrayLike, cap: float) -> npt.NDArray[np.float64]:
        """A lower bound on each point's distance to the nearest blocked cell, capped."""

class RasterSpace(SearchSpace):
    """A point robot on a raster, as a search space with a random engine of its own."""

    def __init__(
        self, raster: Raster, *, seed: int, cost: Literal["length", "squared"] = "length"
    ) -> None:
        """Create a space over ``raster`` whose engine starts from ``seed``."""
    @property
    def seed(self) -> int:
        """The seed the engine started from."""
    @property
    def cost(self) -> Literal["length", "squared"]:
        """How transitions are priced."""
    def valid_transitions(
        self, starts: npt.ArrayLike, ends: npt.ArrayLike
    ) -> npt.NDArray[np.bool_]:
        """valid_transition for each pair of rows of two (n, 2) arrays, without the lock."""

class NativeSpace:
    """A configuration space the planners work in: states' shape and validity, both native or
    answered by a Python ``Space``."""

    @property
    def dimension(self) -> int:
        """The number of coordinates of a state."""
    @property
    def bounds(self) -> list[tuple[float, float]]:
        """Every coordinate's (low, high)."""
    @property
    def checks(self) -> int:
        """How many single checks (states plus motions) the space has answered."""
    def distance(self, a: npt.ArrayLike, b: npt.ArrayLike) -> float:
        """The metric between two states."""
    def valid_states(self, states: npt.ArrayLike) -> npt.NDArray[np.bool_]:
        """Whether each row of ``states`` is a valid state."""
    def valid_motions(self, starts: npt.ArrayLike, ends: npt.ArrayLike) -> npt.NDArray[np.bool_]:
        """Whether each motion from a row of ``starts`` to the same row of ``ends`` is valid."""
    def nearest_nodes(
        self, roadmap: Roadmap, state: npt.ArrayLike, k: int
    ) -> npt.NDArray[np.int64]:
        """Node ids of the ``k`` nearest roadmap states; ties by ascending node id."""

def point_space(
    polygons: PolygonSpace, x_bounds: tuple[float, float], y_bounds: tuple[float, float]
) -> NativeSpace:
    """The point robot of a polygon world: closed obstacles, exact segment tests."""

def python_space(
    space: object,
    low: Sequence[float],
    high: Sequence[float],
    *,
    own_distance: bool = False,
    own_interpolate: bool = False,
) -> NativeSpace:
    """A ``tessaroid.Space`` written in Python, asked in whole batches."""

def planner_names() -> list[str]:
    """The names of the planners ``solve`` knows."""

def solve(
    space: NativeSpace,
    start: npt.ArrayLike,
    goal: npt.ArrayLike,
    *,
    planner: str = "prm",
    roadmap: Roadmap | None = None,
    nodes: int | None = None,
    k: int = 15,
    seed: int = 0,
    simplify: bool = True,
    cost: Literal["length", "squared"] = "length",
    search: Literal["astar", "dijkstra"] = "astar",
    candidates: int = 30,
    batch_size: int = ...,
    keep_endpoints: bool = False,
    progress: Callable[[int], object] | None = None,
    time_limit: float | None = None,
    max_nodes: int | None = None,
    sampler: str = "uniform",
    corners: npt.ArrayLike | None = None,
    workers: int = 1,
    corner_deviation: float | None = None,
    connect: Literal["every", "component"] = "every",
    first_round: int = 1000,
    search_first: bool = False,
    slide_steps: int = 12,
    slide_refinements: int = 3,
    shortcut_tries: int = 1,
    min_gain: float = 0.003,
    partial_shortcuts: bool = False,
    corner_passes: int = 0,
    routes: int = 1,
    uniform_first_round: bool = False,
    stop_on_join: bool = True,
) -> dict[str, Any]:
    """Plan in ``space`` natively, without the interpreter lock; see the module's docs."""

def query_path(
    space: NativeSpace,
    roadmap: Roadmap,
    start: npt.ArrayLike,
    goal: npt.ArrayLike,
    *,
    candidates: int = 30,
    search: Literal["astar", "dijkstra"] = "astar",
    cost: Literal["length", "squared"] = "length",
    connect: Literal["every", "component"] = "every",
) -> dict[str, Any]:
    """Search ``roadmap`` from ``start`` to ``goal`` through a temporary overlay."""

def shorten(
    space: NativeSpace,
    path: npt.ArrayLike,
    *,
    seed: int = 0,
    time_limit: float | None = None,
    corner_passes: int = 0,
) -> npt.NDArray[np.float64]:
    """``path`` shortened: never more waypoints, never longer, every new motion checked; after
    ``time_limit`` seconds it stops with what it has (one skipping pass always runs); then
    ``corner_passes`` passes cut its turns with the waypoints it removed."""

def ring_edge_fault(ring: npt.ArrayLike) -> tuple[int, int] | None:
    """Two non-neighbouring edges of the ring that meet, by a sweep line; see the module."""

def raster_point_space(raster: Raster) -> NativeSpace:
    """The point robot of a raster, for the planners; the raster is kept alive by the result."""

FloatArray = npt.NDArray[np.float64]
BoolArray = npt.NDArray[np.bool_]

class Workspace:
    """A map robots move in: the questions every body asks of it."""

    def point_free(self, point: npt.ArrayLike) -> bool:
        """Whether the point touches no obstacle."""
    def capsule_free(self, a: npt.ArrayLike, b: npt.ArrayLike, radius: float) -> bool:
        """Whether every point within ``radius`` of the segment from ``a`` to ``b`` is free."""
    def interior_free(self, ring: npt.ArrayLike) -> bool:
        """Whether no obstacle lies inside a ring whose edges are free."""
    def clearance(self, point: npt.ArrayLike, cap: float) -> float:
        """A lower bound on the distance to the nearest obstacle, at most ``cap``."""
    @property
    def low(self) -> FloatArray:
        """The sampling rectangle's low corner."""
    @property
    def high(self) -> FloatArray:
        """The sampling rectangle's high corner."""

class PolygonWorkspace(Workspace):
    """A workspace of polygons; obstacles are closed."""

    def __init__(
        self, polygons: Sequence[Polygon], low: npt.ArrayLike, high: npt.ArrayLike
    ) -> None:
        """Create a workspace of ``polygons`` sampled between ``low`` and ``high``."""

# Typing-only: the methods every native robot checker has.
class _Checker:
    def valid_states(self, states: npt.ArrayLike) -> BoolArray:
        """Whether each configuration (one per row) touches no obstacle."""
    def valid_motions(self, starts: npt.ArrayLike, ends: npt.ArrayLike) -> BoolArray:
        """Whether each motion from a row of ``starts`` to that row of ``ends`` is free."""
    @property
    def checks(self) -> int:
        """How many states and motions have been checked so far."""

class DiscChecker(_Checker):
    """Validity of a disc translating among obstacles; motions are exact swept capsules."""

    def __init__(self, workspace: Workspace, radius: float) -> None:
        """Check a disc of ``radius`` in ``workspace``."""
    @property
    def radius(self) -> float:
        """The disc's radius."""

class RigidBodyChecker(_Checker):
    """Validity of a polygonal body at poses (x, y, theta)."""

    def __init__(self, workspace: Workspace, footprint: npt.ArrayLike) -> None:
        """Check a body of ``footprint`` in ``workspace``."""
    @property
    def radius(self) -> float:
        """The farthest footprint vertex from the body's origin."""
    def placed(self, pose: npt.ArrayLike) -> FloatArray:
        """The footprint's vertices at a pose."""

class PlanarArmChecker(_Checker):
    """Validity of a planar arm of revolute joints at joint angles."""

    def __init__(
        self,
        workspace: Workspace,
        base: npt.ArrayLike,
        lengths: Sequence[float],
        *,
        width: float = 0.0,
        limits: Sequence[tuple[float, float] | None] | None = None,
    ) -> None:
        """Check an arm in ``workspace``."""
    def joints(self, angles: npt.ArrayLike) -> FloatArray:
        """The base and the end of each link."""

# Typing-only: the methods every native configuration space here has.
class _Space:
    @property
    def dimension(self) -> int:
        """Coordinates per state."""
    def distance(self, a: npt.ArrayLike, b: npt.ArrayLike) -> FloatArray:
        """The metric between rows of ``a`` and ``b``."""
    def interpolate(self, a: npt.ArrayLike, b: npt.ArrayLike, t: float) -> FloatArray:
        """The states a fraction ``t`` of the way from rows of ``a`` to rows of ``b``."""
    def embed(self, states: npt.ArrayLike) -> FloatArray:
        """The Euclidean points that stand for the states."""
    def sample(self, n: int, *, seed: int) -> FloatArray:
        """``n`` uniform draws, one per row."""

class SE2Space(_Space):
    """Poses (x, y, theta) under the chord metric."""

    def __init__(self, low: npt.ArrayLike, high: npt.ArrayLike, weight: float) -> None:
        """Poses within ``low``..``high``, theta weighted by ``weight``."""
    @property
    def weight(self) -> float:
        """The weight of the angle."""

class JointSpace(_Space):
    """Joint angles under the chord metric."""

    def __init__(
        self, limits: Sequence[tuple[float, float] | None], weights: Sequence[float]
    ) -> None:
        """Joints with ``limits`` (None: wrapping) and metric ``weights``."""
    @property
    def weights(self) -> list[float]:
        """Each joint's weight."""

def planar_arm_weights(lengths: Sequence[float]) -> list[float]:
    """The arm's length beyond each joint."""

def disc_space(workspace: Workspace, radius: float) -> NativeSpace:
    """The configuration space of a disc in ``workspace``, for the planners."""

def rigid_body_space(workspace: Workspace, footprint: npt.ArrayLike) -> NativeSpace:
    """The configuration space of a polygonal body in ``workspace``, for the planners."""

def planar_arm_space(
    workspace: Workspace,
    base: npt.ArrayLike,
    lengths: Sequence[float],
    *,
    width: float = 0.0,
    limits: Sequence[tuple[float, float] | None] | None = None,
) -> NativeSpace:
    """The configuration space of a planar arm in ``workspace``, for the planners."""
