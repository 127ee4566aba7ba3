"""build_prm beside OMPL's PRM (C++ and Python) in one polygon world, then the kd-trees.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_ompl.py
     [--skip-kd-tree] [--full]

All three sides build a roadmap in the same world of 30 ten-sided obstacles on [0, 100]²,
read from one file that this script writes, with 10 nearest states as edge candidates and
exact segment-against-polygon checks: a transition is valid when its segment touches no
obstacle edge and does not lie inside an obstacle.

- OMPL C++: bench/ompl/prm_bench.cpp, compiled here against Debian's libompl-dev (installed
  when missing and apt-get is at hand) and cached under bench/results/. Its checks are native.
- OMPL Python: PyPI's `ompl` with a shapely-based checker, as a Python user would write it.
- tessaroid: `build_prm(target_count, batch, k, PolygonSpace)`. Its target counts the batch
  plus accepted edges, so it gets the edge count OMPL C++ reached at the same size, and every
  figure is per node actually built. Its sampling has no seed to fix.

Each build runs in a fresh process (its peak memory is its own); each figure is the median of
that size's runs, each OMPL run with its own fixed seed. Ratios are ours over theirs.
--full runs 10^6 three times too (two more builds of minutes each per side); by default once.
"""

from __future__ import annotations

import hashlib
import os
import shutil
import statistics
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from polygon_world import read_world, space_from_rings, world_rings, write_world
from prm_child import shapely_checks

from common import QUIET_ENV, fmt, fmt_bytes, print_markdown, ratio, run_json

HERE = Path(__file__).resolve().parent
RESULTS = HERE / "results"
SOURCE = HERE / "ompl" / "prm_bench.cpp"

EXTENT = 100.0
WORLD_SEED = 3
K = 10
BATCH = 10
SIZES = (1_000, 10_000, 100_000, 1_000_000)
# Runs per size: the largest takes minutes per run on each side.
RUNS = {1_000: 5, 10_000: 5, 100_000: 3, 1_000_000: 1}
FULL_RUNS = {**RUNS, 1_000_000: 3}
# OMPL from Python calls back into Python for every check: ten times the nodes is ten times
# the time, so 10^6 would take longer than the whole benchmark may.
PYTHON_MAX_NODES = 100_000
CHILD_TIMEOUT_S = 1800.0
AGREEMENT_SEGMENTS = 10_000
AGREEMENT_SEED = 11


@dataclass
class Side:
    """Median figures of one side at one size, or the reason it has none."""

    runs: int = 0
    seconds: float = 0.0
    nodes: float = 0.0
    edges: float = 0.0
    peak_kib: float = 0.0
    missing: str = ""

    @property
    def per_node_s(self) -> float | None:
        return self.seconds / self.nodes if self.runs else None

    @property
    def bytes_per_node(self) -> float | None:
        return self.peak_kib * 1024 / self.nodes if self.runs and self.peak_kib > 0 else None


def measure(commands: list[list[str]]) -> Side:
    """Run each command (one build each) and keep the medians."""
    try:
        results = [run_json(c, timeout=CHILD_TIMEOUT_S) for c in commands]
    except (RuntimeError, subprocess.TimeoutExpired) as failure:
        return Side(missing=f"failed: {failure}")

    def median(key: str) -> float:
        return float(statistics.median(r[key] for r in results))

    return Side(
        runs=len(results),
        seconds=median("seconds"),
        nodes=median("nodes"),
        edges=median("edges"),
        peak_kib=median("peak_kib"),
    )


def ompl_include_dir() -> Path | None:
    found = sorted(Path("/usr/include").glob("ompl*/ompl/geometric/planners/prm/PRM.h"))
    return found[-1].parents[4] if found else None


def install_ompl() -> str:
    """Install libompl-dev with apt; an empty string on success, else why not."""
    if shutil.which("apt-get") is None:
        return "libompl-dev is missing and apt-get is unavailable"
    if os.geteuid() != 0:
        return "libompl-dev is missing and installing it needs root"
    env = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}
    for command in (["apt-get", "update", "-q"], ["apt-get", "install", "-y", "-q", "libompl-dev"]):
        done = subprocess.run(command, capture_output=True, text=True, env=env, check=False)
        if done.returncode != 0:
            last = (done.stderr.strip().splitlines() or ["no message"])[-1]
            return f"`{' '.join(command)}` failed: {last}"
    return ""


def ompl_binary(source: Path = SOURCE) -> tuple[Path | None, str]:
    """The compiled C++ bench ``source`` (built once per version), or why there is none."""
    if ompl_include_dir() is None:
        print("Installing libompl-dev with apt-get...", flush=True)
        reason = install_ompl()
        if reason:
            return None, reason
    include = ompl_include_dir()
    if include is None:
        return None, "libompl-dev installed no PRM header"
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        return None, "no C++ compiler (g++) found"
    RESULTS.mkdir(exist_ok=True)
    # The shared headers beside the source are part of what is compiled.
    headers = b"".join(path.read_bytes() for path in sorted(source.parent.glob("*.hpp")))
    digest = hashlib.sha256(source.read_bytes() + headers + str(include).encode()).hexdigest()[:12]
    binary = RESULTS / f"{source.stem}-{digest}"
    if binary.exists():
        return binary, ""
    print("Compiling the OMPL C++ bench...", flush=True)
    command = [compiler, "-O2", "-std=c++17", f"-I{include}"]
    if Path("/usr/include/eigen3").is_dir():
        command.append("-I/usr/include/eigen3")
    command += [str(source), "-o", str(binary), "-lompl"]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        return None, f"compiling {source.name} failed: {done.stderr.strip()[:200]}"
    return binary, ""


def ompl_python_reason() -> str:
    """Empty when PyPI's ompl (and shapely, its checker) import here, else why not."""
    probe = "import ompl.base, ompl.geometric, shapely"
    done = subprocess.run(
        [sys.executable, "-c", probe], capture_output=True, text=True, env=QUIET_ENV, check=False
    )
    if done.returncode == 0:
        return ""
    last = (done.stderr.strip().splitlines() or ["no message"])[-1]
    return f"cannot import ompl on Python {sys.version_info.major}.{sys.version_info.minor}: {last}"


def checker_agreement(
    world: Path, binary: Path | None, python_reason: str, count: int = AGREEMENT_SEGMENTS
) -> str:
    """How often each side's segment check agrees with PolygonSpace.valid_transition.

    Short random segments, so that many touch an obstacle and many do not; their ends may lie
    inside obstacles, which the checks must refuse too.
    """
    rings, extent = read_world(world)
    rng = np.random.default_rng(AGREEMENT_SEED)
    starts = rng.uniform(0.0, extent, (count, 2))
    angles = rng.uniform(0.0, 2.0 * np.pi, count)
    lengths = rng.uniform(0.0, 0.15 * extent, count)
    ends = starts + lengths[:, None] * np.column_stack([np.cos(angles), np.sin(angles)])
    space = space_from_rings(rings, extent)
    ours = np.array([space.valid_transition(a, b) for a, b in zip(starts, ends)])
    parts = [f"{np.count_nonzero(ours):,} of {count:,} random segments are free"]
    if binary is not None:
        segments = np.hstack([starts, ends]).tolist()
        lines = "\n".join(" ".join(repr(v) for v in segment) for segment in segments)
        done = subprocess.run(
            [str(binary), str(world), "check"],
            input=lines,
            capture_output=True,
            text=True,
            check=False,
        )
        native = np.array([line == "1" for line in done.stdout.split()])
        parts.append(f"OMPL C++ checker agrees on {np.count_nonzero(native == ours):,}")
    if not python_reason:
        _, segment_free = shapely_checks(rings)
        python = np.array([segment_free(*a, *b) for a, b in zip(starts, ends)])
        parts.append(f"the shapely checker on {np.count_nonzero(python == ours):,}")
    return "Checks: " + "; ".join(parts) + "."


def child(*args: object) -> list[str]:
    return [sys.executable, str(HERE / "prm_child.py"), *(str(a) for a in args)]


def main() -> None:
    runs = FULL_RUNS if "--full" in sys.argv else RUNS
    RESULTS.mkdir(exist_ok=True)
    world = RESULTS / "polygon_world_100.txt"
    write_world(world, world_rings(WORLD_SEED, EXTENT), EXTENT)
    binary, native_reason = ompl_binary()
    python_reason = ompl_python_reason()
    agreement = checker_agreement(world, binary, python_reason)

    table: dict[int, dict[str, Side]] = {}
    for size in SIZES:
        seeds = range(1, runs[size] + 1)
        print(f"Measuring {size:,} nodes ({runs[size]} run(s) per side)...", flush=True)
        native = (
            measure([[str(binary), str(world), str(size), str(K), str(s)] for s in seeds])
            if binary is not None
            else Side(missing=native_reason)
        )
        # OMPL's edge count at this size makes our builder stop near the same node count;
        # without it, about nine edges per node is what this world gives.
        edges = round(native.edges) if native.runs else 9 * size
        ours = measure([child("tessaroid", world, BATCH + edges, BATCH, K) for _ in seeds])
        if python_reason:
            python = Side(missing=python_reason)
        elif size > PYTHON_MAX_NODES:
            python = Side(missing="skipped: over the time budget of this benchmark")
        else:
            python = measure([child("ompl-python", world, size, K, s) for s in seeds])
        table[size] = {"tessaroid": ours, "OMPL C++": native, "OMPL Python": python}
    report(table)
    print(agreement)

    if "--skip-kd-tree" not in sys.argv:
        import bench_kd_tree

        bench_kd_tree.main()


def report(table: dict[int, dict[str, Side]]) -> None:
    first = SIZES[0]
    rows = []
    for size, sides in table.items():
        for name, side in sides.items():
            if not side.runs:
                label = "skipped" if side.missing.startswith("skipped") else "none"
                rows.append([f"{size:,}", name, f"{label} (below)", *["-"] * 6])
                continue
            base = table[first][name].per_node_s
            per_node = side.per_node_s
            growth = f"{per_node / base:.2f}x" if base and per_node else "-"
            memory = side.bytes_per_node
            rows.append(
                [
                    f"{size:,}",
                    name,
                    str(side.runs),
                    f"{side.nodes:,.0f}",
                    f"{side.edges / side.nodes:.2f}",
                    fmt(side.seconds),
                    fmt(per_node or 0.0),
                    growth,
                    fmt_bytes(memory) if memory else "n/a",
                ]
            )
    print_markdown(
        f"PRM in a world of 30 polygons (300 edges) on [0, {EXTENT:g}]², k = {K}: "
        "medians of the runs, each build in its own process",
        [
            "nodes",
            "side",
            "runs",
            "nodes built",
            "edges per node",
            "time",
            "time per node",
            f"growth from {first:,}",
            "peak memory per node",
        ],
        rows,
    )

    ratio_rows = []
    for size, sides in table.items():
        ours, native, python = sides["tessaroid"], sides["OMPL C++"], sides["OMPL Python"]
        speed_up = (
            f"{python.per_node_s / ours.per_node_s:.1f}x"
            if python.per_node_s and ours.per_node_s
            else "-"
        )
        ratio_rows.append(
            [
                f"{size:,}",
                ratio(ours.per_node_s, native.per_node_s),
                ratio(ours.bytes_per_node, native.bytes_per_node),
                ratio(ours.per_node_s, python.per_node_s),
                speed_up,
                ratio(ours.bytes_per_node, python.bytes_per_node),
            ]
        )
    print_markdown(
        "Ratios per node, tessaroid over the other side (below 1: tessaroid is faster or smaller)",
        [
            "nodes",
            "time / OMPL C++",
            "memory / OMPL C++",
            "time / OMPL Python",
            "speed-up over OMPL Python",
            "memory / OMPL Python",
        ],
        ratio_rows,
    )
    missing = [
        f"- {name} at {size:,}: {side.missing}"
        for size, sides in table.items()
        for name, side in sides.items()
        if side.missing
    ]
    if missing:
        print("\nSides without figures:")
        print("\n".join(missing))


if __name__ == "__main__":
    main()
