"""Our planners beside OMPL's C++ PRM, LazyPRM, PRMstar and RRTConnect, one run.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_planners.py
     [--runs N] [--time-limit S] [--skip-build] [--skip-first] [--skip-checks] [--full]
     [--cases WORD ...] [--planners WORD ...] [--build-sizes N ...] [--skip-workers]
     [--worker-runs N]

1. Time to first solution: success rate, median seconds to the first path (before any
   shortening, on both sides) and median path length (ours shortened; OMPL's after its own
   simplifier) in the bundled
   narrow-passage world (N seeds) and in 512 x 512 grid mazes with corridors 4 cells and 1 cell
   wide (N queries each, between random far-apart free cells). Same exact segment checks on
   both sides (OMPL's in bench/ompl/planners_bench.cpp), same time limit, each stopped at its
   first exact solution.
2. Checks per solved query with an expensive checker: a Python space whose every state and
   motion check costs 100 us, prm against lazy-prm.
3. Build time per node against OMPL C++ PRM (bench/ompl/prm_bench.cpp) at 10^3 .. 10^5 (10^6
   with --full, or any sizes with --build-sizes), for the package's builder and for the native
   `_tessaroid.build_prm` with a PolygonSpace; the query's share of the build; and workers=2
   against workers=1 at 10^5 (quickest of --worker-runs each, with the load average) with the
   two roadmaps compared.

Ratios are ours over theirs. The machine is shared: the defaults keep the run to minutes.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import tessaroid
from tessaroid import World

HERE = Path(__file__).resolve().parent
RESULTS = HERE / "results"
OMPL_GRACE_S = 10.0  # seconds past the limit an OMPL run may take to stop
OMPL_PLANNERS = ("PRM", "LazyPRM", "PRMstar", "RRTConnect")
OURS = ("prm", "lazy-prm", "prm*")
MAZE_SIZE = 512
CHECK_COST_S = 100e-6
BUILD_SIZES = (1_000, 10_000, 100_000)
FULL_BUILD_SIZES = (*BUILD_SIZES, 1_000_000)
BUILD_K = 15
# Runs per size, the quickest taken; the largest takes minutes on OMPL's side.
BUILD_RUNS = {1_000: 5, 10_000: 5, 100_000: 2, 1_000_000: 1}
BUILD_PRM_BATCH = 100


def compile_bench(name: str) -> Path:
    """bench/ompl/NAME.cpp compiled against Debian's libompl-dev, cached by source time."""
    source = HERE / "ompl" / f"{name}.cpp"
    binary = RESULTS / name
    newest = max(path.stat().st_mtime for path in (source, *(HERE / "ompl").glob("*.hpp")))
    if binary.exists() and binary.stat().st_mtime >= newest:
        return binary
    RESULTS.mkdir(exist_ok=True)
    include = next(Path("/usr/include").glob("ompl-*"))
    command = ["g++", "-O2", "-std=c++17", f"-I{include}", "-I/usr/include/eigen3", str(source)]
    subprocess.run([*command, "-lompl", "-o", str(binary)], check=True)
    return binary


def write_world(world: World, path: Path) -> None:
    """The text form the OMPL benches read: bounds, then each obstacle ring."""
    (x_low, x_high), (y_low, y_high) = world.bounds
    lines = [f"bounds {x_low!r} {x_high!r} {y_low!r} {y_high!r}"]
    for ring in world.obstacles:
        lines.append(f"polygon {len(ring)}")
        lines.extend(f"{float(x)!r} {float(y)!r}" for x, y in ring)
    path.write_text("\n".join(lines) + "\n")


def maze_rows(size: int, corridor: int, seed: int) -> list[str]:
    """A perfect maze (one way between any two places) of `corridor`-wide passages and
    one-cell walls, as grid rows, carved by a randomised depth-first walk."""
    rng = np.random.default_rng(seed)
    step = corridor + 1
    cells = (size - 1) // step
    grid = np.ones((size, size), dtype=bool)
    seen = np.zeros((cells, cells), dtype=bool)

    def carve(r: int, c: int) -> None:
        grid[1 + r * step : 1 + r * step + corridor, 1 + c * step : 1 + c * step + corridor] = False

    stack = [(0, 0)]
    seen[0, 0] = True
    carve(0, 0)
    while stack:
        r, c = stack[-1]
        options = [
            (r + dr, c + dc)
            for dr, dc in ((1, 0), (-1, 0), (0, 1), (0, -1))
            if 0 <= r + dr < cells and 0 <= c + dc < cells and not seen[r + dr, c + dc]
        ]
        if not options:
            stack.pop()
            continue
        nr, nc = options[int(rng.integers(len(options)))]
        seen[nr, nc] = True
        carve(nr, nc)
        # The wall between the two cells opens over the corridor's width.
        top = 1 + min(r, nr) * step
        left = 1 + min(c, nc) * step
        if nr != r:
            grid[top + corridor, left : left + corridor] = False
        else:
            grid[top : top + corridor, left + corridor] = False
        stack.append((nr, nc))
    return ["".join("@" if b else "." for b in row) for row in grid]


def maze_queries(rows: list[str], count: int, seed: int) -> list[tuple[np.ndarray, np.ndarray]]:
    """`count` start-goal pairs at free cell centres at least half the maze apart."""
    rng = np.random.default_rng(seed)
    height = len(rows)
    free = np.argwhere(np.array([[ch == "." for ch in row] for row in rows]))
    centres = np.column_stack([free[:, 1] + 0.5, height - 1 - free[:, 0] + 0.5])
    pairs = []
    while len(pairs) < count:
        a, b = centres[rng.integers(len(centres), size=2)]
        if np.linalg.norm(a - b) >= height / 2:
            pairs.append((a, b))
    return pairs


@dataclass
class Outcome:
    solved: bool
    seconds: float
    length: float
    checks: int = 0
    shortening: float = 0.0


def ompl_run(binary: Path, world_file: Path, planner: str, seed: int, limit: float,
             start: np.ndarray, goal: np.ndarray) -> Outcome:  # fmt: skip
    command = [str(binary), str(world_file), planner, str(seed + 1), str(limit),
               *(repr(float(v)) for v in (*start, *goal))]  # fmt: skip
    try:
        out = subprocess.run(
            command, capture_output=True, text=True, check=True, timeout=limit + OMPL_GRACE_S
        )
    except subprocess.TimeoutExpired:
        # Well past its limit it has not stopped (LazyPRM's searches in a maze do not
        # look at the clock): unsolved within the budget, as a run that gives up.
        print(f"  OMPL {planner} run {seed} did not stop; counted unsolved", file=sys.stderr)
        return Outcome(False, float("inf"), float("inf"), 0)
    import json

    data = json.loads(out.stdout.strip().splitlines()[-1])
    return Outcome(bool(data["solved"]), data["seconds"], data["simplified_length"], data["checks"])


def our_run(world: World, planner: str, seed: int, limit: float, start: np.ndarray,
            goal: np.ndarray, sampler: str = "uniform") -> Outcome:  # fmt: skip
    result = tessaroid.plan(world, start, goal, planner=planner, sampler=sampler, seed=seed,
                            time_limit=limit)  # fmt: skip
    # To the first path, as OMPL's figure: shortening (reported apart) comes after.
    return Outcome(result.found, result.build_time + result.query_time, result.length,
                   shortening=result.simplify_time)  # fmt: skip


def summary(outcomes: Sequence[Outcome]) -> tuple[str, str, str, str]:
    solved = [o for o in outcomes if o.solved]
    rate = f"{100 * len(solved) / len(outcomes):.0f}%"
    if not solved:
        return rate, "-", "-", "-"
    return (
        rate,
        f"{statistics.median(o.seconds for o in solved) * 1e3:.1f} ms",
        f"{statistics.median(o.length for o in solved):.1f}",
        f"{max(o.shortening for o in solved) * 1e3:.1f} ms",
    )


def chosen(planners: Sequence[str], words: Sequence[str]) -> list[str]:
    """The planners whose names hold any of ``words`` (case aside); all when none."""
    return [p for p in planners if not words or any(w.lower() in p.lower() for w in words)]


def first_solution(args: argparse.Namespace) -> None:
    binary = compile_bench("planners_bench")
    RESULTS.mkdir(exist_ok=True)
    cases: list[tuple[str, World, list[tuple[np.ndarray, np.ndarray]]]] = []
    narrow = tessaroid.load_world("narrow-passage")
    assert narrow.start is not None and narrow.goal is not None
    cases.append(("narrow-passage", narrow, [(narrow.start, narrow.goal)] * args.runs))
    for corridor in (4, 1):
        rows = maze_rows(MAZE_SIZE, corridor, seed=corridor)
        world = World.from_grid(rows, name=f"maze-{corridor}")
        cases.append((f"maze {MAZE_SIZE}, {corridor}-cell corridors", world,
                      maze_queries(rows, args.runs, seed=corridor)))  # fmt: skip
    for title, world, queries in cases:
        if args.cases and not any(word in title for word in args.cases):
            continue
        world_file = RESULTS / f"planners_{title.split(',')[0].replace(' ', '_')}.txt"
        write_world(world, world_file)
        rows_out = []
        best_theirs = float("inf")
        for planner in chosen(OMPL_PLANNERS, args.planners):
            outcomes = [ompl_run(binary, world_file, planner, i, args.time_limit, s, g)
                        for i, (s, g) in enumerate(queries)]  # fmt: skip
            rate, median, length, _ = summary(outcomes)
            rows_out.append((f"OMPL {planner}", rate, median, length, "-", "-"))
            solved = [o.seconds for o in outcomes if o.solved]
            if solved:
                best_theirs = min(best_theirs, statistics.median(solved))
            print(f"  {title}: OMPL {planner} done", file=sys.stderr)
        samplers = ("uniform", "bridge") if title == "narrow-passage" else ("uniform", "corners")
        for planner in chosen(OURS, args.planners):
            for sampler in samplers:
                outcomes = [our_run(world, planner, i, args.time_limit, s, g, sampler)
                            for i, (s, g) in enumerate(queries)]  # fmt: skip
                rate, median, length, shortening = summary(outcomes)
                solved = [o.seconds for o in outcomes if o.solved]
                if not solved:
                    ratio = "-"
                elif best_theirs == float("inf"):
                    ratio = "OMPL solved none"
                else:
                    ratio = f"{statistics.median(solved) / best_theirs:.2f}"
                rows_out.append((f"ours {planner} ({sampler})", rate, median, length, ratio,
                                 shortening))  # fmt: skip
                print(f"  {title}: {planner} {sampler} done", file=sys.stderr)
        print(f"\n### {title}: {len(queries)} runs, {args.time_limit:g} s limit\n")
        print("| planner | success | median time to first path | median length "
              "| time / best OMPL | slowest shortening |")  # fmt: skip
        print("|---|---:|---:|---:|---:|---:|")
        for row in rows_out:
            print("| " + " | ".join(row) + " |")


class SlowPolygonSpace(tessaroid.Space):
    """The narrow-passage world as a Python space whose every check costs CHECK_COST_S."""

    bounds = ((0.0, 100.0), (0.0, 100.0))

    def __init__(self, world: World) -> None:
        self.world = world
        self.native = tessaroid.world_space(world, seed=0)
        self.checks = 0

    def _pay(self, n: int) -> None:
        self.checks += n
        until = time.perf_counter() + n * CHECK_COST_S
        while time.perf_counter() < until:
            pass

    def valid_states(self, states: np.ndarray) -> np.ndarray:
        self._pay(len(states))
        return np.array([self.world.is_free(p) for p in states], dtype=bool)

    def valid_motions(self, starts: np.ndarray, ends: np.ndarray) -> np.ndarray:
        self._pay(len(starts))
        return np.array(
            [self.native.valid_transition(a, b) for a, b in zip(starts, ends)], dtype=bool
        )


def expensive_checks(args: argparse.Namespace) -> None:
    world = tessaroid.load_world("narrow-passage")
    rows = []
    figures = {}
    for planner in ("prm", "lazy-prm"):
        checks, seconds, solved = [], [], 0
        for seed in range(min(args.runs, 5)):
            space = SlowPolygonSpace(world)
            began = time.perf_counter()
            result = tessaroid.plan(space, world.start, world.goal, planner=planner, seed=seed,
                                    time_limit=60.0)  # fmt: skip
            seconds.append(time.perf_counter() - began)
            checks.append(space.checks)
            solved += result.found
        figures[planner] = (statistics.median(checks), statistics.median(seconds))
        rows.append((planner, f"{solved}/{len(checks)}", f"{statistics.median(checks):.0f}",
                     f"{statistics.median(seconds):.2f} s"))  # fmt: skip
    print(f"\n### Checks per solved query, {CHECK_COST_S * 1e6:.0f} us Python checker\n")
    print("| planner | solved | median checks | median time |")
    print("|---|---:|---:|---:|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    (pc, pt), (lc, lt) = figures["prm"], figures["lazy-prm"]
    print(f"\nlazy-prm: {pc / lc:.1f}x fewer checks, {pt / lt:.1f}x faster than prm")


def build_prm_per_node(rings: list[np.ndarray], target: int) -> tuple[float, int]:
    """Seconds per node of the native `_tessaroid.build_prm` in the same world, and its nodes.

    Its target counts the first batch plus accepted edges, so it is given the count OMPL
    reached (nodes + edges) and every figure is per node actually built.
    """
    from polygon_world import space_from_rings

    import _tessaroid

    space = space_from_rings(rings, 100.0)
    began = time.perf_counter()
    roadmap = _tessaroid.build_prm(target, BUILD_PRM_BATCH, BUILD_K, space)
    seconds = time.perf_counter() - began
    return seconds / roadmap.n_states, roadmap.n_states


def load_average() -> str:
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def builds(args: argparse.Namespace) -> None:
    from polygon_world import world_rings

    binary = compile_bench("prm_bench")
    rings = world_rings(seed=3, extent=100.0)
    world = World(((0.0, 100.0), (0.0, 100.0)), rings)
    world_file = RESULTS / "planners_build_world.txt"
    write_world(world, world_file)
    sizes = FULL_BUILD_SIZES if args.full else BUILD_SIZES
    if args.build_sizes:
        sizes = tuple(args.build_sizes)
    import json

    print(f"\n### Build time per node, k = {BUILD_K}, against OMPL C++ PRM (k = {BUILD_K})\n")
    print("`plan` is the package's builder (workers=1); `build_prm` is `_tessaroid.build_prm`")
    print("with a native PolygonSpace, given OMPL's nodes + edges as its target. Each figure is")
    print("the quickest of a few runs (5 up to 10^4, 2 at 10^5, 1 at 10^6), on every side;")
    print("query / build is the quickest query over the quickest build.\n")
    print("| nodes | plan per node | build_prm per node | OMPL per node | plan / OMPL "
          "| build_prm / OMPL | query / build | load |")  # fmt: skip
    print("|---:|---:|---:|---:|---:|---:|---:|---|")
    free = np.array([[5.0, 5.0], [95.0, 95.0]])
    per_node: dict[int, tuple[float, float]] = {}
    for n in sizes:
        load = load_average()
        runs = BUILD_RUNS.get(n, 1)
        # The quickest of a few runs on each side: on a shared machine, the least disturbed.
        ours, theirs, native, query = (float("inf"),) * 4
        for _ in range(runs):
            result = tessaroid.plan(world, free[0], free[1], nodes=n, seed=1, simplify=False)
            ours = min(ours, result.build_time / n)
            # The same roadmap and query every run: the quickest query, as the quickest build,
            # is the one least disturbed (a pause of the machine's own costs a query of a
            # millisecond several times over).
            query = min(query, result.query_time)
            out = subprocess.run([str(binary), str(world_file), str(n), str(BUILD_K), "1"],
                                 capture_output=True, text=True, check=True)  # fmt: skip
            data = json.loads(out.stdout.strip().splitlines()[-1])
            theirs = min(theirs, data["seconds"] / data["nodes"])
            seconds, _ = build_prm_per_node(rings, BUILD_PRM_BATCH + int(data["edges"]))
            native = min(native, seconds)
        share = query / (ours * n)
        per_node[n] = (ours, native)
        print(f"| {n} | {ours * 1e6:.2f} us | {native * 1e6:.2f} us | {theirs * 1e6:.2f} us | "
              f"{ours / theirs:.2f} | {native / theirs:.2f} | {100 * share:.2f}% | {load} |",
              flush=True)  # fmt: skip
    smallest, largest = min(per_node), max(per_node)
    if largest > smallest:
        print(f"\ngrowth per node from {smallest} to {largest}: plan "
              f"{per_node[largest][0] / per_node[smallest][0]:.2f}x, build_prm "
              f"{per_node[largest][1] / per_node[smallest][1]:.2f}x")  # fmt: skip
    if args.skip_workers:
        return
    n = 100_000
    times: dict[int, list[float]] = {1: [], 2: []}
    roadmaps = {}
    load = load_average()
    # Alternated and repeated: on a shared machine the quickest of a few runs is the one
    # least disturbed.
    for _ in range(args.worker_runs):
        for workers in (1, 2):
            result = tessaroid.plan(world, free[0], free[1], nodes=n, seed=1, simplify=False,
                                    workers=workers)  # fmt: skip
            times[workers].append(result.build_time)
            roadmaps[workers] = tessaroid.roadmap_arrays(result.roadmap)
    same = all(np.array_equal(a, b) for a, b in zip(roadmaps[1], roadmaps[2], strict=True))
    print(f"\nworkers=2 vs 1 at {n} nodes: {min(times[1]) / min(times[2]):.2f}x speed-up "
          f"(quickest of {args.worker_runs}: {min(times[1]):.3f} s vs {min(times[2]):.3f} s), "
          f"roadmaps identical: {same}, load average before: {load}, "
          f"after: {load_average()}")  # fmt: skip


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--runs", type=int, default=5, help="seeds or queries per world (20 in full)"
    )
    parser.add_argument("--time-limit", type=float, default=10.0)
    parser.add_argument("--skip-build", action="store_true")
    parser.add_argument("--skip-first", action="store_true")
    parser.add_argument("--skip-checks", action="store_true")
    parser.add_argument("--full", action="store_true", help="20 runs and 10^6 nodes")
    parser.add_argument(
        "--build-sizes", type=int, nargs="*", default=[], help="build sizes instead of the defaults"
    )
    parser.add_argument("--skip-workers", action="store_true")
    parser.add_argument("--worker-runs", type=int, default=3, help="runs per worker count")
    parser.add_argument(
        "--cases",
        nargs="*",
        default=[],
        help="first-path worlds whose titles hold any of these words ('narrow', '4-cell',"
        " '1-cell'); all when none",
    )
    parser.add_argument(
        "--planners",
        nargs="*",
        default=[],
        help="only the planners, ours and OMPL's, whose names hold any of these words ('lazy'"
        " runs LazyPRM and lazy-prm; 'time / best OMPL' is then over those run); all when none",
    )
    args = parser.parse_args()
    if args.full:
        args.runs = 20
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    if not args.skip_first:
        first_solution(args)
    if not args.skip_checks:
        expensive_checks(args)
    if not args.skip_build:
        builds(args)


if __name__ == "__main__":
    main()
