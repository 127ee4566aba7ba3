"""Planning from any start to any goal, in a world, for a robot or in a space of your own: build
or reuse a roadmap, connect, search, shorten; natively, on the configuration-space seam."""

from __future__ import annotations

import secrets
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Literal

import numpy as np
import numpy.typing as npt

from tessaroid import _checks, _planning
from tessaroid._core import MissingStateRoadmapException, Roadmap, SearchSpace, dijkstra
from tessaroid._planning import WorldSpace
from tessaroid.fingerprint import (
    RoadmapMismatchError,
    Stamp,
    check_roadmap,
    fingerprint,
    remember,
    stamp_of,
    world_label,
)
from tessaroid.robot_protocol import Robot
from tessaroid.shorten import path_length, shorten_path
from tessaroid.spaces import CheckedSpace, build_roadmap, is_python_space
from tessaroid.user_space import Space
from tessaroid.world import World, WorldError

FloatArray = npt.NDArray[np.float64]
Cost = Literal["length", "squared"]
Search = Literal["astar", "dijkstra"]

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
        status: "found"; "budget_spent" when no path was found within the nodes or time given
            (more might find one); "no_free_room" when sampling stopped finding valid states.
        world: the world planned in (drawn by notebooks with the plan); None for a space.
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
    world: World | None = field(default=None, repr=False, compare=False)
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
        from tessaroid.robots import Disc, RigidBody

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
        if self.world is None:
            return None
        from tessaroid.plot import png_of

        return png_of(self.world, self)


def world_space(world: World, *, seed: int | None = None, cost: Cost = "length") -> WorldSpace:
    """The search space of ``world``: its polygons, sampled within its bounds.

    Args:
        world: the world.
        seed: seeds the space's random engine; a fresh random seed when None.
        cost: "length" prices a transition by its Euclidean length, "squared" by its square.
    """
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
    nodes: int = DEFAULT_NODES,
    k: int = DEFAULT_K,
    seed: int | None = None,
    roadmap: Roadmap | None = None,
    simplify: bool = True,
    cost: Cost = "length",
    progress: Callable[[int], object] | None = None,
    keep_endpoints: bool = False,
    search: Search = "astar",
    time_limit: float | None = None,
) -> Plan:
    """Plan a path from ``start`` to ``goal``: in a world, for a robot, or in a space of your own.

    Builds a roadmap of ``nodes`` nodes (or reuses ``roadmap``), connects the start and the goal
    to their nearest roadmap states through valid motions, finds the least-cost path (A* with
    the metric as heuristic, or Dijkstra) and, with ``simplify``, shortens it: never more
    waypoints, never longer, every new motion checked. All of it runs natively, without the
    interpreter lock.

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
        nodes: the number of roadmap nodes to build.
        k: the number of nearest roadmap states each new sample is offered.
        seed: with the same seed, the same roadmap and the same path, bit for bit; a fresh seed
            (reported in the result) when None.
        roadmap: a roadmap of this world (or space) to reuse instead of building one.
            Roadmaps built, loaded or unpickled by the package carry the fingerprint of their
            world and robot (:mod:`tessaroid.fingerprint`), and one of another world or robot
            is refused. A bare roadmap (made by hand or by ``build_prm``) is first checked
            state by state and edge by edge against this world and robot.
        simplify: whether to shorten the path found.
        cost: "length" (the default) prices edges by the metric, so the path found is short;
            "squared" by its square (searched with Dijkstra).
        progress: called now and then during the build with the number of nodes built.
        keep_endpoints: add the start and goal to the roadmap for good when a path is found.
        search: "astar" (the default) or "dijkstra"; both find paths of the same cost.
        time_limit: seconds after which the build stops; the search runs on what was built.

    Raises:
        WorldError: a point robot's start or goal is missing, occupied (obstacles are closed:
            a point on an obstacle's edge or corner is occupied) or outside the bounds.
        ValueError: ``nodes`` or ``k`` below 1 or above 2**31 - 1, a roadmap of another state
            length, or a start or goal of the wrong length or not valid for the robot or space.
        TypeError: ``world_or_space`` or ``robot`` is of no known kind; ``nodes``, ``k`` or
            ``seed`` is not an integer (bools are refused).
        RoadmapMismatchError: ``roadmap`` was built for another world or robot, or is bare and
            fails the checks against this one (a ValueError).

    Every argument is checked, and a given roadmap checked against the world, before anything
    is built or added to a roadmap: a refused call changes nothing.
    """
    nodes = _checks.count(nodes, "nodes", "plan")
    k = _checks.count(k, "k", "plan")
    if isinstance(world_or_space, SearchSpace):
        if robot is not None:
            raise TypeError("plan: a robot plans in a World, not in a SearchSpace")
        return _plan_search_space(
            world_or_space, start, goal, nodes=nodes, k=k, seed=seed, roadmap=roadmap,
            simplify=simplify, progress=progress,
        )  # fmt: skip

    used_seed = (
        None
        if roadmap is not None
        else (new_seed() if seed is None else _checks.seed(seed, "plan"))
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
    if roadmap is not None:
        _check_given_roadmap(roadmap, world_or_space, robot, native, cost, stamp)
    outcome = _planning.solve(
        native,
        start_point,
        goal_point,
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
    )
    found = outcome["status"] == "found"
    if roadmap is None and stamp is not None:
        remember(outcome["roadmap"], stamp)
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
        simplify_time=float(outcome["simplify_time"]),
        start=start_point,
        goal=goal_point,
        nodes_expanded=int(outcome["nodes_expanded"]),
        status=outcome["status"],
        world=world_or_space if isinstance(world_or_space, World) else None,
        robot=robot if isinstance(world_or_space, World) else None,
    )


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
            space = world_space(world, seed=seed, cost=cost)
            native = _planning.point_space(space, (x_low, x_high), (y_low, y_high))
            return native, start_point, goal_point
        if not isinstance(robot, Robot):
            raise TypeError(
                f"plan: robot must have dimension and _native_space(world, seed) "
                f"(see tessaroid.robot_protocol), not {type(robot).__name__}"
            )
        native = robot._native_space(world, seed)
        if start is None or goal is None:
            from tessaroid.robots import RobotBase

            offered = world.endpoints_for(robot) if isinstance(robot, RobotBase) else (None, None)
            start = start if start is not None else offered[0]
            goal = goal if goal is not None else offered[1]
        if start is None or goal is None:
            raise ValueError(
                "plan: a robot needs a start and a goal configuration, and the world offers"
                " none for it"
            )
        return native, _configuration(start, native, "start"), _configuration(goal, native, "goal")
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
    if not np.isfinite(point).all():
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
) -> Plan:
    """A plan in a ``SearchSpace``: its own sampling, validity and costs, called per state and
    per transition, the endpoints joined to the roadmap for good, searched with ``dijkstra``."""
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
    connect(roadmap, checked, start_point)
    connect(roadmap, checked, goal_point, also=start_point)
    found_path = dijkstra(roadmap, start_point, goal_point)
    if found_path.shape[0] == 0:
        found_path = np.empty((0, dimension))
    queried = time.perf_counter()
    path = found_path
    if simplify and path.shape[0] > 2:
        rng = np.random.default_rng(0 if seed is None else _checks.seed(seed, "plan"))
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
        seed=None if seed is None else _checks.seed(seed, "plan"),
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


#: Hex digits of a seed shown in a plan's repr; the full seed is ``plan.seed``.
_SEED_DIGITS = 8


def _plan_repr(plan: Plan) -> str:
    parts = [f"found, length {plan.length:.6g}" if plan.found else f"no path ({plan.status})"]
    parts.append(f"{plan.waypoints} waypoints")
    parts.append(f"{plan.roadmap.n_states} nodes")
    if plan.seed is not None:
        digits = f"{plan.seed:x}"
        short = digits if len(digits) <= _SEED_DIGITS else digits[:_SEED_DIGITS] + "…"
        parts.append(f"seed 0x{short}")
    else:
        parts.append("reused roadmap")
    return f"<Plan: {', '.join(parts)}>"


def _stamp(world_or_space: object, robot: Robot | None, cost: Cost) -> Stamp | None:
    """The fingerprint roadmaps of this plan carry; None for spaces of the user's own."""
    if not isinstance(world_or_space, World):
        return None
    return Stamp(fingerprint(world_or_space, cost=cost, robot=robot), world_label(world_or_space))


def _check_given_roadmap(
    roadmap: Roadmap,
    world_or_space: object,
    robot: Robot | None,
    native: _planning.NativeSpace,
    cost: Cost,
    stamp: Stamp | None,
) -> None:
    """Refuses, before anything changes, a roadmap that is not this world's and robot's."""
    if stamp is None or not isinstance(world_or_space, World):
        return
    if robot is None:
        check_roadmap(roadmap, world_or_space, world_space(world_or_space, seed=0, cost=cost),
                      cost=cost, caller="plan")  # fmt: skip
        return
    found = stamp_of(roadmap)
    if found is not None:
        if found.digest != stamp.digest:
            raise RoadmapMismatchError(
                f"plan: the roadmap was built for {found.label} with another robot or cost"
                f" (fingerprint {found.digest[:12]}), not for {stamp.label} and this robot"
                f" (fingerprint {stamp.digest[:12]}); build one for this world and robot"
            )
        return
    _check_bare_natively(roadmap, native, stamp)
    remember(roadmap, stamp)


def _check_bare_natively(roadmap: Roadmap, native: _planning.NativeSpace, stamp: Stamp) -> None:
    """A roadmap without a fingerprint is accepted for a robot only when every state is valid
    and every edge a valid motion both ways, asked of the robot's own checks in two batches."""
    if roadmap.n_states == 0:
        return
    prefix = f"plan: the roadmap carries no fingerprint and does not fit {stamp.label}"
    states = np.asarray(_planning.roadmap_parts(roadmap)["states"], dtype=np.float64)
    bad = np.flatnonzero(~native.valid_states(states))
    if bad.size:
        raise RoadmapMismatchError(f"{prefix}: its state {states[bad[0]].tolist()} is not valid")
    sources, targets, _ = _planning.roadmap_edges(roadmap)
    starts = np.concatenate([states[sources], states[targets]])
    ends = np.concatenate([states[targets], states[sources]])
    bad = np.flatnonzero(~native.valid_motions(starts, ends))
    if bad.size:
        raise RoadmapMismatchError(
            f"{prefix}: its edge {starts[bad[0]].tolist()}-{ends[bad[0]].tolist()} is not a"
            " valid motion"
        )


def _path_cost(path: FloatArray, space: SearchSpace) -> float:
    return float(sum(space.transition_cost(a, b) for a, b in zip(path[:-1], path[1:])))
