"""Planning from any start to any goal in a world: build or reuse a roadmap, connect, search,
shorten."""

from __future__ import annotations

import secrets
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Literal

import numpy as np
import numpy.typing as npt

from tessaroid._core import MissingStateRoadmapException, Roadmap, dijkstra
from tessaroid._planning import RasterSpace, WorldSpace
from tessaroid.shorten import path_length, shorten_path
from tessaroid.spaces import build_roadmap
from tessaroid.world import World, WorldError

FloatArray = npt.NDArray[np.float64]
Cost = Literal["length", "squared"]

#: Roadmap nodes built when no roadmap is given.
DEFAULT_NODES = 2000
#: Nearest roadmap states each new sample is offered as neighbours. A sample inside a narrow
#: passage sees only the few states lined up with it, and with 10 offers the passage of the
#: bundled narrow-passage world is crossed in about 91 runs out of 100; 15 raise that to about
#: 97 for some 50% more build time (20 reach about 99, at twice the time of 10).
DEFAULT_K = 15
#: Nearest roadmap states a start or goal is offered; more than ``k``, because a start in a
#: tight spot may see none of its closest states and the connection is made only once per query.
CONNECT_CANDIDATES = 30
#: Samples drawn from the space at a time while building.
BATCH_SIZE = 100


@dataclass(frozen=True)
class Plan:
    """The outcome of :func:`plan`.

    Attributes:
        path: the path, one (x, y) state per row, start first and goal last; shape (0, 2) when
            no path was found.
        found: whether a path was found. "No path" is a result, not an error.
        cost: the sum of the transition costs along ``path`` (``inf`` when not found).
        length: the Euclidean length of ``path`` (``inf`` when not found).
        roadmap: the roadmap searched, which now also holds the start and the goal.
        roadmap_path: the path as found in the roadmap, before shortening.
        seed: the seed of the build; passing it again repeats the run exactly. None when a
            given roadmap was reused.
        build_time: seconds spent building the roadmap (0 when one was reused).
        query_time: seconds spent connecting the start and goal and searching.
        simplify_time: seconds spent shortening the path.
    """

    path: FloatArray
    found: bool
    cost: float
    length: float
    roadmap: Roadmap
    roadmap_path: FloatArray
    seed: int | None
    build_time: float
    query_time: float
    simplify_time: float
    start: FloatArray = field(repr=False)
    goal: FloatArray = field(repr=False)

    @property
    def waypoints(self) -> int:
        """The number of states on the path."""
        return int(self.path.shape[0])


def world_space(
    world: World, *, seed: int | None = None, cost: Cost = "length"
) -> WorldSpace | RasterSpace:
    """The search space of ``world``: its polygons, sampled within its bounds; or, for a grid
    world, its grid itself (points and segments checked cell by cell, closed cells).

    Args:
        world: the world.
        seed: seeds the space's random engine; a fresh random seed when None.
        cost: "length" prices a transition by its Euclidean length, "squared" by its square.
    """
    if world.grid is not None:
        return RasterSpace(
            world.grid.raster, seed=new_seed() if seed is None else _checked_seed(seed), cost=cost
        )
    (x_low, x_high), (y_low, y_high) = world.bounds
    return WorldSpace(
        world.polygons(),
        (x_low, x_high),
        (y_low, y_high),
        seed=new_seed() if seed is None else _checked_seed(seed),
        cost=cost,
    )


def new_seed() -> int:
    """A fresh random seed, for runs that should differ but may need repeating."""
    return secrets.randbits(64)


def plan(
    world: World,
    start: npt.ArrayLike | None = None,
    goal: npt.ArrayLike | None = None,
    *,
    nodes: int = DEFAULT_NODES,
    k: int = DEFAULT_K,
    seed: int | None = None,
    roadmap: Roadmap | None = None,
    simplify: bool = True,
    cost: Cost = "length",
    progress: Callable[[int], object] | None = None,
) -> Plan:
    """Plan a path through ``world`` from ``start`` to ``goal``.

    Builds a roadmap of ``nodes`` nodes (or reuses ``roadmap``), connects the start and the goal
    to their nearest roadmap states through valid transitions, finds the least-cost path with
    ``dijkstra`` and, with ``simplify``, shortens it with valid shortcuts.

    The start and the goal are added to the roadmap as nodes and stay in it, so a reused
    roadmap grows by at most two nodes per query, and later queries may pass through them.

    Args:
        world: the world to plan in.
        start: the start point; the world's own start when None.
        goal: the goal point; the world's own goal when None.
        nodes: the number of roadmap nodes to build.
        k: the number of nearest roadmap states each new sample is offered.
        seed: with the same seed, the same roadmap and the same path, bit for bit; a fresh seed
            (reported in the result) when None.
        roadmap: a roadmap of this world to reuse instead of building one.
        simplify: whether to shorten the path found.
        cost: "length" (the default) prices transitions by Euclidean length, so the path found is
            short; "squared" prices them by squared length, as ``PolygonSpace`` does.
        progress: called now and then during the build with the number of nodes built.

    Raises:
        WorldError: the start or goal is missing, occupied or outside the bounds.
        ValueError: ``nodes`` or ``k`` is below 1, or ``roadmap`` is not planar.
    """
    start_point = _endpoint(world, start, world.start, "start")
    goal_point = _endpoint(world, goal, world.goal, "goal")
    if nodes < 1:
        raise ValueError(f"plan: nodes must be at least 1, not {nodes}")
    if k < 1:
        raise ValueError(f"plan: k must be at least 1, not {k}")
    if roadmap is not None and roadmap.n_states > 0 and roadmap.state_size != 2:
        raise ValueError(
            f"plan: the roadmap holds states of length {roadmap.state_size}, not planar points"
        )

    used_seed = (
        None if roadmap is not None else (new_seed() if seed is None else _checked_seed(seed))
    )
    space = world_space(world, seed=used_seed if used_seed is not None else 0, cost=cost)

    began = built = time.perf_counter()
    if roadmap is None:
        roadmap = build_roadmap(space, nodes, k, batch_size=BATCH_SIZE, progress=progress)
        built = time.perf_counter()

    connect(roadmap, space, start_point)
    connect(roadmap, space, goal_point, also=start_point)
    found_path = dijkstra(roadmap, start_point, goal_point)
    if found_path.shape[0] == 0:
        found_path = np.empty((0, 2))
    queried = time.perf_counter()

    path = found_path
    if simplify and path.shape[0] > 2:
        rng = np.random.default_rng(used_seed if used_seed is not None else 0)
        path = shorten_path(path, space.valid_transition, rng)
    shortened = time.perf_counter()

    found = path.shape[0] > 0
    return Plan(
        path=path,
        found=found,
        cost=_path_cost(path, space) if found else float("inf"),
        length=path_length(path) if found else float("inf"),
        roadmap=roadmap,
        roadmap_path=found_path,
        seed=used_seed,
        build_time=built - began,
        query_time=queried - built,
        simplify_time=shortened - queried,
        start=start_point,
        goal=goal_point,
    )


def connect(
    roadmap: Roadmap,
    space: WorldSpace | RasterSpace,
    point: FloatArray,
    *,
    candidates: int = CONNECT_CANDIDATES,
    also: FloatArray | None = None,
) -> int:
    """Add ``point`` to ``roadmap``, joined to its nearest states through valid transitions.

    Args:
        roadmap: the roadmap to add to.
        space: judges and prices the transitions.
        point: the state to add; nothing is added when the roadmap holds it already.
        candidates: how many nearest roadmap states to offer.
        also: one more state to offer (for instance the start, when adding the goal), so that a
            straight path is found whenever there is one.

    Returns:
        The number of edges made.
    """
    try:
        roadmap.node_at(point)
        return 0
    except MissingStateRoadmapException:
        pass
    offered = (
        roadmap.k_states_nearest(point, candidates) if roadmap.n_states > 0 else np.empty((0, 2))
    )
    if (
        also is not None
        and not np.array_equal(also, point)
        and not any(np.array_equal(also, state) for state in offered)
    ):
        offered = np.vstack([offered, also[np.newaxis, :]])
    neighbors = [state for state in offered if space.valid_transition(point, state)]
    costs = [space.transition_cost(point, state) for state in neighbors]
    roadmap.add_node(point, np.array(neighbors).reshape(len(neighbors), 2), np.array(costs))
    return len(neighbors)


def _endpoint(
    world: World, given: npt.ArrayLike | None, default: FloatArray | None, role: str
) -> FloatArray:
    point = given if given is not None else default
    if point is None:
        raise WorldError(f"no {role} given, and the world has none")
    return world.check_point(point, role)


def _checked_seed(seed: int) -> int:
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)):
        raise TypeError(f"seed must be an integer, not {type(seed).__name__}")
    if not 0 <= int(seed) < 2**64:
        raise ValueError(f"seed must be between 0 and 2**64 - 1, not {seed}")
    return int(seed)


def _path_cost(path: FloatArray, space: WorldSpace | RasterSpace) -> float:
    return float(sum(space.transition_cost(a, b) for a, b in zip(path[:-1], path[1:])))
