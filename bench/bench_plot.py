"""Drawing big roadmaps, and what a query costs next to the build.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE MPLBACKEND=Agg python bench/bench_plot.py

1. ``tessaroid.plot.plot`` draws a roadmap of 10^4 nodes (k = 10, about 10^5 edges) into an
   800 x 800 PNG; goal: at most 3 s. What a user would otherwise write is one ``ax.plot`` call
   per edge; that loop is timed on a subset of the edges (all of them would take minutes) and
   scaled up to the full edge count, and the ratio is ours over that estimate.
2. ``plan`` at 10^4 nodes on a bundled world: the query phase (connecting the start and the
   goal, then Dijkstra) against the build, median over several seeds; goal: the query adds at
   most 5 % to the build.
"""

from __future__ import annotations

import io
import statistics
import time

import matplotlib

matplotlib.use("Agg")

from common import fmt
from matplotlib.figure import Figure

from tessaroid.graph import roadmap_arrays
from tessaroid.planner import plan
from tessaroid.plot import plot
from tessaroid.world import load_world

NODES = 10_000
K = 10
#: Edges drawn one ``ax.plot`` call each by the naive loop.
NAIVE_EDGES = 5_000
SEEDS = (1, 2, 3, 4, 5, 6, 7)
WORLD = "maze"
PLOT_GOAL_SECONDS = 3.0
QUERY_GOAL_SHARE = 0.05
REPEATS = 3


def _png(draw: object) -> float:
    """Seconds to draw into a new 800 x 800 figure and write it as a PNG."""
    began = time.perf_counter()
    figure = Figure(figsize=(8, 8), dpi=100)
    axes = figure.add_subplot()
    draw(axes)  # type: ignore[operator]
    figure.savefig(io.BytesIO(), format="png", dpi=100, bbox_inches="tight")
    return time.perf_counter() - began


def main() -> None:
    world = load_world(WORLD)
    result = plan(world, nodes=NODES, k=K, seed=1)
    arrays = roadmap_arrays(result.roadmap)
    edges = len(arrays.edges)

    ours = min(_png(lambda ax: plot(world, plan=result, ax=ax)) for _ in range(REPEATS))
    subset = arrays.states[arrays.edges[:NAIVE_EDGES]]

    def naive(ax: object) -> None:
        for (x0, y0), (x1, y1) in subset:
            ax.plot([x0, x1], [y0, y1], color="#7da7d9", linewidth=0.4)  # type: ignore[attr-defined]

    naive_subset = _png(naive)
    naive_full = naive_subset * edges / NAIVE_EDGES

    builds, queries = [], []
    for seed in SEEDS:
        run = plan(world, nodes=NODES, k=K, seed=seed)
        builds.append(run.build_time)
        queries.append(run.query_time)
    build = statistics.median(builds)
    query = statistics.median(queries)
    shares = [q / b for q, b in zip(queries, builds)]
    share = statistics.median(shares)

    print(f"\nPlotting a roadmap of {NODES} nodes, k = {K}, {edges} edges, into an 800x800 PNG")
    print("| case | tessaroid | reference | ratio | goal |")
    print("|---|---:|---:|---:|---|")
    print(
        f"| plot(), all {edges} edges vs per-edge ax.plot ({NAIVE_EDGES} timed, scaled)"
        f" | {fmt(ours)} | {fmt(naive_full)} | {ours / naive_full:.4f} |"
        f" ≤ {PLOT_GOAL_SECONDS:g} s: {'met' if ours <= PLOT_GOAL_SECONDS else 'MISSED'} |"
    )
    print(f"| per-edge ax.plot, {NAIVE_EDGES} edges as measured | | {fmt(naive_subset)} | | |")

    print(f"\nQuery against build, plan() on {WORLD!r} at {NODES} nodes, k = {K},")
    print(f"median of {len(SEEDS)} seeds")
    print("| case | query | build | query / build | goal |")
    print("|---|---:|---:|---:|---|")
    print(
        f"| connect start and goal + dijkstra | {fmt(query)} | {fmt(build)} | {share:.2%} |"
        f" ≤ {QUERY_GOAL_SHARE:.0%}: {'met' if share <= QUERY_GOAL_SHARE else 'MISSED'} |"
    )


if __name__ == "__main__":
    main()
