"""Robots with bodies, three ways: ours, OMPL from Python, OMPL in C++; same problems, same
geometry, same time budget.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_robots.py
     [--seeds N] [--time-limit S] [--only NAME]

Problems: a 4 x 1 rectangle out of bugtrap and through narrow-passage, a disc of radius 2
through maze, planar arms of 3, 5 and 7 links (45 long, links 1.5 wide) swinging across
arm-reach, and a 6-D world of spheres checked by numpy.

- ours: ``tessaroid.plan(world, start, goal, robot=...)`` with its default planner, stopped at
  ``--time-limit``. Time to first solution is build plus search (shortening is reported
  apart, as OMPL's simplifier is not timed); one untimed plan per problem comes first, as the
  harness below warms OMPL up. Like OMPL's solve timer, it leaves out making the space and
  checker (OMPL's setup) and the result; unlike it, it leaves out checking the start and goal
  (two state checks, a few microseconds). "ours, whole call" times the whole ``plan`` call
  from Python without shortening, on the same seeds: argument checks, the robot's native
  space, the endpoints' checks, the fingerprint and the result object, an upper bound on ours.
- OMPL C++ (bench/ompl/robots_bench.cpp, Debian's libompl-dev): PRM in SE2StateSpace (body),
  RealVectorStateSpace(2) (disc) or a compound of SO2 spaces weighted by the arm beyond each
  joint (arm), its validity checker and motion validator asking our own C++ robot checkers
  (compiled into the harness), so both pay for the same certified checks. Each run is one
  process that solves once untimed before the timed solve. Two rows: "OMPL C++" is the time
  its solve returns; "OMPL C++, joined" the moment its roadmap first joined start and goal.
  OMPL's PRM looks for a solution from a second thread every millisecond while the first keeps
  growing, and on a loaded machine that look comes late: the joined time leaves that out (and
  the search), a lower bound on OMPL's time and the stricter comparison for ours.
- OMPL Python (PyPI ``ompl``): the same spaces with a shapely checker written as a Python user
  would: the body placed and tested against the obstacles, motions checked by OMPL's discrete
  validator every 0.2 units of state distance (a resolution set to the box's half width).
- 6-D spheres: ours with a numpy ``tessaroid.Space`` (batched), the same checks through a
  per-call ``SearchSpace``, and OMPL Python calling the same numpy checks one state and one
  motion at a time (no C++ side: there is no C++ checker of ours for it). Ours joins each node
  once per connected component (``connect="component"``), the rule OMPL's PRM follows; the
  per-call SearchSpace has no such option and joins every neighbour it reaches.

Path lengths are measured by our metric over each side's final waypoints (ours shortened,
OMPL's after ``simplifyMax``). Ratios are ours over theirs.
"""

from __future__ import annotations

import argparse
import json
import math
import statistics
import subprocess
import sys
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import _tessaroid as ts
import tessaroid
from tessaroid import Disc, PlanarArm, RigidBody, World

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
RESULTS = HERE / "results"
#: Step of OMPL Python's discrete motion checks, in state-space distance units.
PYTHON_MOTION_STEP = 0.2
ARM_LENGTH = 45.0
ARM_WIDTH = 1.5
SPHERES = 40
SPHERE_RADIUS = 0.12
SPHERE_NODES = 1000


@dataclass
class Problem:
    name: str
    world: World
    robot: Disc | RigidBody | PlanarArm
    start: np.ndarray
    goal: np.ndarray


@dataclass
class Outcome:
    solved: bool
    seconds: float
    length: float = math.nan
    extra: dict[str, float] = field(default_factory=dict)


def problems() -> list[Problem]:
    bugtrap = tessaroid.load_world("bugtrap")
    narrow = tessaroid.load_world("narrow-passage")
    maze = tessaroid.load_world("maze")
    arms = tessaroid.load_world("arm-reach").with_robot(None)
    box = RigidBody.box(4.0, 1.0)
    found = [
        Problem("box 4x1, bugtrap", bugtrap, box, np.array([42.0, 50, 0]), np.array([90.0, 50, 0])),
        Problem(
            "box 4x1, narrow-passage", narrow, box, np.array([10.0, 20, 0]), np.array([90.0, 80, 0])
        ),
        Problem("disc r=2, maze", maze, Disc(2.0), np.array([10.0, 10]), np.array([10.0, 90])),
    ]
    for links in (3, 5, 7):
        arm = PlanarArm((50.0, 50.0), [ARM_LENGTH / links] * links, width=ARM_WIDTH)
        start = np.zeros(links)
        start[0] = math.pi - 0.01  # pointing left (off the half-turn tie with the goal)
        found.append(Problem(f"arm of {links} links, arm-reach", arms, arm, start, np.zeros(links)))
    return found


def metric_length(problem: Problem, path: np.ndarray) -> float:
    space = problem.robot.state_space(problem.world)
    if len(path) < 2:
        return 0.0
    if space is None:
        return float(np.linalg.norm(np.diff(path, axis=0), axis=1).sum())
    return float(np.sum(space.distance(path[:-1], path[1:])))


# ------------------------------------------------------------------------------ ours


def ours(problem: Problem, seed: int, limit: float) -> Outcome:
    result = tessaroid.plan(
        problem.world, problem.start, problem.goal, robot=problem.robot, seed=seed, time_limit=limit
    )
    return Outcome(
        result.found,
        result.build_time + result.query_time,
        metric_length(problem, result.path) if result.found else math.nan,
        {"shorten": result.simplify_time},
    )


def ours_whole_call(problem: Problem, seed: int, limit: float) -> Outcome:
    """The whole ``plan`` call without shortening, timed from Python: argument checks, the
    robot's native space, the endpoints' checks, the fingerprint and the result object too."""
    began = time.perf_counter()
    result = tessaroid.plan(
        problem.world,
        problem.start,
        problem.goal,
        robot=problem.robot,
        seed=seed,
        time_limit=limit,
        simplify=False,
    )
    seconds = time.perf_counter() - began
    return Outcome(result.found, seconds)


# ------------------------------------------------------------------------------ OMPL C++


def compile_harness() -> Path:
    """robots_bench.cpp with our robot checkers compiled in, cached by source times."""
    binary = RESULTS / "robots_bench"
    sources = [HERE / "ompl" / "robots_bench.cpp"]
    for folder in ("robots", "workspace", "geometry", "cspace"):
        sources.extend(sorted((ROOT / "src" / folder).glob("*.cpp")))
    sources.append(ROOT / "src" / "space" / "obstacle_grid.cpp")
    headers = [*(ROOT / "src").rglob("*.hpp"), *(HERE / "ompl").glob("*.hpp")]
    newest = max(p.stat().st_mtime for p in [*sources, *headers])
    if binary.exists() and binary.stat().st_mtime >= newest:
        return binary
    RESULTS.mkdir(exist_ok=True)
    include = next(Path("/usr/include").glob("ompl-*"))
    eigen = next(Path(sys.prefix).rglob("include/eigen3"))
    command = [
        "g++",
        "-O2",
        "-DNDEBUG",
        "-std=c++17",
        f"-I{include}",
        f"-I{eigen}",
        f"-I{ROOT / 'src'}",
        *map(str, sources),
        "-lompl",
        "-o",
        str(binary),
    ]
    subprocess.run(command, check=True)
    return binary


def write_problem(problem: Problem, path: Path) -> None:
    (x_low, x_high), (y_low, y_high) = problem.world.bounds
    lines = [f"bounds {x_low!r} {x_high!r} {y_low!r} {y_high!r}"]
    rings = ([] if problem.world.boundary is None else [problem.world.boundary]) + list(
        problem.world.obstacles
    )
    for ring in rings:
        lines.append(f"ring {len(ring)}")
        lines.extend(f"{float(x)!r} {float(y)!r}" for x, y in ring)
    robot = problem.robot
    if isinstance(robot, Disc):
        lines.append(f"robot disc {robot.radius!r}")
    elif isinstance(robot, RigidBody):
        lines.append(f"robot body {len(robot.footprint)}")
        lines.extend(f"{float(x)!r} {float(y)!r}" for x, y in robot.footprint)
    else:
        lengths = " ".join(repr(v) for v in robot.lengths)
        lines.append(
            f"robot arm {float(robot.base[0])!r} {float(robot.base[1])!r} {robot.width!r} "
            f"{len(robot.lengths)} {lengths}"
        )
    lines.append("start " + " ".join(repr(float(v)) for v in problem.start))
    lines.append("goal " + " ".join(repr(float(v)) for v in problem.goal))
    path.write_text("\n".join(lines) + "\n")


def ompl_cpp(
    binary: Path, problem_file: Path, problem: Problem, seed: int, limit: float
) -> Outcome:
    try:
        out = subprocess.run(
            [str(binary), str(problem_file), "PRM", str(seed + 1), str(limit)],
            capture_output=True,
            text=True,
            check=True,
            timeout=limit * 5 + 30,
        )
    except subprocess.CalledProcessError:
        # A harness that dies is counted as unsolved, and said so in the row.
        return Outcome(False, limit, extra={"crashed": 1.0})
    data = json.loads(out.stdout.strip().splitlines()[-1])
    path = np.array(data["path"], dtype=np.float64).reshape(-1, problem.robot.dimension)
    solved = bool(data["solved"])
    return Outcome(
        solved,
        data["seconds"],
        metric_length(problem, path) if solved else math.nan,
        {"joined": data["joined_seconds"]},
    )


def joined(outcome: Outcome) -> Outcome:
    """OMPL's run timed to the moment its roadmap first joined start and goal."""
    seconds = outcome.extra.get("joined", -1.0)
    if not outcome.solved or seconds < 0:
        return Outcome(False, outcome.seconds)
    return Outcome(True, seconds, outcome.length)


# --------------------------------------------------------------------------- OMPL Python


def shapely_checker(problem: Problem) -> Callable[[Sequence[float]], bool]:
    """A state checker as a Python user would write it: place the body, ask shapely."""
    import shapely
    from shapely.geometry import LineString, Point, Polygon

    world = problem.world
    parts = [Polygon(ring) for ring in world.obstacles]
    if world.boundary is not None:
        (x0, x1), (y0, y1) = world.bounds
        parts.append(
            shapely.box(x0 - 1, y0 - 1, x1 + 1, y1 + 1).difference(Polygon(world.boundary))
        )
    region = shapely.union_all(parts)
    shapely.prepare(region)
    robot = problem.robot
    if isinstance(robot, Disc):
        radius = robot.radius
        return lambda q: bool(region.distance(Point(q[0], q[1])) > radius)
    if isinstance(robot, RigidBody):
        footprint = robot.footprint

        def body_free(q: Sequence[float]) -> bool:
            c, s = math.cos(q[2]), math.sin(q[2])
            placed = footprint @ np.array([[c, s], [-s, c]]) + np.array([q[0], q[1]])
            return not region.intersects(Polygon(placed))

        return body_free
    arm = robot

    def arm_free(q: Sequence[float]) -> bool:
        return bool(region.distance(LineString(arm.joints(np.asarray(q)))) > arm.width / 2)

    return arm_free


def ompl_python(problem: Problem, seed: int, limit: float) -> Outcome:
    import ompl.base as ob
    import ompl.geometric as og
    import ompl.util as ou

    ou.RNG.setSeed(seed + 1)
    ou.setLogLevel(ou.LogLevel.LOG_NONE)
    robot = problem.robot
    (x_low, x_high), (y_low, y_high) = problem.world.bounds
    bounds = ob.RealVectorBounds(2)
    bounds.setLow(0, x_low)
    bounds.setHigh(0, x_high)
    bounds.setLow(1, y_low)
    bounds.setHigh(1, y_high)
    free = shapely_checker(problem)
    d = robot.dimension
    if isinstance(robot, Disc):
        space = ob.RealVectorStateSpace(2)
        space.setBounds(bounds)

        def row(s: object) -> list[float]:
            return [s[0], s[1]]  # type: ignore[index]
    elif isinstance(robot, RigidBody):
        space = ob.SE2StateSpace()
        space.setBounds(bounds)

        def row(s: object) -> list[float]:
            return [s.getX(), s.getY(), s.getYaw()]  # type: ignore[attr-defined]
    else:
        space = ob.CompoundStateSpace()
        beyond = np.cumsum(np.array(robot.lengths)[::-1])[::-1]
        for weight in beyond:
            space.addSubspace(ob.SO2StateSpace(), float(weight))

        def row(s: object) -> list[float]:
            return [s[i].value for i in range(d)]  # type: ignore[index]

    si = ob.SpaceInformation(space)
    si.setStateValidityChecker(lambda s: free(row(s)))
    si.setStateValidityCheckingResolution(PYTHON_MOTION_STEP / space.getMaximumExtent())
    si.setup()
    start, goal = space.allocState(), space.allocState()
    for state, values in ((start, problem.start), (goal, problem.goal)):
        if isinstance(robot, RigidBody):
            state.setX(values[0])
            state.setY(values[1])
            state.setYaw(values[2])
        elif isinstance(robot, Disc):
            state[0], state[1] = values
        else:
            for i in range(d):
                state[i].value = values[i]
    pdef = ob.ProblemDefinition(si)
    pdef.setStartAndGoalStates(start, goal)
    planner = og.PRM(si)
    planner.setProblemDefinition(pdef)
    planner.setup()
    began = time.perf_counter()
    status = planner.solve(
        ob.plannerOrTerminationCondition(
            ob.timedPlannerTerminationCondition(limit),
            ob.exactSolnPlannerTerminationCondition(pdef),
        )
    )
    seconds = time.perf_counter() - began
    solved = bool(pdef.hasExactSolution()) and str(status) == "Exact solution"
    if not solved:
        return Outcome(False, seconds)
    path = pdef.getSolutionPath()
    og.PathSimplifier(si).simplifyMax(path)
    states = np.array([row(path.getState(i)) for i in range(path.getStateCount())])
    return Outcome(True, seconds, metric_length(problem, states))


# ---------------------------------------------------------------------------- 6-D spheres


def sphere_centres(seed: int = 3) -> np.ndarray:
    rng = np.random.default_rng(seed)
    centres = rng.uniform(0.0, 1.0, (SPHERES, 6))
    # Keep the corners free: the queries run from one to the other.
    far = np.minimum(np.linalg.norm(centres - 0.05, axis=1), np.linalg.norm(centres - 0.95, axis=1))
    return centres[far > SPHERE_RADIUS * 1.5]


class Spheres(tessaroid.Space):
    """The user's space: states and motions checked in numpy, a whole batch per call."""

    bounds = [(0.0, 1.0)] * 6

    def __init__(self, centres: np.ndarray) -> None:
        self.centres = centres

    def valid_states(self, states: np.ndarray) -> np.ndarray:
        gaps = np.linalg.norm(states[:, None, :] - self.centres[None], axis=2)
        return np.asarray((gaps > SPHERE_RADIUS).all(axis=1))

    def valid_motions(self, starts: np.ndarray, ends: np.ndarray) -> np.ndarray:
        # Exact: the segment's nearest point to each centre stays outside the sphere.
        step = (ends - starts)[:, None, :]
        offset = self.centres[None] - starts[:, None, :]
        span = np.maximum((step * step).sum(axis=2), 1e-300)
        t = np.clip((offset * step).sum(axis=2) / span, 0.0, 1.0)
        nearest = offset - t[:, :, None] * step
        return np.asarray((np.linalg.norm(nearest, axis=2) > SPHERE_RADIUS).all(axis=1))


class PerCallSpheres(ts.SearchSpace):
    """The same checks through the per-call interface: one state or one motion per call."""

    def __init__(self, centres: np.ndarray, seed: int) -> None:
        super().__init__(6)
        self.spheres = Spheres(centres)
        self.rng = np.random.default_rng(seed)

    def sample_free_space(self, n: int) -> np.ndarray:
        out = np.empty((0, 6))
        while len(out) < n:
            draws = self.rng.uniform(0.0, 1.0, (n, 6))
            out = np.vstack([out, draws[self.spheres.valid_states(draws)]])
        return out[:n]

    def valid_transition(self, start: np.ndarray, end: np.ndarray) -> bool:
        return bool(self.spheres.valid_motions(start[None], end[None])[0])

    def transition_cost(self, start: np.ndarray, end: np.ndarray) -> float:
        return float(np.linalg.norm(end - start))


def spheres_bench(seeds: int, limit: float, with_python: bool) -> list[str]:
    centres = sphere_centres()
    start, goal = np.full(6, 0.05), np.full(6, 0.95)
    space = Spheres(centres)
    rows = []
    # Per node: a fixed-size build on each side.
    ours_node = (
        statistics.median(
            tessaroid.plan(
                space, start, goal, nodes=SPHERE_NODES, k=10, seed=s, connect="component"
            ).build_time
            for s in range(3)
        )
        / SPHERE_NODES
    )
    per_call = (
        statistics.median(
            tessaroid.plan(
                PerCallSpheres(centres, s), start, goal, nodes=SPHERE_NODES, k=10, seed=s
            ).build_time
            for s in range(3)
        )
        / SPHERE_NODES
    )

    def ompl_build(seed: int) -> float:
        import ompl.base as ob
        import ompl.geometric as og
        import ompl.util as ou

        ou.RNG.setSeed(seed + 1)
        ou.setLogLevel(ou.LogLevel.LOG_NONE)
        vector = ob.RealVectorStateSpace(6)
        vector.setBounds(0.0, 1.0)
        si = ob.SpaceInformation(vector)
        si.setStateValidityChecker(
            lambda s: bool(space.valid_states(np.array([[s[i] for i in range(6)]]))[0])
        )

        class Motions(ob.MotionValidator):  # type: ignore[misc]
            def checkMotion(self, a: object, b: object) -> bool:
                return bool(
                    space.valid_motions(
                        np.array([[a[i] for i in range(6)]]),  # type: ignore[index]
                        np.array([[b[i] for i in range(6)]]),
                    )[0]
                )  # type: ignore[index]

        validator = Motions(si)
        si.setMotionValidator(validator)
        si.setup()
        planner = og.PRM(si)
        planner.setProblemDefinition(ob.ProblemDefinition(si))
        planner.setMaxNearestNeighbors(10)
        planner.setup()
        began = time.perf_counter()
        planner.growRoadmapPtc(
            ob.PlannerTerminationCondition(lambda: planner.milestoneCount() >= SPHERE_NODES)
        )
        return (time.perf_counter() - began) / planner.milestoneCount()

    theirs = "-"
    if with_python:
        ompl_node = statistics.median(ompl_build(s) for s in range(2))
        theirs = f"OMPL Python {ompl_node * 1e6:.1f} us ({ompl_node / ours_node:.1f}x)"
    rows.append(
        f"| per node, {SPHERE_NODES}-node build, k = 10 | {ours_node * 1e6:.1f} us | "
        f"per-call SearchSpace {per_call * 1e6:.1f} us ({per_call / ours_node:.1f}x) | "
        f"{theirs} |"
    )
    outcomes = []
    for seed in range(seeds):
        result = tessaroid.plan(
            space, start, goal, seed=seed, time_limit=limit, connect="component"
        )
        outcomes.append(
            Outcome(
                result.found,
                result.build_time + result.query_time,
                result.length if result.found else math.nan,
            )
        )
    rate, median, length = summary(outcomes)
    rows.append(f"| first solution, corner to corner | {rate}, {median}, length {length} | | |")
    return rows


# ------------------------------------------------------------------------------- report


def summary(outcomes: Sequence[Outcome]) -> tuple[str, str, str]:
    solved = [o for o in outcomes if o.solved]
    rate = f"{100 * len(solved) / len(outcomes):.0f}%"
    if not solved:
        return rate, "-", "-"
    return (
        rate,
        f"{statistics.median(o.seconds for o in solved) * 1e3:.1f} ms",
        f"{statistics.median(o.length for o in solved):.1f}",
    )


def median_or_nan(values: Sequence[float]) -> float:
    return statistics.median(values) if values else math.nan


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=5, help="runs per problem (20 in full)")
    parser.add_argument("--time-limit", type=float, default=2.0)
    parser.add_argument("--only", default="", help="run only problems whose name holds this")
    parser.add_argument("--skip-python", action="store_true", help="leave OMPL Python out")
    args = parser.parse_args()
    binary = compile_harness()
    print(f"{args.seeds} seeds, {args.time_limit:g} s per run; median over solved runs\n")
    print(
        "| problem | side | success | time to first solution | length | ours / theirs (time, "
        "length) |"
    )
    print("|---|---|---:|---:|---:|---:|")
    for problem in problems():
        if args.only not in problem.name:
            continue
        RESULTS.mkdir(exist_ok=True)
        problem_file = RESULTS / "robots_problem.txt"
        write_problem(problem, problem_file)
        ours(problem, args.seeds, args.time_limit)  # warm-up, untimed
        theirs = [
            ompl_cpp(binary, problem_file, problem, s, args.time_limit) for s in range(args.seeds)
        ]
        sides: dict[str, list[Outcome]] = {
            "ours": [ours(problem, s, args.time_limit) for s in range(args.seeds)],
            "ours, whole call": [
                ours_whole_call(problem, s, args.time_limit) for s in range(args.seeds)
            ],
            "OMPL C++": theirs,
            "OMPL C++, joined": [joined(o) for o in theirs],
        }
        if not args.skip_python:
            sides["OMPL Python"] = [
                ompl_python(problem, s, args.time_limit) for s in range(args.seeds)
            ]
        mine = sides["ours"]
        my_time = median_or_nan([o.seconds for o in mine if o.solved])
        my_length = median_or_nan([o.length for o in mine if o.solved])
        joined_time = median_or_nan([o.seconds for o in sides["OMPL C++, joined"] if o.solved])
        for side, outcomes in sides.items():
            rate, median, length = summary(outcomes)
            ratio = ""
            if side == "ours, whole call":
                call = median_or_nan([o.seconds for o in outcomes if o.solved])
                ratio = f"(over OMPL C++ joined: {call / joined_time:.3f})"
                length = "-"
            elif side != "ours":
                their_time = median_or_nan([o.seconds for o in outcomes if o.solved])
                their_length = median_or_nan([o.length for o in outcomes if o.solved])
                ratio = f"{my_time / their_time:.3f}, {my_length / their_length:.2f}"
            else:
                shorten = statistics.median(o.extra["shorten"] for o in outcomes)
                ratio = f"(shortening {shorten * 1e3:.0f} ms more)"
            print(
                f"| {problem.name} | {side} | {rate} | {median} | {length} | {ratio} |", flush=True
            )
    if "sphere" in args.only or not args.only:
        print("\n### 6-D spheres, numpy checks\n")
        print("| figure | ours (numpy Space) | per-call | OMPL Python |")
        print("|---|---:|---:|---:|")
        for row in spheres_bench(args.seeds, args.time_limit, not args.skip_python):
            print(row, flush=True)


if __name__ == "__main__":
    main()
