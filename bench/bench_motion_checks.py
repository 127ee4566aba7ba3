"""Certified motion checks alone: microseconds per motion for each robot of bench_robots.py.

Run: .venv/bin/python bench/bench_motion_checks.py [--motions N] [--repeats R] [--only NAME]

bench_robots.py times whole plans against OMPL, whose harness calls these same C++ checkers, so
a faster checker shortens both sides there. This bench isolates the checkers, to compare them
before and after a change of their own: random short motions between valid states of each
problem's robot in its world (the lengths a roadmap's neighbours are apart), asked in one
batch through ``robot.valid_motions``; the figure is the quickest of a few repeats.
"""

from __future__ import annotations

import argparse
import time

import numpy as np
from bench_robots import problems

#: Spread of a motion's change per coordinate: (x, y) units for bodies, radians for joints.
POSITION_STEP = 6.0
ANGLE_STEP = 0.4


def random_motions(
    rng: np.random.Generator, bounds: np.ndarray, dimension: int, arm: bool, count: int
) -> tuple[np.ndarray, np.ndarray]:
    if arm:
        starts = rng.uniform(-np.pi, np.pi, (count, dimension))
        return starts, starts + rng.normal(0.0, ANGLE_STEP, (count, dimension))
    low, high = bounds[:, 0], bounds[:, 1]
    starts = rng.uniform(low, high, (count, 2))
    ends = starts + rng.normal(0.0, POSITION_STEP, (count, 2))
    if dimension == 3:
        turns = rng.uniform(-np.pi, np.pi, count)
        starts = np.column_stack([starts, turns])
        ends = np.column_stack([ends, turns + rng.normal(0.0, ANGLE_STEP, count)])
    return starts, ends


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--motions", type=int, default=3000, help="motions drawn per robot")
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--only", default="", help="only problems whose names hold this")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    print("| problem | motions | free | us per motion |")
    print("|---|---:|---:|---:|")
    seen: set[str] = set()
    for problem in problems():
        # The arms share one world: one row for each robot in each world.
        key = f"{problem.world.name} {problem.robot!r}"
        if args.only not in problem.name or key in seen:
            continue
        seen.add(key)
        world, robot = problem.world, problem.robot
        arm = len(problem.start) != 2 and not hasattr(robot, "footprint")
        bounds = np.array(world.bounds, dtype=np.float64)
        starts, ends = random_motions(rng, bounds, len(problem.start), arm, args.motions)
        both = robot.valid_states(world, starts) & robot.valid_states(world, ends)
        starts, ends = starts[both], ends[both]
        quickest = float("inf")
        for _ in range(args.repeats):
            began = time.perf_counter()
            free = robot.valid_motions(world, starts, ends)
            quickest = min(quickest, time.perf_counter() - began)
        print(
            f"| {problem.name} | {len(starts)} | {free.mean():.2f} | "
            f"{quickest / len(starts) * 1e6:.2f} |"
        )


if __name__ == "__main__":
    main()
