"""Path quality: default plans against the exact shortest path, and against OMPL's PRM.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE python bench/bench_path_quality.py [--seeds N]

The exact shortest length comes from a visibility graph over the blocked region's vertices,
built here with shapely and searched with scipy, independently of tessaroid's own predicates.
The optimum may touch corners and run along edges, which the planner's exact predicates refuse,
so a planned path can only come near it from above: every ratio printed is at least 1.

For each bundled world and seed, ``plan(world, seed=seed)`` runs with default settings; OMPL's
PRM then gets the same wall-clock budget as that plan took in total (build, query and
shortening), with a shapely state checker and an exact shapely motion validator written in
Python, and its path is simplified with ``PathSimplifier.simplifyMax``. Ratios are path length
over the optimum; "ours/OMPL" is our median length over OMPL's.
"""

from __future__ import annotations

import argparse
import io
import os
import statistics
import sys
import time
from contextlib import redirect_stdout
from dataclasses import dataclass
from typing import Any

import numpy as np
import shapely
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra as graph_dijkstra
from shapely.geometry import LineString, MultiPolygon, Polygon, box

from tessaroid.planner import plan
from tessaroid.world import World, bundled_worlds, load_world

#: Seeds run per world.
SEEDS = 20
#: Median and worst length over the optimum that default plans must stay within.
MEDIAN_GOAL = 1.02
WORST_GOAL = 1.05
#: Start and goal for bundled worlds that have none (grid maps): centres of fixed free cells in
#: opposite corners.
FALLBACK_ENDPOINTS = {"rooms": ((1.5, 29.5), (29.5, 1.5))}
#: Width of the frame that blocks everything outside a world's bounds.
FRAME = 1.0


# ----------------------------------------------------------------------------- the oracle


def blocked_region(world: World) -> Any:
    """The closed set a path may not enter the interior of: obstacles, everything outside the
    boundary and everything outside the bounds."""
    (x_low, x_high), (y_low, y_high) = world.bounds
    inside = box(x_low, y_low, x_high, y_high)
    if world.boundary is not None:
        inside = inside.intersection(Polygon(world.boundary))
    outer = box(x_low - FRAME, y_low - FRAME, x_high + FRAME, y_high + FRAME)
    parts = [outer.difference(inside), *(Polygon(ring) for ring in world.obstacles)]
    return shapely.union_all(parts)


def _rings(geometry: Any) -> list[np.ndarray]:
    polygons = geometry.geoms if isinstance(geometry, MultiPolygon) else [geometry]
    rings = []
    for polygon in polygons:
        rings.append(np.asarray(polygon.exterior.coords)[:-1])
        rings.extend(np.asarray(hole.coords)[:-1] for hole in polygon.interiors)
    return rings


def shortest_length(world: World, start: np.ndarray, goal: np.ndarray) -> tuple[float, int]:
    """The length of the shortest path from ``start`` to ``goal`` that keeps out of the blocked
    region's interior, and the number of graph nodes searched.

    Nodes are the start, the goal and every vertex of the blocked region (obstacle, boundary and
    bounds vertices, and the corners where overlapping obstacles meet); two nodes are joined
    when the segment between them has no point in common with the region's interior, so edges
    may run along obstacle sides and through corners.
    """
    blocked = blocked_region(world)
    shapely.prepare(blocked)
    vertices = np.unique(np.vstack(_rings(blocked)), axis=0)
    nodes = np.vstack([start, goal, vertices])
    first, second = np.triu_indices(len(nodes), k=1)
    segments = shapely.linestrings(np.stack([nodes[first], nodes[second]], axis=1))
    # DE-9IM "F********": the segment's interior never meets the region's interior. Its ends
    # are nodes, which lie on the region's boundary or (start and goal) in free space.
    visible = shapely.relate_pattern(segments, blocked, "F********")
    # Endpoints must not be inside the region either (a vertex of one obstacle may lie in
    # another); the segment test does not see that when the segment merely starts there.
    free_node = ~shapely.intersects_xy(blocked, nodes[:, 0], nodes[:, 1]) | shapely.touches(
        shapely.points(nodes), blocked
    )
    visible &= free_node[first] & free_node[second]
    weights = np.linalg.norm(nodes[first] - nodes[second], axis=1)
    count = len(nodes)
    graph = csr_matrix((weights[visible], (first[visible], second[visible])), shape=(count, count))
    distances = graph_dijkstra(graph, directed=False, indices=0)
    return float(distances[1]), count


def strictly_valid(blocked: Any, path: np.ndarray) -> bool:
    """Whether no segment of ``path`` touches the blocked region at all."""
    if len(path) < 2:
        return False
    segments = shapely.linestrings(np.stack([path[:-1], path[1:]], axis=1))
    return not bool(np.any(shapely.intersects(blocked, segments)))


# ----------------------------------------------------------------------------- the runs


@dataclass
class Run:
    length: float
    seconds: float
    nodes: int
    simplify_seconds: float = 0.0
    found: bool = True
    valid: bool = True


def run_ours(world: World, start: np.ndarray, goal: np.ndarray, seed: int, blocked: Any) -> Run:
    began = time.perf_counter()
    result = plan(world, start, goal, seed=seed)
    seconds = time.perf_counter() - began
    return Run(
        length=result.length,
        seconds=seconds,
        nodes=result.roadmap.n_states,
        simplify_seconds=result.simplify_time,
        found=result.found,
        valid=not result.found or strictly_valid(blocked, result.path),
    )


def ompl_unavailable() -> str | None:
    """Why OMPL cannot be used here, or None when it can."""
    try:
        from ompl import base, geometric  # noqa: F401
    except Exception as error:  # any failure to load is reported in the table
        return f"ompl not importable: {type(error).__name__}: {error}"
    return None


def run_ompl(world: World, start: np.ndarray, goal: np.ndarray, budget: float, blocked: Any) -> Run:
    from ompl import base as ob
    from ompl import geometric as og

    (x_low, x_high), (y_low, y_high) = world.bounds
    space = ob.RealVectorStateSpace(2)
    bounds = ob.RealVectorBounds(2)
    bounds.setLow(0, x_low)
    bounds.setHigh(0, x_high)
    bounds.setLow(1, y_low)
    bounds.setHigh(1, y_high)
    space.setBounds(bounds)
    info = ob.SpaceInformation(space)

    def state_valid(state: Any) -> bool:
        return not shapely.intersects_xy(blocked, state[0], state[1])

    class SegmentValidator(ob.MotionValidator):  # type: ignore[misc]
        """Exact: the whole segment keeps clear of the blocked region, as ours must."""

        def checkMotion(self, a: Any, b: Any, *_: Any) -> bool:
            segment = LineString([(a[0], a[1]), (b[0], b[1])])
            return not blocked.intersects(segment)

    info.setStateValidityChecker(state_valid)
    validator = SegmentValidator(info)
    info.setMotionValidator(validator)
    info.setup()
    problem = ob.ProblemDefinition(info)
    start_state, goal_state = info.allocState(), info.allocState()
    start_state[0], start_state[1] = float(start[0]), float(start[1])
    goal_state[0], goal_state[1] = float(goal[0]), float(goal[1])
    problem.setStartAndGoalStates(start_state, goal_state)
    # An unreachable cost threshold keeps PRM growing for the whole budget, improving its path,
    # instead of stopping at the first one found.
    objective = ob.PathLengthOptimizationObjective(info)
    objective.setCostThreshold(ob.Cost(0.0))
    problem.setOptimizationObjective(objective)
    planner = og.PRM(info)
    planner.setProblemDefinition(problem)
    planner.setup()

    began = time.perf_counter()
    planner.solve(ob.timedPlannerTerminationCondition(budget))
    if not problem.hasExactSolution():
        return Run(float("inf"), time.perf_counter() - began, planner.milestoneCount(), found=False)
    path = problem.getSolutionPath()
    simplifying = time.perf_counter()
    og.PathSimplifier(info).simplifyMax(path)
    ended = time.perf_counter()
    states = np.array([(s[0], s[1]) for s in path.getStates()])
    return Run(
        length=path.length(),
        seconds=ended - began,
        nodes=planner.milestoneCount(),
        simplify_seconds=ended - simplifying,
        valid=strictly_valid(blocked, states),
    )


# ----------------------------------------------------------------------------- the table


@dataclass
class Summary:
    median_ratio: float
    worst_ratio: float
    median_length: float
    median_nodes: float
    median_seconds: float
    median_simplify: float
    found: int
    runs: int
    invalid: int

    @property
    def met(self) -> bool:
        return (
            self.found == self.runs
            and self.invalid == 0
            and self.median_ratio <= MEDIAN_GOAL
            and self.worst_ratio <= WORST_GOAL
        )


def summarise(runs: list[Run], optimum: float) -> Summary:
    ratios = [run.length / optimum for run in runs]
    return Summary(
        median_ratio=statistics.median(ratios),
        worst_ratio=max(ratios),
        median_length=statistics.median(run.length for run in runs),
        median_nodes=statistics.median(run.nodes for run in runs),
        median_seconds=statistics.median(run.seconds for run in runs),
        median_simplify=statistics.median(run.simplify_seconds for run in runs),
        found=sum(run.found for run in runs),
        runs=len(runs),
        invalid=sum(not run.valid for run in runs),
    )


def endpoints(name: str, world: World) -> tuple[np.ndarray, np.ndarray]:
    if world.start is not None and world.goal is not None:
        return np.asarray(world.start), np.asarray(world.goal)
    start, goal = FALLBACK_ENDPOINTS[name]
    return np.array(start, dtype=np.float64), np.array(goal, dtype=np.float64)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=SEEDS, help="seeds per world (0..N-1)")
    parser.add_argument("--no-ompl", action="store_true", help="skip the OMPL comparison")
    arguments = parser.parse_args()
    seeds = range(arguments.seeds)

    why_not = "skipped (--no-ompl)" if arguments.no_ompl else ompl_unavailable()
    if why_not is None:
        from ompl import util as ou

        ou.setLogLevel(ou.LOG_WARN)

    rows = []
    for name in bundled_worlds():
        world = load_world(name)
        start, goal = endpoints(name, world)
        optimum, graph_nodes = shortest_length(world, start, goal)
        blocked = blocked_region(world)
        shapely.prepare(blocked)
        ours = [run_ours(world, start, goal, seed, blocked) for seed in seeds]
        theirs: list[Run] = []
        if why_not is None:
            # OMPL prints through its own handler; keep the table readable.
            with redirect_stdout(io.StringIO()):
                theirs = [run_ompl(world, start, goal, run.seconds, blocked) for run in ours]
        rows.append(
            (
                name,
                optimum,
                graph_nodes,
                summarise(ours, optimum),
                summarise(theirs, optimum) if theirs else None,
            )
        )
        print(f"{name}: done", file=sys.stderr, flush=True)

    print(
        f"\nPath length over the exact shortest (visibility graph), seeds 0..{len(seeds) - 1}, "
        f"default plan settings; goal: median <= {MEDIAN_GOAL}, worst <= {WORST_GOAL}"
    )
    print(
        "| world | optimum | planner | median ratio | worst ratio | goals met? | found | invalid "
        "| median nodes | median time | median simplify | ours/OMPL length |"
    )
    print("|---|---:|---|---:|---:|---|---:|---:|---:|---:|---:|---:|")
    for name, optimum, graph_nodes, ours_summary, theirs_summary in rows:
        print(_row(name, f"{optimum:.3f} ({graph_nodes} v)", "tessaroid", ours_summary, ""))
        if theirs_summary is None:
            print(f"| {name} | | OMPL PRM | {why_not} | | | | | | | | |")
        else:
            ratio = ours_summary.median_length / theirs_summary.median_length
            versus = f"{ratio:.4f}" if np.isfinite(theirs_summary.median_length) else "n/a"
            print(_row(name, "", "OMPL PRM + simplifyMax", theirs_summary, versus))
    sys.stdout.flush()
    # OMPL's bindings report their interpreter-exit bookkeeping on stderr; nothing is left to do.
    os._exit(0)


def _row(name: str, optimum: str, who: str, summary: Summary, versus: str) -> str:
    return (
        f"| {name} | {optimum} | {who} | {summary.median_ratio:.5f} | {summary.worst_ratio:.5f} "
        f"| {'yes' if summary.met else 'no'} | {summary.found}/{summary.runs} | {summary.invalid} "
        f"| {summary.median_nodes:.0f} "
        f"| {summary.median_seconds * 1e3:.1f} ms | {summary.median_simplify * 1e3:.1f} ms "
        f"| {versus} |"
    )


if __name__ == "__main__":
    main()
