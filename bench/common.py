"""Small timing helpers shared by the benchmarks."""

from __future__ import annotations

import time
from collections.abc import Callable


def best_time(run: Callable[[], object], repeats: int = 3) -> float:
    """Best wall-clock time of `repeats` runs, in seconds (the least disturbed run)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def print_table(title: str, rows: list[tuple[str, float, float, str]], goal_note: str) -> None:
    """Rows of (case, ours in seconds, theirs in seconds, goal text)."""
    print(f"\n{title}")
    print("| case | tessaroid | reference | ratio | goal |")
    print("|---|---:|---:|---:|---|")
    for case, ours, theirs, goal in rows:
        print(f"| {case} | {fmt(ours)} | {fmt(theirs)} | {ours / theirs:.3f} | {goal} |")
    if goal_note:
        print(goal_note)


def fmt(seconds: float) -> str:
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e6:.2f} µs"
