"""Batch runs: throughput on 1 and 2 workers (local processes and a Dask LocalCluster), the
cost per problem over plan() in a loop, the scheduler's memory over 10^5 tiny problems, and a
worker killed mid-run.

Goals: 2 workers >= 1.8x the throughput of 1; LocalCluster within 10% of local processes;
overhead <= 5% per problem; steady scheduler memory over 10^5 problems; a kill loses nothing.

    python bench/bench_batch.py [--quick]
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

import numpy as np

import tessaroid
from tessaroid.batch import runner
from tessaroid.batch.problems import Problem, WorldRef, canonical_parameters, random_queries

#: A maze-like grid: rooms of 8 cells with doors, 48 x 48 cells.
SIDE = 48
ROOM = 8
#: The problems of the throughput runs: per world and seed.
QUERIES = 150
PARAMETERS = {"nodes": 1500, "k": 15}
#: Tiny problems for the scheduler's memory: an empty world, a roadmap of a few nodes.
TINY_COUNT = 100_000
TINY_PARAMETERS = {"nodes": 10, "k": 5, "simplify": False}


def maze(seed: int) -> list[str]:
    rng = np.random.default_rng(seed)
    cells = np.full((SIDE, SIDE), ".")
    for line in range(ROOM, SIDE, ROOM):
        cells[line, :] = "@"
        cells[:, line] = "@"
    for line in range(ROOM, SIDE, ROOM):
        for room in range(0, SIDE, ROOM):
            cells[line, room + rng.integers(1, ROOM - 1)] = "."
            cells[room + rng.integers(1, ROOM - 1), line] = "."
    return ["".join(row) for row in cells]


def problems(
    worlds: int, queries: int, seeds: list[int], parameters: dict[str, Any]
) -> list[Problem]:
    result = []
    for w in range(worlds):
        world = tessaroid.World.from_grid(maze(w), name=f"maze{w}")
        ref = WorldRef(key=f"maze{w}", source=None, world=world)
        for seed in seeds:
            for q, (start, goal) in enumerate(random_queries(world, queries, 11, ref.key)):
                result.append(
                    Problem(
                        problem=f"maze{w}:{q}",
                        world=ref,
                        start=start,
                        goal=goal,
                        parameters=canonical_parameters(parameters),
                        seed=seed,
                    )
                )
    return result


def timed_batch(todo: list[Problem], **options: Any) -> float:
    with tempfile.TemporaryDirectory() as folder:
        began = time.perf_counter()
        result = tessaroid.run_batch(todo, Path(folder) / "r.parquet", **options)
        elapsed = time.perf_counter() - began
        assert result.table.num_rows == len(todo)
    return elapsed


def loop_time(todo: list[Problem]) -> float:
    """plan() in a loop in one process, on one roadmap per group built the same way."""
    began = time.perf_counter()
    roadmaps: dict[Any, Any] = {}
    for problem in todo:
        world = problem.world.world
        if problem.group not in roadmaps:
            space = tessaroid.world_space(world, seed=problem.seed)
            roadmaps[problem.group] = tessaroid.build_roadmap(
                space, PARAMETERS["nodes"], PARAMETERS["k"]
            )
        tessaroid.plan(world, problem.start, problem.goal, roadmap=roadmaps[problem.group])
    return time.perf_counter() - began


def load() -> str:
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} cores"


def throughput(quick: bool) -> dict[str, float]:
    """Problems per second once running: the extra problems of a large run over a small one,
    divided by the extra time, so the start of the pool (processes importing the package)
    cancels out for local processes and clusters alike."""
    big = problems(2, QUERIES // (3 if quick else 1), [1], PARAMETERS)
    small = big[::5]

    def rate(**options: Any) -> float:
        extra = timed_batch(big, **options) - timed_batch(small, **options)
        return (len(big) - len(small)) / max(extra, 1e-9)

    rates = {f"local {workers}": rate(workers=workers) for workers in (1, 2)}
    try:
        import distributed
    except ImportError:
        print("dask.distributed missing: LocalCluster rows skipped")
        return rates
    for workers in (1, 2):
        with (
            distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
            ) as cluster,
            distributed.Client(cluster) as client,
        ):
            rates[f"dask {workers}"] = rate(client=client)
    return rates


def overhead(quick: bool) -> tuple[float, float, float]:
    todo = problems(2, QUERIES // (3 if quick else 1), [1], PARAMETERS)
    timed_batch(todo[:10], workers=0)  # imports pyarrow and the rest once, untimed
    loop = min(loop_time(todo) for _ in range(2))
    inline = min(timed_batch(todo, workers=0) for _ in range(2))
    single = timed_batch(todo, workers=1)
    return loop / len(todo), inline / len(todo), single / len(todo)


def scheduler_memory(count: int) -> list[tuple[int, float]]:
    import distributed
    import psutil

    world = tessaroid.World(((0, 10), (0, 10)), name="empty")
    ref = WorldRef(key="empty", source=None, world=world)
    rng = np.random.default_rng(5)
    points = rng.uniform(0.5, 9.5, size=(count, 4))
    todo = [
        Problem(
            problem=f"tiny:{i}",
            world=ref,
            start=(float(p[0]), float(p[1])),
            goal=(float(p[2]), float(p[3])),
            parameters=canonical_parameters(TINY_PARAMETERS),
            seed=0,
        )
        for i, p in enumerate(points)
    ]
    samples: list[tuple[int, float]] = []

    def rss() -> float:
        return float(psutil.Process().memory_info().rss)

    class Sampler:
        """Stands in for the terminal: every redraw of the progress line samples memory."""

        def __init__(self, client: Any) -> None:
            self.client = client
            self.last = 0.0
            self.done = 0

        def write(self, text: str) -> int:
            now = time.monotonic()
            if "problems" in text and now - self.last > 1.0:
                self.last = now
                self.done = int(text.split("] ")[1].split("/")[0])
                samples.append((self.done, self.client.run_on_scheduler(rss) / 2**20))
            return len(text)

        def flush(self) -> None:
            pass

    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as client,
        tempfile.TemporaryDirectory() as folder,
    ):
        samples.append((0, client.run_on_scheduler(rss) / 2**20))
        sampler = Sampler(client)
        result = tessaroid.run_batch(
            todo,
            Path(folder) / "tiny.parquet",
            client=client,
            progress=sampler,  # type: ignore[arg-type]
        )
        assert result.table.num_rows == count
        samples.append((count, client.run_on_scheduler(rss) / 2**20))
    return samples


class KillingPool(runner._LocalPool):
    killed = 0

    def submit(self, chunk: runner.Chunk) -> Any:
        future = super().submit(chunk)
        self.count = getattr(self, "count", 0) + 1
        if self.count in (4, 9) and self.pids():
            os.kill(self.pids()[0], signal.SIGKILL)
            KillingPool.killed += 1
        return future


def kill_test() -> tuple[int, int, int]:
    todo = problems(1, 40, [1, 2], PARAMETERS)
    runner._LocalPool = KillingPool  # type: ignore[misc]
    try:
        with tempfile.TemporaryDirectory() as folder:
            result = tessaroid.run_batch(todo, Path(folder) / "k.parquet", workers=2, chunk_size=4)
            ids = result.table.column("run_id").to_pylist()
    finally:
        runner._LocalPool = KillingPool.__mro__[1]  # type: ignore[misc]
    return len(todo), len(ids), len(set(ids))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="fewer problems everywhere")
    arguments = parser.parse_args()
    print(f"before: {load()}")

    rates = throughput(arguments.quick)
    print("\nthroughput (problems per second, PRM 1500 nodes, 48 x 48 maze, 2 worlds)")
    for name, rate in rates.items():
        print(f"  {name:<8} {rate:8.1f}")
    speedup = rates["local 2"] / rates["local 1"]
    print(f"  2 workers over 1 (local): {speedup:.2f}x  (goal >= 1.8x: {_met(speedup >= 1.8)})")
    if "dask 2" in rates:
        for workers in (1, 2):
            ratio = rates[f"dask {workers}"] / rates[f"local {workers}"]
            print(
                f"  LocalCluster over local, {workers} worker(s): {ratio:.2f}"
                f"  (goal >= 0.90: {_met(ratio >= 0.9)})"
            )

    loop, inline, single = overhead(arguments.quick)
    print("\ncost per problem (one roadmap, build included)")
    print(f"  plan() in a loop          {loop * 1e3:8.2f} ms")
    print(
        f"  run_batch, this process   {inline * 1e3:8.2f} ms  ours/loop {inline / loop:.3f}"
        f"  (goal <= 1.05: {_met(inline / loop <= 1.05)})"
    )
    print(
        f"  run_batch, 1 worker       {single * 1e3:8.2f} ms  ours/loop {single / loop:.3f}"
        "  (includes starting the worker)"
    )

    count = TINY_COUNT // (10 if arguments.quick else 1)
    samples = scheduler_memory(count)
    print(f"\nscheduler memory over {count} tiny problems (problems done: MiB)")
    print("  " + ", ".join(f"{done}: {mib:.0f}" for done, mib in samples))
    middle = [mib for done, mib in samples if 0 < done < count]
    if len(middle) >= 2:
        growth = max(middle) - min(middle)
        print(f"  growth while running: {growth:.0f} MiB  (steady: {_met(growth < 50)})")

    total, rows, unique = kill_test()
    print(f"\nkill test: {KillingPool.killed} workers killed; {total} problems, {rows} rows,")
    print(f"  {unique} distinct  (nothing lost or doubled: {_met(total == rows == unique)})")
    print(f"\nafter: {load()}")
    return 0


def _met(flag: bool) -> str:
    return "met" if flag else "NOT met"


if __name__ == "__main__":
    sys.exit(main())
