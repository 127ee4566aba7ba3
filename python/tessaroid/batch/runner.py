"""Running many problems on local worker processes or on a cluster.

Problems are cut into chunks of one group each (same world, robot, planner, parameters and
seed), so a worker builds a roadmap once and answers the whole chunk with it; a worker also
keeps its last few roadmaps, so the next chunk of a group it has seen costs no build. Only a
few chunks per worker are in flight at a time: the scheduler holds a bounded number of tasks
however many problems there are.

A chunk whose worker died is run again; one that keeps killing its worker is run problem by
problem, and a problem that still kills its worker is recorded with an error. Rows are written
by this process only, once each, as their chunks come back.
"""

from __future__ import annotations

import contextlib
import importlib
import math
import multiprocessing
import os
import signal
import time
from collections import OrderedDict, deque
from collections.abc import Callable, Iterable, Mapping, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, ProcessPoolExecutor
from concurrent.futures import wait as wait_futures
from concurrent.futures.process import BrokenProcessPool
from dataclasses import dataclass, replace
from pathlib import Path
from typing import IO, Any

import numpy as np

from tessaroid._version import __version__
from tessaroid.batch.adapter import Prepared, prepare, solve
from tessaroid.batch.problems import Problem, load_problems
from tessaroid.batch.results import ResultSink
from tessaroid.world import World, load_world

__all__ = ["BatchResult", "rerun", "run_batch", "run_chunk"]

#: Problems per chunk when not told: enough to amortise a task's overhead, few enough that
#: the work spreads over the workers.
DEFAULT_CHUNK = 64
#: Chunks in flight per worker: one running, one waiting, so no worker idles between chunks.
IN_FLIGHT_PER_WORKER = 2
#: Times a chunk is run again after its worker died, before it is split into single problems;
#: a single problem gets as many.
MAX_ATTEMPTS = 3
#: Roadmaps a worker keeps for the groups it saw last.
ROADMAP_CACHE = 2
#: How often the loop wakes to redraw the progress bar, in seconds.
TICK = 0.25


@dataclass(frozen=True)
class Chunk:
    """Problems of one group, run together on one worker."""

    problems: tuple[Problem, ...]
    save_paths: bool
    attempts: int = 0


@dataclass(frozen=True)
class BatchResult:
    """What :func:`run_batch` did: the path of the results, and how many runs it made."""

    out: Path
    table: Any
    ran: int
    skipped: int
    interrupted: bool


# ------------------------------------------------------------------------------ worker

_roadmaps: OrderedDict[tuple[str, str, str, str, int], Prepared] = OrderedDict()


def _prepared(world: World, problem: Problem) -> Prepared:
    key = problem.group
    if key in _roadmaps:
        _roadmaps.move_to_end(key)
        return _roadmaps[key]
    import json

    built = prepare(
        world, problem.robot, problem.planner, json.loads(problem.parameters), problem.seed
    )
    _roadmaps[key] = built
    while len(_roadmaps) > ROADMAP_CACHE:
        _roadmaps.popitem(last=False)
    return built


def run_chunk(chunk: Chunk) -> list[dict[str, Any]]:
    """Run the problems of ``chunk``; one row each, with the error if a run failed."""
    import json

    rows = []
    first = chunk.problems[0]
    if any(problem.group != first.group for problem in chunk.problems):
        raise ValueError("run_chunk: a chunk holds the problems of one group only")
    # A world that cannot be loaded fails its group's rows, not the whole batch.
    try:
        world = first.world.load()
        parameters = json.loads(first.parameters)
        prepared: Prepared | None = _prepared(world, first)
        failure = None
    except Exception as error:
        prepared, failure = None, f"{type(error).__name__}: {error}"
    for problem in chunk.problems:
        row = _blank_row(problem, __version__)
        if prepared is None:
            row["error"] = failure
        else:
            row["build_time"] = prepared.build_time
            try:
                outcome = solve(
                    world, prepared, problem.planner, parameters, problem.start, problem.goal
                )
            except Exception as error:
                row["error"] = f"{type(error).__name__}: {error}"
            else:
                row.update(
                    found=outcome.found,
                    length=outcome.length,
                    time=outcome.time,
                    status=outcome.status,
                    nodes=outcome.nodes,
                    nodes_expanded=outcome.nodes_expanded,
                    checks=outcome.checks,
                )
                reference = problem.reference_length
                if outcome.length is not None and reference:
                    row["ratio"] = outcome.length / reference
                if chunk.save_paths:
                    row["path_x"] = outcome.path[:, 0].tolist()
                    row["path_y"] = outcome.path[:, 1].tolist()
        rows.append(row)
    return rows


def _blank_row(problem: Problem, version: str) -> dict[str, Any]:
    return {
        "run_id": problem.run_id,
        "problem": problem.problem,
        "bucket": problem.bucket,
        "world": problem.world.key,
        "world_source": problem.world.source,
        "robot": problem.robot,
        "planner": problem.planner,
        "parameters": problem.parameters,
        "seed": problem.seed,
        "start_x": problem.start[0],
        "start_y": problem.start[1],
        "goal_x": problem.goal[0],
        "goal_y": problem.goal[1],
        "found": False,
        "reference_length": problem.reference_length,
        "version": version,
        "path_x": [],
        "path_y": [],
    }


def _ignore_interrupts() -> None:
    # Ctrl-C reaches the whole process group: the main process decides what stops.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def rerun(row: Mapping[str, Any], world: World | None = None) -> tuple[bool, np.ndarray]:
    """Run the problem of one results row again, alone: whether found, and the path.

    The roadmap is built afresh from the row's seed, so the path is the one the batch found.
    ``world`` is loaded from the row's ``world_source`` when not given.
    """
    import json

    if world is None:
        if row.get("world_source") is None:
            raise ValueError("rerun: the row names no world source; pass the world")
        world = load_world(row["world_source"])
    parameters = json.loads(row["parameters"])
    prepared = prepare(world, row["robot"], row["planner"], parameters, int(row["seed"]))
    outcome = solve(
        world,
        prepared,
        row["planner"],
        parameters,
        (row["start_x"], row["start_y"]),
        (row["goal_x"], row["goal_y"]),
    )
    return outcome.found, outcome.path


# ------------------------------------------------------------------------------- pools


class _LocalPool:
    """Worker processes on this machine, started fresh (no fork of a threaded parent)."""

    def __init__(self, workers: int) -> None:
        self.workers = workers
        self.capacity = workers * IN_FLIGHT_PER_WORKER
        methods = multiprocessing.get_all_start_methods()
        self.context = multiprocessing.get_context(
            "forkserver" if "forkserver" in methods else "spawn"
        )
        self.executor = self._start()

    def _start(self) -> ProcessPoolExecutor:
        return ProcessPoolExecutor(
            self.workers, mp_context=self.context, initializer=_ignore_interrupts
        )

    def submit(self, chunk: Chunk) -> Any:
        return self.executor.submit(run_chunk, chunk)

    def wait(self, futures: Sequence[Any], timeout: float) -> set[Any]:
        done, _ = wait_futures(futures, timeout=timeout, return_when=FIRST_COMPLETED)
        return done

    def died(self, error: BaseException) -> bool:
        return isinstance(error, BrokenProcessPool)

    def recover(self) -> None:
        """A broken pool serves no more: start a new one."""
        self.executor.shutdown(wait=False, cancel_futures=True)
        self.executor = self._start()

    def pids(self) -> list[int]:
        processes = getattr(self.executor, "_processes", None) or {}
        return [int(pid) for pid in processes]

    def close(self, now: bool) -> None:
        if now:
            for pid in self.pids():
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGTERM)
        self.executor.shutdown(wait=True, cancel_futures=True)


class _InlinePool:
    """This process alone, one chunk at a time: for debugging, and where processes cannot be
    started."""

    capacity = 1

    def submit(self, chunk: Chunk) -> Any:
        future: Future[list[dict[str, Any]]] = Future()
        future.set_result(run_chunk(chunk))
        return future

    def wait(self, futures: Sequence[Any], timeout: float) -> set[Any]:
        del timeout
        return set(futures)

    def died(self, error: BaseException) -> bool:
        del error
        return False

    def recover(self) -> None:
        pass

    def close(self, now: bool) -> None:
        del now


class _DaskPool:
    """Workers of a Dask distributed cluster, reached through a client."""

    def __init__(self, client: Any) -> None:
        self.client = client
        threads = sum(client.nthreads().values()) or 1
        self.capacity = threads * IN_FLIGHT_PER_WORKER

    def submit(self, chunk: Chunk) -> Any:
        return self.client.submit(run_chunk, chunk, pure=False)

    def wait(self, futures: Sequence[Any], timeout: float) -> set[Any]:
        distributed = _distributed()
        try:
            done, _ = distributed.wait(
                list(futures), timeout=timeout, return_when="FIRST_COMPLETED"
            )
        except (TimeoutError, distributed.TimeoutError):
            return set()
        return set(done)

    def died(self, error: BaseException) -> bool:
        return isinstance(error, _distributed().KilledWorker)

    def recover(self) -> None:
        pass

    def close(self, now: bool) -> None:
        del now


def _distributed() -> Any:
    """The ``distributed`` module (untyped for mypy, and imported only when used)."""
    return importlib.import_module("distributed")


_Pool = _LocalPool | _InlinePool | _DaskPool

# -------------------------------------------------------------------------------- loop


def _chunks(problems: Iterable[Problem], size: int, save_paths: bool) -> list[Chunk]:
    groups: dict[tuple[str, str, str, str, int], list[Problem]] = {}
    for problem in problems:
        groups.setdefault(problem.group, []).append(problem)
    return [
        Chunk(tuple(members[i : i + size]), save_paths)
        for members in groups.values()
        for i in range(0, len(members), size)
    ]


def _died_rows(chunk: Chunk) -> list[dict[str, Any]]:
    rows = []
    for problem in chunk.problems:
        row = _blank_row(problem, __version__)
        row["error"] = f"WorkerDied: the worker running this problem died {MAX_ATTEMPTS} times"
        rows.append(row)
    return rows


def _execute(
    pool: _Pool,
    chunks: Sequence[Chunk],
    deliver: Callable[[list[dict[str, Any]]], None],
    tick: Callable[[], None],
) -> None:
    queue = deque(chunks)
    in_flight: dict[Any, Chunk] = {}
    while queue or in_flight:
        while queue and len(in_flight) < pool.capacity:
            chunk = queue.popleft()
            in_flight[pool.submit(chunk)] = chunk
        done = pool.wait(list(in_flight), TICK)
        if any(_broke(pool, future) for future in done) and isinstance(pool, _LocalPool):
            # Every chunk in flight goes down with a local pool: gather them all before
            # starting a new one.
            done = set(in_flight)
            wait_futures(list(done))
            pool.recover()
        for future in done:
            chunk = in_flight.pop(future)
            if _broke(pool, future):
                retries = _retry(chunk)
                queue.extendleft(reversed(retries))
                if not retries:
                    deliver(_died_rows(chunk))
            else:
                deliver(future.result())
        tick()


def _broke(pool: _Pool, future: Any) -> bool:
    """Whether ``future`` failed because its worker died (other errors are raised)."""
    if future.cancelled():
        return True
    error = future.exception()
    return error is not None and pool.died(error)


def _retry(chunk: Chunk) -> list[Chunk]:
    """What to run after ``chunk``'s worker died: itself again, its problems one by one, or
    nothing (its problems are then recorded as failed)."""
    if chunk.attempts + 1 < MAX_ATTEMPTS:
        return [replace(chunk, attempts=chunk.attempts + 1)]
    if len(chunk.problems) > 1:
        return [Chunk((problem,), chunk.save_paths) for problem in chunk.problems]
    return []


def run_batch(
    problems: str | os.PathLike[str] | Sequence[Problem],
    out: str | os.PathLike[str],
    *,
    workers: int | None = None,
    scheduler: str | None = None,
    client: Any = None,
    chunk_size: int | None = None,
    save_paths: str | os.PathLike[str] | None = None,
    progress: IO[str] | None = None,
) -> BatchResult:
    """Run many planning problems and record one row per run in the Parquet file ``out``.

    Runs already in ``out`` are skipped, so a stopped batch resumes where it stopped. Ctrl-C
    keeps the finished rows (and raises KeyboardInterrupt once they are saved).

    Args:
        problems: a ``.scen`` scenario file, an experiment file, or problems made with
            :mod:`tessaroid.batch.problems`.
        out: the results file, created or extended.
        workers: local worker processes (default: one per core); 0 runs every problem in
            this process, one after the other.
        scheduler: the address of a Dask distributed scheduler to run on instead.
        client: a Dask ``distributed.Client`` to run on instead (takes precedence).
        chunk_size: problems per task (default: up to 64, fewer when there are few problems).
        save_paths: also store every path, with its run, in this Parquet file.
        progress: a terminal stream to draw a progress bar on (none when None).

    Returns:
        The results table (all rows in ``out``), and counts of runs made and skipped.
    """
    if isinstance(problems, (str, os.PathLike)):
        problems = load_problems(problems)
    out = Path(out)
    if workers is not None and workers < 0:
        raise ValueError(f"run_batch: workers must be 0 or more, not {workers}")
    if chunk_size is not None and chunk_size < 1:
        raise ValueError(f"run_batch: chunk_size must be at least 1, not {chunk_size}")
    sink = ResultSink(out, save_paths)
    todo = [problem for problem in problems if problem.run_id not in sink.seen]
    skipped = len(problems) - len(todo)
    made_client = None
    pool: _Pool | None = None
    bar = _Progress(len(todo), progress) if progress is not None else None
    interrupted = False
    ran = 0

    def deliver(rows: list[dict[str, Any]]) -> None:
        nonlocal ran
        ran += sink.add(rows)
        if bar is not None:
            bar.add(rows)

    try:
        if todo:
            if client is None and scheduler is not None:
                client = made_client = _distributed().Client(scheduler)
            if client is not None:
                pool = _DaskPool(client)
                lanes = pool.capacity // IN_FLIGHT_PER_WORKER
            else:
                lanes = workers if workers is not None else os.cpu_count() or 1
            size = chunk_size or _chunk_size(len(todo), lanes)
            chunks = _chunks(todo, size, save_paths is not None)
            if pool is None:
                pool = _InlinePool() if lanes == 0 else _LocalPool(min(lanes, len(chunks)))
            _execute(pool, chunks, deliver, bar.draw if bar is not None else lambda: None)
    except KeyboardInterrupt:
        interrupted = True
        raise
    finally:
        if pool is not None:
            pool.close(now=interrupted)
        if made_client is not None:
            made_client.close()
        if bar is not None:
            bar.clear()
        table = sink.finish()
    return BatchResult(out=out, table=table, ran=ran, skipped=skipped, interrupted=interrupted)


def _chunk_size(count: int, lanes: int) -> int:
    # At least four chunks per worker, so a slow chunk does not leave the others idle at the end.
    return max(1, min(DEFAULT_CHUNK, math.ceil(count / (4 * max(lanes, 1)))))


class _Progress:
    """One line on a terminal: problems done, no path, errors, rate and time left."""

    def __init__(self, total: int, stream: IO[str]) -> None:
        self.total = total
        self.stream = stream
        self.done = self.no_path = self.errors = 0
        self.began = time.perf_counter()
        self.shown = False

    def add(self, rows: Iterable[Mapping[str, Any]]) -> None:
        for row in rows:
            self.done += 1
            if row.get("error"):
                self.errors += 1
            elif not row.get("found"):
                self.no_path += 1

    def draw(self) -> None:
        elapsed = time.perf_counter() - self.began
        share = self.done / self.total if self.total else 1.0
        filled = int(share * 30)
        rate = self.done / elapsed if elapsed > 0 else 0.0
        left = (self.total - self.done) / rate if rate > 0 else math.inf
        eta = "?" if not math.isfinite(left) else _duration(left)
        self.stream.write(
            f"\r\x1b[2Kbench [{'#' * filled}{'-' * (30 - filled)}] {self.done}/{self.total}"
            f" problems, {self.no_path} no path, {self.errors} failed, {rate:.1f}/s,"
            f" {eta} left"
        )
        self.stream.flush()
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\x1b[2K")
            self.stream.flush()


def _duration(seconds: float) -> str:
    if seconds < 60:
        return f"{seconds:.0f} s"
    if seconds < 3600:
        return f"{seconds / 60:.0f} min"
    return f"{seconds / 3600:.1f} h"
