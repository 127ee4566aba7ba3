"""Planning from any start to any goal, in a world, for a robot or in a space of your own: build
or reuse a roadmap, connect, search, shorten; natively, on the configuration-space seam."""

from __future__ import annotations

import copy
import math
import secrets
import threading
import time
from collections import OrderedDict
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning
from tessaroid import _checks, _pictures
from tessaroid._core import MissingStateRoadmapException, Roadmap, SearchSpace, dijkstra
from tessaroid._planning import RasterSpace, WorldSpace
from tessaroid.fingerprint import Stamp, check_roadmap, fingerprint, remember, world_label
from tessaroid.grids import Grid
from tessaroid.robot_protocol import Robot
from tessaroid.robots import Disc, PlanarArm, RigidBody, RobotBase
from tessaroid.shorten import path_length, shorten_path
from tessaroid.spaces import CheckedSpace, build_roadmap, is_python_space
from tessaroid.user_space import Space
from tessaroid.world import World, WorldError

FloatArray = npt.NDArray[np.float64]
Cost = Literal["length", "squared"]
Search = Literal["astar", "dijkstra"]
Connect = Literal["every", "component"]
PlannerName = Literal["prm", "lazy-prm", "prm*"]
SamplerName = Literal["uniform", "bridge", "gaussian", "corners"]

#: Roadmap nodes built by ``build_roadmap`` and for a ``SearchSpace`` when no size is given.
DEFAULT_NODES = 2000
#: Nodes of the first round when :func:`plan` grows its roadmap in rounds; each later round
#: doubles the roadmap, until a path is found or the budget is spent.
FIRST_ROUND_NODES = 1000
#: The node budget of :func:`plan` when neither ``max_nodes`` nor ``time_limit`` is given:
#: far above what any bundled world needs (a few thousand), low enough that a query without a
#: path ends within a minute or so.
DEFAULT_MAX_NODES = 1_000_000
#: Nearest roadmap states each new sample is offered as neighbours. A sample inside a narrow
#: passage sees only the few states lined up with it, and with 10 offers the passage of the
#: bundled narrow-passage world is crossed in about 91 runs out of 100; 15 raise that to about
#: 97 for some 50% more build time (20 reach about 99, at twice the time of 10).
DEFAULT_K = 15
#: Nearest roadmap states a start or goal is offered; more than ``k``, because a start in a
#: tight spot may see none of its closest states and the connection is made only once per query.
CONNECT_CANDIDATES = 30
#: Where a robot's roadmap nodes are drawn unless :func:`plan` is told otherwise (an arm's
#: excepted, see ARM_SAMPLER): free configurations next to blocked ones. A body's narrow
#: passages are narrow in its heading as well as its position, and a bridge's two blocked ends
#: rarely straddle a passage in every coordinate at once; next to obstacles is where every
#: passage is.
ROBOT_SAMPLER: SamplerName = "gaussian"
#: Where a :class:`PlanarArm`'s nodes are drawn by default: its reachable room is wide open
#: around a few obstacles, and draws next to them cost three times the checks for nothing.
ARM_SAMPLER: SamplerName = "uniform"
#: Nearest states a robot's new node is offered. Joined once per component, a node in open
#: space asks one motion whatever k is, while a node in a narrow passage sees more of the few
#: states lined up with it: in the bundled narrow-passage world the 4 x 1 box's slowest runs in
#: twenty take about two thirds of the time they take with 15.
ROBOT_K = 30
#: Nodes of a robot's first round: a body's checks cost far more than a point's, and easy
#: queries are answered by a small roadmap. The endpoints join it once per component too, so a
#: search costs a few motion checks and small rounds pay: with 10, the 4 x 1 box out of bugtrap
#: and the 7-link arm across arm-reach find their first path in about half the time 25 take.
ROBOT_FIRST_ROUND_NODES = 10
#: Nodes of a :class:`PlanarArm`'s first round: its few nodes spread over every joint's whole
#: turn already see the routes round arm-reach's obstacles, and each costs long motion checks.
#: Over twenty seeds the 3-, 5- and 7-link arms' medians to a first path drop by about a
#: quarter from 10 nodes (0.25, 0.37 and 0.54 ms to 0.19, 0.33 and 0.39 ms); their shortened
#: paths stay as short (167, 171 and 167).
ARM_FIRST_ROUND_NODES = 6
#: Nodes of a :class:`Disc`'s first round: a disc's motions are checked by one exact sweep, so a
#: node costs little more than a point's, and ten nodes seldom join anything in a world of
#: walls. Over twenty seeds, three times each, the disc of radius 2's median to a first path
#: through the maze drops from 0.61 to 0.47 ms (radius 1: 0.41 to 0.37 ms; through
#: narrow-passage, radius 0.5: 1.17 to 1.08 ms); out of bugtrap and across open-field, where ten
#: nodes do, it rises from 0.04 to 0.07 ms and from 0.07 to 0.09 ms.
DISC_FIRST_ROUND_NODES = 20
#: Roadmaps grown for a robot's query answered on a small roadmap (see _ROBOT_GROWTH): the
#: first, a second shortened in full, and on a first roadmap of at most 40 nodes eight more,
#: ranked by one skipping pass and cut turns, the best of which is shortened in full. Over
#: twenty seeds, with first rounds of 10 nodes, four ranked routes took the 3-link arm's median
#: across arm-reach from 177 to 166 (the 5- and 7-link arms' from 170 and 173 to 167 and 170)
#: for 1 to 3 ms more shortening; eight, once turns were cut, took the three arms' medians from
#: 166.0, 170.6 and 164.7 to 162.8, 166.2 and 162.3 for about a fifth more shortening (out of
#: bugtrap the box's from 110.8 to 110.6). A maze's first roadmap is too large for ranked routes.
ROBOT_ROUTES = 10
#: How a robot's roadmap grows: each new node joined once to each component it reaches (the
#: nearest such neighbour), so a node in open space costs one motion check instead of k; and
#: one search before the first round, which answers a query whose straight motion is free.
#: Shortening makes up for the roadmap's longer paths; it slides waypoints to within 1/32 of the
#: way to obstacles, with no refining halvings, not 1/2048 and three halvings more as for a
#: point: motions that graze obstacles cost the certified
#: checks of bodies and arms many pieces, for paths only a percent or two shorter (a disc's
#: exact sweep costs the same at any clearance, so a disc slides as a point does). It tries
#: two random shortcuts per segment each round, and stops after a round that gains less than a
#: hundredth of a percent (a point tries one and stops below 0.3%: on long maze paths its
#: rounds are many checks, where a robot's paths are short). It also straightens one
#: coordinate at a time over stretches of the path (a joint folded out of the way while
#: another swings), and once a path is found on a roadmap of at most 1000 nodes
#: more roadmaps are grown from other seeds (at most twice the nodes each; ROBOT_ROUTES) and
#: the shortest of the shortened paths kept (a harder query would pay its whole search again):
#: shortening cannot move a path to another route round the obstacles, and the first route
#: found may be the longer. Over twenty seeds a second route took the 7-link arm's median across
#: arm-reach from 198 to 173, for about twice the shortening time, none of it before the first
#: path. The first
#: round draws uniformly whatever the sampler (the gaussian sampler of bodies spends several
#: checks per node it keeps, which a query the first round answers does not need): the 4 x 1
#: box's median out of bugtrap drops from about 0.24 ms to 0.13 ms, the narrow passage's and
#: the maze's stay as they were. After the rounds, two passes cut each turn into two with the
#: waypoints shortening removed: a body rounds an obstacle's corner on an arc, which one
#: waypoint follows only by two tangents. Over twenty seeds this took the disc's median through
#: the maze from 321.3 to 311.6 and the box's out of bugtrap from 113.5 to 110.8, for about
#: 0.3 ms more shortening. Joining once per component, a round also ends as soon as the nodes
#: the start and the goal were joined to after the last round are connected, in batches of a
#: quarter of the roadmap, instead of doubling the roadmap regardless: the disc's median
#: through the maze fell from about 0.70 ms to 0.58 ms, the box's through narrow-passage from
#: about 236 ms to 152 ms.
_ROBOT_GROWTH: dict[str, Any] = {
    "connect": "component",
    "first_round": ROBOT_FIRST_ROUND_NODES,
    "search_first": True,
    "slide_steps": 6,
    "slide_refinements": 0,
    "shortcut_tries": 2,
    "min_gain": 1e-4,
    "partial_shortcuts": True,
    "corner_passes": 2,
    "routes": ROBOT_ROUTES,
    "uniform_first_round": True,
}
#: Samples drawn from the space at a time while building.
BATCH_SIZE = _checks.DEFAULT_BATCH_SIZE


@dataclass(frozen=True, repr=False)
class Plan:
    """The outcome of :func:`plan`.

    Attributes:
        path: the path, one configuration per row ((x, y) for a point), start first and goal
            last; no rows when no path was found.
        found: whether a path was found. "No path" is a result, not an error.
        cost: the sum of the edge costs along ``path`` (``inf`` when not found).
        length: the length of ``path`` under the space's metric (``inf`` when not found).
        roadmap: the roadmap searched; unchanged, unless ``keep_endpoints`` added the start and
            the goal.
        roadmap_path: the path as found in the roadmap, before shortening.
        seed: the seed of the build; passing it again repeats the run exactly. None when a
            given roadmap was reused.
        build_time: seconds spent building the roadmap (0 when one was reused).
        query_time: seconds spent connecting the start and goal and searching.
        simplify_time: seconds spent shortening the path.
        nodes_expanded: nodes the search expanded.
        nodes: the roadmap nodes it took (the roadmap's size when the work ended, before any
            endpoint was kept).
        workers: the threads that answered the checks.
        status: "found"; "budget_spent" when no path was found within the nodes or time given
            (more might find one); "no_free_room" when sampling stopped finding valid states;
            "unreachable" when the world proved, before building anything, that no path joins
            the start and the goal (a point or a disc in a grid world: they lie in different
            connected parts of the room the robot has; nothing is built).
        world: the world planned in, if any (notebooks draw it with the plan).
        connect_time: the part of ``query_time`` spent joining the start and goal to the
            roadmap (0 for a ``SearchSpace``, whose connection is counted in ``query_time``).
        robot: the robot planned for; None for a point or a space.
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
    nodes_expanded: int = 0
    status: str = "found"
    nodes: int = 0
    workers: int = 1
    world: World | None = field(default=None, repr=False, compare=False)
    connect_time: float = 0.0
    robot: Robot | None = field(default=None, repr=False, compare=False)

    @property
    def waypoints(self) -> int:
        """The number of states on the path."""
        return int(self.path.shape[0])

    @property
    def planar_length(self) -> float | None:
        """How far the robot's reference point travels in the plane along the path: for a
        point or a disc, its centre; for a rigid body, the origin of its footprint (which moves
        in straight lines while the body turns). ``inf`` when no path was found; None for robots
        whose coordinates are not a position (an arm's are joint angles) and for spaces."""
        if self.world is None or not (
            self.robot is None or isinstance(self.robot, (Disc, RigidBody))
        ):
            return None
        if not self.found:
            return float("inf")
        steps = np.diff(self.path[:, :2], axis=0)
        return float(np.hypot(steps[:, 0], steps[:, 1]).sum())

    def __repr__(self) -> str:
        return _plan_repr(self)

    def _repr_png_(self) -> bytes | None:
        """The world, roadmap and path drawn for notebooks (None without matplotlib)."""
        if self.world is None or self.path.shape[1:] != (2,):
            return None
        return _pictures.png(self.world, self)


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
            world.grid.raster,
            seed=new_seed() if seed is None else _checks.seed(seed, "world_space"),
            cost=cost,
        )
    (x_low, x_high), (y_low, y_high) = world.bounds
    return WorldSpace(
        world.polygons(),
        (x_low, x_high),
        (y_low, y_high),
        seed=new_seed() if seed is None else _checks.seed(seed, "world_space"),
        cost=cost,
    )


def new_seed() -> int:
    """A fresh random seed, for runs that should differ but may need repeating."""
    return secrets.randbits(64)


def plan(
    world_or_space: World | Space | SearchSpace,
    start: npt.ArrayLike | None = None,
    goal: npt.ArrayLike | None = None,
    *,
    robot: Robot | None = None,
    planner: PlannerName = "prm",
    sampler: SamplerName | None = None,
    nodes: int | None = None,
    max_nodes: int | None = None,
    time_limit: float | None = None,
    workers: int = 1,
    k: int | None = None,
    seed: int | None = None,
    roadmap: Roadmap | None = None,
    simplify: bool = True,
    cost: Cost = "length",
    progress: Callable[[int], object] | None = None,
    keep_endpoints: bool = False,
    search: Search = "astar",
    connect: Connect | None = None,
) -> Plan:
    """Plan a path from ``start`` to ``goal``: in a world, for a robot, or in a space of your own.

    Grows a roadmap in rounds (``FIRST_ROUND_NODES`` nodes, then doubling) and after each round
    connects the start and the goal to their nearest roadmap states through valid motions and
    searches; the first path found ends the work. A robot first tries the straight motion,
    starts from ``ROBOT_FIRST_ROUND_NODES`` nodes (an arm from ``ARM_FIRST_ROUND_NODES``, a disc
    from ``DISC_FIRST_ROUND_NODES``) and
    joins each new node to one neighbour per connected component it reaches
    (``connect="component"``), as its checks cost far more than a point's; with ``simplify``, a
    robot's path found on at most 1000 nodes is then the shortest of a few, the others from
    roadmaps of other seeds (``ROBOT_ROUTES``; their time counted in ``simplify_time``;
    ``roadmap`` and ``roadmap_path`` are the first's).
    Without a path the work ends when the roadmap holds ``max_nodes`` nodes or ``time_limit``
    has passed, and the result says so (``status="budget_spent"``), apart from a space where
    sampling finds no room at all (``"no_free_room"``). In a grid world, a point or a disc whose
    start and goal lie in different connected parts of its free room gets
    ``status="unreachable"`` at once, with nothing built: a proof that no path exists, not a
    spent budget (bodies, arms, polygon worlds and spaces never prove it). With ``nodes``,
    builds that many in one round instead; with ``roadmap``, searches it as it is. The search
    finds the least-cost path (A* with the metric as heuristic, or Dijkstra) and, with
    ``simplify``, shortens it: never more waypoints, never longer, every new motion checked. All
    of it runs natively, without the interpreter lock.

    The roadmap is left as it was: the start and the goal join the search as temporary nodes,
    unless ``keep_endpoints`` adds them for good (only when a path is found).

    Args:
        world_or_space: a :class:`World` (planned in by a point, or by ``robot``), a
            :class:`tessaroid.Space` subclass instance, or a ``SearchSpace`` (planned in as
            before, through its per-call methods; needs ``start`` and ``goal``).
        start: the start; when None, the world's own (see :meth:`World.endpoints_for`: its
            start point for a point or a disc, that point at heading 0 for a rigid body, its
            robot's start configuration for its own robot).
        goal: the goal; likewise.
        robot: None for a point robot, or a robot (see :mod:`tessaroid.robot_protocol`);
            start and goal are then its configurations.
        planner: "prm" (checks every edge as it is made), "lazy-prm" (checks only the edges of
            the paths it finds, a small share: for expensive checks; where paths keep running
            into walls, as in a maze, it checks edges as its search reaches them instead) or
            "prm*" (k grows as e (1 + 1/d) log n, so paths improve as the roadmap grows).
        sampler: where nodes are drawn: "uniform", or for narrow passages "bridge" (midpoints
            of short motions between two blocked states), "gaussian" (free states next to
            blocked ones) or "corners" (around obstacle corners; a point in a World only; in a
            grid world the cells a path turns in and every other cell along the walls). None
            (the default) is ``ROBOT_SAMPLER`` for a robot, ``ARM_SAMPLER`` for an arm,
            "corners" for a point in a grid world, whose corridors a path must turn through
            corner after corner, and "uniform" otherwise.
        nodes: build exactly this many nodes in one round, then search once.
        max_nodes: the node budget of the rounds; ``DEFAULT_MAX_NODES`` when neither it nor
            ``time_limit`` is given, no node limit when only ``time_limit`` is.
        time_limit: seconds after which the building stops; the search runs on what was built,
            and shortening stops with what it has (one pass that joins each waypoint to the
            farthest one it reaches ahead always runs).
        workers: threads that answer validity checks and share the nearest-neighbour
            searches, at most ``MAX_WORKERS`` (256); with more than one, a couple of thousand
            samples are connected at a time. Sampling stays on one seeded engine and every
            answer lands in its own slot, so the roadmap and path are identical for any number.
            A Python space is always asked from one thread: its checks hold the interpreter
            lock.
        k: the number of nearest roadmap states each new sample is offered; None (the default)
            is ``ROBOT_K`` for a robot and ``DEFAULT_K`` otherwise.
        seed: with the same seed, the same roadmap and the same path, bit for bit; a fresh seed
            (reported in the result) when None.
        roadmap: a roadmap of this space to reuse instead of building one. In a world, roadmaps
            built, loaded or unpickled by the package carry the fingerprint of their world and
            robot (:mod:`tessaroid.fingerprint`), and one of another is refused. A bare roadmap
            (made by hand or by ``build_prm``) is first checked state by state and edge by edge
            (see :func:`tessaroid.fingerprint.check_roadmap`).
        simplify: whether to shorten the path found: shortcuts, waypoints slid towards
            obstacles, and, for a robot, turns cut into two with waypoints the shortening
            removed (a body's shortest way round a corner is an arc); never more waypoints
            than the roadmap's path, every motion checked.
        cost: "length" (the default) prices edges by the metric, so the path found is short;
            "squared" by its square (searched with Dijkstra).
        progress: called now and then during the build with the number of nodes built.
        keep_endpoints: add the start and goal to the roadmap for good when a path is found.
        search: "astar" (the default) or "dijkstra"; both find paths of the same cost.
        connect: which of its k nearest a new node is joined to: "every" one it reaches (many
            cycles, short roadmap paths), or one per connected component, the nearest it
            reaches ("component": about one motion check per node in open space, for expensive
            checks; the same components). The start and goal join the roadmap by the same
            rule. None (the default) is "component" for a robot, with
            the straight motion tried first, and "every" otherwise.

    Raises:
        WorldError: a point robot's start or goal is missing, occupied (obstacles are closed:
            a point on an obstacle's edge or corner is occupied) or outside the bounds.
        ValueError: ``nodes``, ``max_nodes``, ``workers`` or ``k`` below 1 (or ``workers``
            above 256), an unknown planner or sampler, "corners" outside a world, a negative
            or non-finite time limit, a roadmap of another
            state length, or a start or goal of the wrong length or not valid for the robot or
            space.
        TypeError: ``world_or_space`` or ``robot`` is of no known kind; ``nodes``, ``k``,
            ``max_nodes`` or ``seed`` is not an integer (bools are refused).
        RoadmapMismatchError: ``roadmap`` was built for another world or robot, or is bare and
            fails the checks against this one (a ValueError).

    Every argument is checked, and a given roadmap checked against the world, before anything
    is built or added to a roadmap: a refused call changes nothing.
    """
    nodes = None if nodes is None else _checks.count(nodes, "nodes", "plan")
    max_nodes = None if max_nodes is None else _checks.count(max_nodes, "max_nodes", "plan")
    k = _checks.count(
        k if k is not None else (ROBOT_K if robot is not None else DEFAULT_K), "k", "plan"
    )
    checked_seed = None if seed is None else _checks.seed(seed, "plan")
    workers = _checks.count(workers, "workers", "plan", high=_checks.MAX_WORKERS)
    if planner not in _planning.planner_names():
        known = ", ".join(_planning.planner_names())
        raise ValueError(f"plan: no planner called {planner!r}; known: {known}")
    if sampler is None:
        sampler = _default_sampler(world_or_space, robot)
    if connect not in (None, "every", "component"):
        raise ValueError(f"plan: connect must be 'every' or 'component', not {connect!r}")
    growth: dict[str, Any] = dict(_ROBOT_GROWTH) if robot is not None else {}
    if _is_arm(robot):
        growth["first_round"] = ARM_FIRST_ROUND_NODES
    if _sweeps_exactly(robot):
        # grazing costs a disc nothing: slide as a point does
        del growth["slide_steps"], growth["slide_refinements"]
        growth["first_round"] = DISC_FIRST_ROUND_NODES
    if connect is not None:
        growth["connect"] = connect
    if sampler not in SAMPLERS:
        raise ValueError(f"plan: no sampler called {sampler!r}; known: {', '.join(SAMPLERS)}")
    if time_limit is not None and not (time_limit >= 0 and math.isfinite(time_limit)):
        raise ValueError(
            f"plan: time_limit must be a finite number of seconds, 0 or more, not {time_limit}"
        )
    if max_nodes is None and time_limit is None:
        max_nodes = DEFAULT_MAX_NODES
    if isinstance(world_or_space, SearchSpace):
        if robot is not None:
            raise TypeError("plan: a robot plans in a World, not in a SearchSpace")
        # A SearchSpace samples, checks and prices on its own, one call at a time: the choices
        # that need the native seam are refused rather than quietly ignored.
        unsupported = {
            "planner": planner != "prm",
            "sampler": sampler != "uniform",
            "max_nodes": max_nodes not in (None, DEFAULT_MAX_NODES),
            "time_limit": time_limit is not None,
            "workers": workers != 1,
            "cost": cost != "length",
            "connect": connect not in (None, "every"),
        }
        named = [name for name, given in unsupported.items() if given]
        if named:
            raise ValueError(
                f"plan: a SearchSpace plans with prm on a fixed number of nodes; {named[0]} needs"
                " a tessaroid.Space, a World or a robot"
            )
        return _plan_search_space(
            world_or_space, start, goal, nodes=DEFAULT_NODES if nodes is None else nodes, k=k,
            seed=seed, roadmap=roadmap,
            simplify=simplify, progress=progress, keep_endpoints=keep_endpoints,
        )  # fmt: skip

    used_seed = (
        None if roadmap is not None else (new_seed() if checked_seed is None else checked_seed)
    )
    engine_seed = used_seed if used_seed is not None else 0
    native, start_point, goal_point = _native_problem(
        world_or_space, start, goal, robot, cost, engine_seed
    )
    if roadmap is not None and roadmap.n_states > 0 and roadmap.state_size != native.dimension:
        expected = (
            "planar points"
            if isinstance(world_or_space, World) and robot is None
            else f"the space's {native.dimension} coordinates"
        )
        raise ValueError(
            f"plan: the roadmap holds states of length {roadmap.state_size}, not {expected}"
        )
    stamp = _stamp(world_or_space, robot, cost)
    if roadmap is not None and stamp is not None:
        check_roadmap(roadmap, stamp, native, cost=cost, caller="plan")
    outcome = _planning.solve(
        native,
        start_point,
        goal_point,
        planner=planner,
        roadmap=roadmap,
        nodes=nodes,
        k=k,
        seed=engine_seed,
        simplify=simplify,
        cost=cost,
        search=search,
        candidates=CONNECT_CANDIDATES,
        batch_size=BATCH_SIZE,
        keep_endpoints=keep_endpoints,
        progress=progress,
        time_limit=time_limit,
        max_nodes=max_nodes,
        sampler=sampler,
        corners=_corners(world_or_space, robot, sampler),
        corner_deviation=_corner_deviation(world_or_space, sampler),
        workers=workers,
        **growth,
    )
    if stamp is not None:
        # Checked or built here: whatever the plan added (kept endpoints, growth) is ours too.
        remember(outcome["roadmap"], stamp)
    found = outcome["status"] == "found"
    path = np.asarray(outcome["path"], dtype=np.float64).reshape(-1, native.dimension)
    return Plan(
        path=path,
        found=found,
        cost=float(outcome["cost"]),
        length=float(outcome["length"]),
        roadmap=outcome["roadmap"],
        roadmap_path=np.asarray(outcome["roadmap_path"], dtype=np.float64).reshape(
            -1, native.dimension
        ),
        seed=used_seed,
        build_time=0.0 if roadmap is not None else float(outcome["build_time"]),
        query_time=float(outcome["query_time"]),
        connect_time=float(outcome["connect_time"]),
        simplify_time=float(outcome["simplify_time"]),
        start=start_point,
        goal=goal_point,
        nodes_expanded=int(outcome["nodes_expanded"]),
        status=outcome["status"],
        nodes=int(outcome["nodes"]),
        workers=int(outcome["workers"]),
        world=world_or_space if isinstance(world_or_space, World) else None,
        robot=robot if isinstance(world_or_space, World) else None,
    )


def _is_arm(robot: Robot | None) -> bool:
    return isinstance(robot, PlanarArm)


def _sweeps_exactly(robot: Robot | None) -> bool:
    """Whether the robot's motions are checked by one exact sweep, whatever their clearance."""
    return isinstance(robot, Disc)


def _default_sampler(world_or_space: object, robot: Robot | None) -> SamplerName:
    """The sampler of ``sampler=None``: corners for a point in a grid world, whose corridors a
    path turns through corner after corner; ROBOT_SAMPLER or ARM_SAMPLER for a robot; uniform
    otherwise."""
    if robot is None:
        in_grid = isinstance(world_or_space, World) and world_or_space.grid is not None
        return "corners" if in_grid else "uniform"
    return ARM_SAMPLER if isinstance(robot, PlanarArm) else ROBOT_SAMPLER


#: The samplers :func:`plan` knows.
SAMPLERS: tuple[str, ...] = ("uniform", "bridge", "gaussian", "corners")


def _corners(world_or_space: object, robot: Robot | None, sampler: str) -> FloatArray | None:
    """The obstacle corners the "corners" sampler draws around: every vertex of a world's
    obstacles and boundary (a world keeps no vertex where its ring runs straight on), or in a
    grid world the cells a path turns in (:func:`grid_corners`)."""
    if sampler != "corners":
        return None
    if not isinstance(world_or_space, World) or robot is not None:
        # A robot's coordinates need not start with a position in the plane (an arm's are
        # angles), so corners are offered only where they are known to be positions.
        raise ValueError("plan: the 'corners' sampler plans a point in a World only")
    grid = world_or_space.grid
    if grid is not None:
        # Made once per grid: a grid never changes, and the planner only reads them.
        kept = grid._corners
        if kept is None:
            kept = grid_corners(grid)
            kept.flags.writeable = False
            # Two threads may both make them; either is the same and the last one kept.
            object.__setattr__(grid, "_corners", kept)
        return kept
    rings = list(world_or_space.obstacles)
    if world_or_space.boundary is not None:
        rings.append(world_or_space.boundary)
    if not rings:
        return np.empty((0, 2))
    return np.ascontiguousarray(np.vstack(rings), dtype=np.float64)


def grid_corners(grid: Grid) -> FloatArray:
    """The centres of the free cells of ``grid`` where a path through its corridors needs nodes:
    the cells it turns in round a corner (a blocked diagonal neighbour whose two cells beside
    both of them are free), and every other free cell along the walls; each cell once.

    Drawn in shuffled rounds, one round puts a node in every corner a path through a maze of
    one-cell corridors turns round, where independent uniform draws would leave some of them
    empty until many times as many nodes. A grid's rectangles would offer corners inside walls
    or along straight ones, where a sample helps no path. Cells beyond the map count as
    blocked.
    """
    blocked = np.pad(np.asarray(grid.blocked, dtype=bool), 1, constant_values=True)
    free = ~blocked[1:-1, 1:-1]
    turn = np.zeros_like(free)
    height, width = free.shape
    for dr, dc in ((-1, -1), (-1, 1), (1, -1), (1, 1)):

        def shifted(r: int, c: int) -> npt.NDArray[np.bool_]:
            return blocked[1 + r : 1 + r + height, 1 + c : 1 + c + width]

        turn |= free & shifted(dr, dc) & ~shifted(dr, 0) & ~shifted(0, dc)
    # Along the walls every other cell too, so that a corridor's straight stretches hold nodes
    # a few cells apart: a node's nearest states are then along its corridor as much as
    # across its walls, and the stretch is joined.
    beside_wall = np.zeros_like(free)
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            beside_wall |= blocked[1 + dr : 1 + dr + height, 1 + dc : 1 + dc + width]
    row_of, column_of = np.indices(free.shape)
    turn |= free & beside_wall & ((row_of + column_of) % 2 == 0)
    rows, columns = np.nonzero(turn)
    x0, y0 = grid.origin
    return np.column_stack(
        [x0 + (columns + 0.5) * grid.resolution, y0 + (height - rows - 0.5) * grid.resolution]
    ).astype(np.float64)


def _corner_deviation(world_or_space: object, sampler: str) -> float | None:
    """How far from its corner the "corners" sampler draws: an eighth of a cell round a grid's
    cell centre, so that draws stay in their cell; the sampler's own share of the world else."""
    if sampler != "corners" or not isinstance(world_or_space, World):
        return None
    grid = world_or_space.grid
    return None if grid is None else grid.resolution / 8


def _native_problem(
    world_or_space: object,
    start: npt.ArrayLike | None,
    goal: npt.ArrayLike | None,
    robot: Robot | None,
    cost: Cost,
    seed: int,
) -> tuple[_planning.NativeSpace, FloatArray, FloatArray]:
    """The native space of a plan and its checked endpoints."""
    if isinstance(world_or_space, World):
        world = world_or_space
        if robot is None:
            start_point = _endpoint(world, start, world.start, "start")
            goal_point = _endpoint(world, goal, world.goal, "goal")
            (x_low, x_high), (y_low, y_high) = world.bounds
            if world.grid is not None:
                # A grid world plans on its cells, not on polygons made from them.
                native = _planning.raster_point_space(world.grid.raster)
            else:
                # The world's own polygon space, made once per world: its obstacle grid costs
                # more to build than a query on a reused roadmap. A point's planner draws from
                # its own seeded engine, never from the space's.
                native = _planning.point_space(
                    world._native_space(), (x_low, x_high), (y_low, y_high)
                )
            return native, start_point, goal_point
        # The protocol's own check inspects the class on every call: ours are known robots.
        if not isinstance(robot, RobotBase) and not isinstance(robot, Robot):
            raise TypeError(
                f"plan: robot must have dimension and _native_space(world, seed) "
                f"(see tessaroid.robot_protocol), not {type(robot).__name__}"
            )
        native = robot._native_space(world, seed)
        if start is None or goal is None:
            offered = world.endpoints_for(robot) if isinstance(robot, RobotBase) else (None, None)
            start = start if start is not None else offered[0]
            goal = goal if goal is not None else offered[1]
        if start is None or goal is None:
            raise ValueError(
                "plan: a robot needs a start and a goal configuration, and the world offers"
                " none for it"
            )
        start_point = _configuration(start, native, "start")
        goal_point = _configuration(goal, native, "goal")
        if isinstance(robot, (Disc, RigidBody)):
            # A body may be free outside a world without a boundary, where nothing is sampled:
            # its position must lie within the bounds, as a point's must.
            (x_low, x_high), (y_low, y_high) = world.bounds
            for role, point in (("start", start_point), ("goal", goal_point)):
                if not (x_low <= point[0] <= x_high and y_low <= point[1] <= y_high):
                    raise WorldError(
                        f"plan: the {role} {point.tolist()} lies outside the bounds"
                        f" [{x_low:g}, {x_high:g}] x [{y_low:g}, {y_high:g}]"
                    )
        return native, start_point, goal_point
    if isinstance(world_or_space, Space):
        if robot is not None:
            raise TypeError("plan: a robot plans in a World, not in a Space")
        native = world_or_space._native_space()
        if start is None or goal is None:
            raise ValueError("plan: a Space needs a start and a goal")
        return native, _configuration(start, native, "start"), _configuration(goal, native, "goal")
    raise TypeError(
        f"plan: expected a World, a tessaroid.Space or a SearchSpace, not "
        f"{type(world_or_space).__name__}"
    )


def _configuration(value: npt.ArrayLike, native: _planning.NativeSpace, role: str) -> FloatArray:
    try:
        point = np.array(value, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise TypeError(f"plan: the {role} must be numbers, not {value!r}") from error
    if point.shape != (native.dimension,):
        raise ValueError(
            f"plan: the {role} has shape {point.shape}; the space's states have "
            f"{native.dimension} coordinates"
        )
    # A configuration is a handful of numbers: plain floats are checked faster than an array.
    if not all(map(math.isfinite, point.tolist())):
        raise ValueError(f"plan: the {role} {point.tolist()} holds NaN or infinity")
    return point


def _plan_search_space(
    space: SearchSpace,
    start: npt.ArrayLike | None,
    goal: npt.ArrayLike | None,
    *,
    nodes: int,
    k: int,
    seed: int | None,
    roadmap: Roadmap | None,
    simplify: bool,
    progress: Callable[[int], object] | None,
    keep_endpoints: bool,
) -> Plan:
    """A plan in a ``SearchSpace``: its own sampling, validity and costs, called per state and
    per transition, searched with ``dijkstra``. The endpoints are joined to a copy of the
    roadmap unless ``keep_endpoints``, so a failed or refused plan changes nothing."""
    if start is None or goal is None:
        raise ValueError("plan: a SearchSpace needs a start and a goal")
    dimension = _planning.dimension_of(space)
    start_point = np.array(start, dtype=np.float64)
    goal_point = np.array(goal, dtype=np.float64)
    for role, point in (("start", start_point), ("goal", goal_point)):
        if point.shape != (dimension,):
            raise ValueError(
                f"plan: the {role} has shape {point.shape}; the space's states have "
                f"{dimension} coordinates"
            )
    began = built = time.perf_counter()
    if roadmap is None:
        roadmap = build_roadmap(space, nodes, k, batch_size=BATCH_SIZE, progress=progress)
        built = time.perf_counter()
    checked = CheckedSpace(space) if is_python_space(space) else space
    searched = roadmap if keep_endpoints else copy.deepcopy(roadmap)
    connect(searched, checked, start_point)
    connect(searched, checked, goal_point, also=start_point)
    found_path = dijkstra(searched, start_point, goal_point)
    if found_path.shape[0] == 0:
        found_path = np.empty((0, dimension))
    queried = time.perf_counter()
    path = found_path
    if simplify and path.shape[0] > 2:
        rng = np.random.default_rng(0 if seed is None else _checked_seed(seed))
        path = shorten_path(path, checked.valid_transition, rng)
    shortened = time.perf_counter()
    found = path.shape[0] > 0
    return Plan(
        path=path,
        found=found,
        cost=_path_cost(path, checked) if found else float("inf"),
        length=path_length(path) if found else float("inf"),
        roadmap=roadmap,
        roadmap_path=found_path,
        seed=None if seed is None else _checked_seed(seed),
        build_time=built - began,
        query_time=queried - built,
        simplify_time=shortened - queried,
        start=start_point,
        goal=goal_point,
        status="found" if found else "budget_spent",
    )


def connect(
    roadmap: Roadmap,
    space: SearchSpace,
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
        roadmap.k_states_nearest(point, candidates)
        if roadmap.n_states > 0
        else np.empty((0, point.shape[0]))
    )
    if (
        also is not None
        and not np.array_equal(also, point)
        and not any(np.array_equal(also, state) for state in offered)
    ):
        offered = np.vstack([offered, also[np.newaxis, :]])
    neighbors = [state for state in offered if space.valid_transition(point, state)]
    costs = [space.transition_cost(point, state) for state in neighbors]
    width = point.shape[0]
    roadmap.add_node(point, np.array(neighbors).reshape(len(neighbors), width), np.array(costs))
    return len(neighbors)


def _endpoint(
    world: World, given: npt.ArrayLike | None, default: FloatArray | None, role: str
) -> FloatArray:
    point = given if given is not None else default
    if point is None:
        raise WorldError(f"no {role} given, and the world has none")
    return world.check_point(point, role)


def _checked_seed(seed: int) -> int:
    """``seed`` as a 64-bit seed (the one check of seeds, with plan's message)."""
    return _checks.seed(seed, "plan")


#: Hex digits of a seed shown in a plan's repr; the full seed is ``plan.seed``.
_SEED_DIGITS = 8


def _plan_repr(plan: Plan) -> str:
    parts = [f"found, length {plan.length:.6g}" if plan.found else "no path"]
    parts.append(f"{plan.waypoints} waypoints")
    parts.append(f"{plan.roadmap.n_states} nodes")
    if plan.seed is not None:
        digits = f"{plan.seed:x}"
        short = digits if len(digits) <= _SEED_DIGITS else digits[:_SEED_DIGITS] + "…"
        parts.append(f"seed 0x{short}")
    else:
        parts.append("reused roadmap")
    return f"<Plan: {', '.join(parts)}>"


#: How many (world, robot, cost) stamps :func:`_stamp` keeps.
_REMEMBERED_STAMPS = 8
_stamps: OrderedDict[tuple[int, int, str], tuple[World, object, Stamp]] = OrderedDict()
_stamps_lock = threading.Lock()


def _stamp(world_or_space: object, robot: Robot | None, cost: Cost) -> Stamp | None:
    """The fingerprint a roadmap of this problem carries; None outside a world.

    Kept for the last few problems by identity when the robot is a point or one of ours: worlds
    and our robots never change, and describing and hashing them again costs a tenth of an easy
    plan. A robot of another class (a subclass too) may change what it describes, so its stamp
    is made afresh.
    """
    if not isinstance(world_or_space, World):
        return None
    if robot is not None and type(robot) not in (Disc, PlanarArm, RigidBody):
        return _fresh_stamp(world_or_space, robot, cost)
    key = (id(world_or_space), id(robot), cost)
    with _stamps_lock:
        known = _stamps.get(key)
        # The entry holds the world and robot, so their ids are not reused while it is kept.
        if known is not None and known[0] is world_or_space and known[1] is robot:
            _stamps.move_to_end(key)
            return known[2]
    stamp = _fresh_stamp(world_or_space, robot, cost)
    with _stamps_lock:
        _stamps[key] = (world_or_space, robot, stamp)
        _stamps.move_to_end(key)
        while len(_stamps) > _REMEMBERED_STAMPS:
            _stamps.popitem(last=False)
    return stamp


def _fresh_stamp(world: World, robot: Robot | None, cost: Cost) -> Stamp:
    return Stamp(fingerprint(world, cost=cost, robot=robot), world_label(world))


def _path_cost(path: FloatArray, space: SearchSpace) -> float:
    return float(sum(space.transition_cost(a, b) for a, b in zip(path[:-1], path[1:])))
