"""How soon long native calls give up after Ctrl-C, beside scipy's cKDTree doing the same work.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_interrupt.py

Each case runs in a child process: a timer raises KeyboardInterrupt (as Ctrl-C would) a
fixed delay into the call, and the child reports how long after the signal the call returned
("late", wall-clock) and the processor time the whole call would have taken ("whole", from an
uninterrupted run of the same call or of a known share of it). cKDTree's build and batched
query never look at signals: they run to the end, and Python raises the interrupt only then,
so their "late" is the rest of the call. The ratio is tessaroid's late over cKDTree's.
The tests check the same calls by processor time only (tests/strategies.py), never by speed.
"""

from __future__ import annotations

import sys
from typing import Any

from common import fmt, print_markdown, ratio, run_json

CHILD_PRELUDE = """
import json, signal, sys, time
import numpy as np

def cpu_of(work):
    began = time.process_time()
    work()
    return time.process_time() - began

def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt

def late_after(work, delay):
    signal.signal(signal.SIGALRM, _raise_interrupt)
    armed = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        work()
        stopped = False
    except KeyboardInterrupt:
        stopped = True
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return stopped, time.perf_counter() - (armed + delay)
"""

#: (case, library, code setting `work`, `whole` and `delay`).
CASES: list[tuple[str, str, str]] = [
    (
        "build, 4M planar states",
        "tessaroid",
        """
from _tessaroid import KD_Tree
states = np.random.default_rng(5).random((4_000_000, 2))
work = lambda: KD_Tree(states)
whole = cpu_of(work)
delay = 0.2
""",
    ),
    (
        "build, 4M planar states",
        "cKDTree",
        """
from scipy.spatial import cKDTree
states = np.random.default_rng(5).random((4_000_000, 2))
work = lambda: cKDTree(states)
whole = cpu_of(work)
delay = 0.2
""",
    ),
    (
        "batch, 1M queries, k=16, 2 workers",
        "tessaroid",
        """
from tessaroid import KD_Tree, _planning
rng = np.random.default_rng(8)
tree = KD_Tree(rng.random((200_000, 2)))
queries = rng.random((1_000_000, 2))
work = lambda: _planning.query(tree, queries, 16, workers=2)
whole = cpu_of(work)
delay = 0.2
""",
    ),
    (
        "batch, 1M queries, k=16, 2 workers",
        "cKDTree",
        """
from scipy.spatial import cKDTree
rng = np.random.default_rng(8)
tree = cKDTree(rng.random((200_000, 2)))
queries = rng.random((1_000_000, 2))
work = lambda: tree.query(queries, 16, workers=2)
whole = cpu_of(work)
delay = 0.2
""",
    ),
    (
        "one query, k = all of 1M states",
        "tessaroid",
        """
from _tessaroid import KD_Tree
n = 1_000_000
tree = KD_Tree(np.random.default_rng(5).random((n, 2)))
work = lambda: tree.k_nearest_neighbors(np.array([0.5, 0.5]), n)
whole = cpu_of(work)
delay = 0.03
""",
    ),
    (
        "sampling a covered box, 1000 samples",
        "tessaroid",
        """
import _tessaroid as t
box = np.array([[-1.0, -1.0], [2.0, -1.0], [2.0, 2.0], [-1.0, 2.0]])
space = t.PolygonSpace([t.Polygon(box)], (0.0, 1.0), (0.0, 1.0))
work = lambda: space.sample_free_space(1000)
whole = 1000 / 2 * cpu_of(lambda: space.sample_free_space(2))
delay = 0.2
""",
    ),
]


def run_case(code: str) -> dict[str, Any]:
    tail = """
stopped, late = late_after(work, delay)
print(json.dumps({"stopped": stopped, "late": late, "whole": whole}))
"""
    return run_json([sys.executable, "-c", CHILD_PRELUDE + code + tail], timeout=600)


def main() -> None:
    results: dict[tuple[str, str], dict[str, Any]] = {}
    for case, library, code in CASES:
        try:
            results[(case, library)] = run_case(code)
        except (RuntimeError, OSError) as error:
            print(f"{case} / {library}: {error}", file=sys.stderr)
    rows = []
    for case in dict.fromkeys(case for case, _, _ in CASES):
        ours = results.get((case, "tessaroid"))
        theirs = results.get((case, "cKDTree"))
        rows.append(
            [
                case,
                fmt(max(ours["late"], 0.0)) if ours else "n/a",
                fmt(ours["whole"]) if ours else "n/a",
                fmt(max(theirs["late"], 0.0)) if theirs else "-",
                ratio(ours["late"] if ours else None, theirs["late"] if theirs else None),
            ]
        )
    print_markdown(
        "Stop after Ctrl-C (late: wall-clock after the signal; whole: CPU of the whole call)",
        ["case", "tessaroid late", "whole call (CPU)", "cKDTree late", "ratio"],
        rows,
    )


if __name__ == "__main__":
    main()
