"""build_prm in a polygon world, entirely native: time and peak memory per roadmap node.

Run: python bench/bench_polygon_prm.py [--profile]
Each size runs in a fresh process so that its peak memory is its own. With --profile (and
Linux `perf` installed) one 10^5 build is sampled and its time split by component.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
# numpy's BLAS threads spin for a while after any array operation; on a small machine they
# would compete with the build being measured.
QUIET_ENV = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
TARGETS = (1_000, 10_000, 100_000)
BATCH = 10
K = 10

CHILD = """
import json, sys, time
sys.path.insert(0, {here!r})
from common import peak_kib
from polygon_world import make_world
from _tessaroid import build_prm
space = make_world()
before = peak_kib()
best = float("inf")
for _ in range({repeats}):
    start = time.perf_counter()
    roadmap = build_prm({target}, {batch}, {k}, space)
    best = min(best, time.perf_counter() - start)
    nodes = roadmap.n_states
    del roadmap
after = peak_kib()
print(json.dumps({{"seconds": best, "nodes": nodes, "peak_kib": after - before}}))
"""

# Which component a native symbol belongs to, by the first matching fragment of its name.
COMPONENTS = [
    (
        "transition checks",
        (
            "segments_intersect",
            "segment_intersects_polygon",
            "in_segment",
            "clearly_apart",
            "valid_transition",
        ),
    ),
    (
        "sampling",
        (
            "inside_polygon",
            "inside_any_polygon",
            "random",
            "mt19937",
            "canonical",
            "sample_free_space",
        ),
    ),
    ("kd-tree", ("kdTree", "kdNode", "search_tree", "KNearest", "k_states_nearest")),
    ("add_node", ("Roadmap::", "add_node", "grown_lists", "_Rb_tree", "StateOrdering")),
    (
        "memory",
        (
            "malloc",
            "free",
            "memmove",
            "memcpy",
            "memset",
            "operator new",
            "unlink_chunk",
            "consolidate",
        ),
    ),
    ("builder loop", ("build_prm",)),
]


def run_size(target: int) -> dict:
    repeats = 3
    code = CHILD.format(here=str(HERE), repeats=repeats, target=target, batch=BATCH, k=K)
    out = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True, env=QUIET_ENV
    )
    return json.loads(out.stdout)


def profile() -> None:
    if shutil.which("perf") is None:
        print("\n(perf is not installed: no profile)")
        return
    code = CHILD.format(here=str(HERE), repeats=10, target=100_000, batch=BATCH, k=K)
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "perf.data"
        subprocess.run(
            ["perf", "record", "-F", "2000", "-o", str(data), sys.executable, "-c", code],
            capture_output=True,
            check=True,
            env=QUIET_ENV,
        )
        report = subprocess.run(
            [
                "perf",
                "report",
                "-i",
                str(data),
                "--no-children",
                "--sort",
                "dso,symbol",
                "--stdio",
                "--percent-limit",
                "0",
            ],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
    shares: dict[str, float] = defaultdict(float)
    for line in report.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split()
        percent = float(parts[0].rstrip("%"))
        dso, symbol = parts[1], " ".join(parts[3:])
        if "_tessaroid" not in dso and "libc" not in dso and "libstdc" not in dso:
            shares["interpreter and the rest"] += percent
            continue
        for name, fragments in COMPONENTS:
            if any(f in symbol for f in fragments):
                shares[name] += percent
                break
        else:
            # A stripped release build names only exported symbols; build with
            # CMAKE_BUILD_TYPE=RelWithDebInfo to have the local helpers named too.
            unnamed = symbol.startswith("0x")
            shares["native, unnamed" if unnamed else "other native"] += percent
    print("\nProfile of ten 10^5-edge builds in one process (perf samples, self time):")
    print("| component | share |")
    print("|---|---:|")
    for name, share in sorted(shares.items(), key=lambda item: -item[1]):
        print(f"| {name} | {share:.1f}% |")


def main() -> None:
    results = {target: run_size(target) for target in TARGETS}
    base = results[TARGETS[0]]
    base_per_node = base["seconds"] / base["nodes"]
    print(
        f"build_prm in a world of 30 polygons (300 edges), batch {BATCH}, k {K}: "
        "per-node cost as the roadmap grows"
    )
    print("| target edges | nodes | time | time per node | growth | peak memory per node |")
    print("|---:|---:|---:|---:|---:|---:|")
    for target, r in results.items():
        per_node = r["seconds"] / r["nodes"]
        memory = f"{r['peak_kib'] * 1024 / r['nodes']:.0f} B" if r["peak_kib"] > 0 else "n/a"
        print(
            f"| {target:,} | {r['nodes']:,} | {r['seconds'] * 1e3:.1f} ms |"
            f" {per_node * 1e6:.1f} µs | {per_node / base_per_node:.2f}x | {memory} |"
        )
    print("Goal: time per node grows at most 2x from 10^3 to 10^5 target edges.")
    if "--profile" in sys.argv:
        profile()


if __name__ == "__main__":
    start = time.perf_counter()
    main()
