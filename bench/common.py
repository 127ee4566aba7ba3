"""Helpers shared by the benchmarks: timing, child processes and table printing."""

from __future__ import annotations

import json
import os
import resource
import statistics
import subprocess
import time
from collections.abc import Callable, Sequence
from typing import Any

# numpy's BLAS threads keep spinning after array operations and would compete with the code
# being measured on a small machine. OMP_NUM_THREADS is left alone: pykdtree's batched queries
# use OpenMP threads, every core by default, as cKDTree does with workers=-1.
QUIET_ENV = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}


def best_time(run: Callable[[], object], repeats: int = 3) -> float:
    """Best wall-clock time of `repeats` runs, in seconds (the least disturbed run)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def median_time(run: Callable[[], object], repeats: int = 5) -> float:
    """Median wall-clock time of `repeats` runs, in seconds."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak_kib() -> int:
    """This process's peak resident memory so far, in KiB.

    Linux carries ru_maxrss over from the parent's image through exec, so a child started by a
    larger benchmark process would see the parent's peak; VmHWM belongs to this image alone.
    """
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def run_json(
    command: Sequence[str], env: dict[str, str] | None = None, timeout: float | None = None
) -> dict[str, Any]:
    """Run a child that prints one JSON object on its last output line, and return it.

    A failing child raises RuntimeError with the end of its error output, so that the
    benchmark's table can say why a cell is missing.
    """
    done = subprocess.run(
        list(command),
        capture_output=True,
        text=True,
        env=QUIET_ENV if env is None else env,
        timeout=timeout,
        check=False,
    )
    if done.returncode != 0:
        tail = done.stderr.strip().splitlines()[-3:]
        raise RuntimeError(f"exit {done.returncode}: {' / '.join(tail)}")
    result: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def print_table(title: str, rows: list[tuple[str, float, float, str]], goal_note: str) -> None:
    """Rows of (case, ours in seconds, theirs in seconds, goal text)."""
    print(f"\n{title}")
    print("| case | tessaroid | reference | ratio | goal |")
    print("|---|---:|---:|---:|---|")
    for case, ours, theirs, goal in rows:
        print(f"| {case} | {fmt(ours)} | {fmt(theirs)} | {ours / theirs:.3f} | {goal} |")
    if goal_note:
        print(goal_note)


def print_markdown(title: str, headers: Sequence[str], rows: Sequence[Sequence[str]]) -> None:
    """A markdown table; the first column is left-aligned, the others right-aligned."""
    print(f"\n{title}")
    print("| " + " | ".join(headers) + " |")
    print("|---|" + "---:|" * (len(headers) - 1))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def fmt(seconds: float) -> str:
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e6:.2f} µs"


def fmt_bytes(count: float) -> str:
    if count >= 1 << 20:
        return f"{count / (1 << 20):.1f} MiB"
    if count >= 1 << 10:
        return f"{count / (1 << 10):.1f} KiB"
    return f"{count:.0f} B"


def ratio(ours: float | None, theirs: float | None) -> str:
    """Ours over theirs, or a dash when either side has no figure."""
    if ours is None or theirs is None or theirs == 0:
        return "-"
    return f"{ours / theirs:.3f}"
