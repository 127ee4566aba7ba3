"""Drawing big roadmaps, and what a query costs next to the build.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE MPLBACKEND=Agg python bench/bench_plot.py

1. ``tessaroid.plot.plot`` draws a roadmap of 10^4 nodes (k = 10, about 10^5 edges) into an
   800 x 800 PNG; goal: at most 3 s. What a user would otherwise write is one ``ax.plot`` call
   per edge; that loop is timed on a subset of the edges (all of them would take minutes) and
   scaled up to the full edge count, and the ratio is ours over that estimate.
2. ``plan`` at 10^4 nodes on bundled worlds: the query phase (connecting the start and the
   goal, then Dijkstra) against the build, median over several seeds; goal: the query adds at
   most 5 % to the build.
3. ``tessaroid.animate`` writes an 80-frame GIF of the 4 x 1 box leaving the bug trap, against
   what a user would write with matplotlib alone: a ``FuncAnimation`` over the same picture
   that moves one polygon patch to the body's outline each frame, saved by ``PillowWriter``.
"""

from __future__ import annotations

import io
import os
import statistics
import tempfile
import time
from collections.abc import Callable

import matplotlib

matplotlib.use("Agg")

from matplotlib.axes import Axes
from matplotlib.figure import Figure

from common import fmt
from tessaroid._core import dijkstra
from tessaroid._planning import build_roadmap
from tessaroid.graph import roadmap_arrays
from tessaroid.planner import BATCH_SIZE, connect, plan, world_space
from tessaroid.plot import plot
from tessaroid.world import load_world

NODES = 10_000
K = 10
#: Edges drawn one ``ax.plot`` call each by the naive loop.
NAIVE_EDGES = 2_000
SEEDS = (1, 2, 3, 4, 5, 6, 7)
WORLD = "maze"
#: Worlds whose queries are timed: the maze's path crosses the whole roadmap, the bugtrap's
#: goal is near its start in the graph too.
QUERY_WORLDS = ("maze", "bugtrap")
PLOT_GOAL_SECONDS = 3.0
QUERY_GOAL_SHARE = 0.05
REPEATS = 3


def _png(draw: Callable[[Axes], object]) -> tuple[float, float]:
    """Wall-clock and processor seconds to draw into a new 800 x 800 figure and write it as a
    PNG. Drawing runs on one thread, so on a busy machine the processor time is about what an
    idle one would take."""
    began, began_cpu = time.perf_counter(), time.process_time()
    figure = Figure(figsize=(8, 8), dpi=100)
    draw(figure.add_subplot())
    figure.savefig(io.BytesIO(), format="png", dpi=100, bbox_inches="tight")
    return time.perf_counter() - began, time.process_time() - began_cpu


def _processor_share(name: str, seed: int) -> float:
    """The query's processor time over the build's, the phases run as ``plan`` runs them: on a
    busy machine wall-clock times swell with whatever else runs, processor times much less."""
    world = load_world(name)
    assert world.start is not None and world.goal is not None
    space = world_space(world, seed=seed)
    began = time.process_time()
    roadmap = build_roadmap(space, NODES, K, batch_size=BATCH_SIZE)
    built = time.process_time()
    connect(roadmap, space, world.start)
    connect(roadmap, space, world.goal, also=world.start)
    dijkstra(roadmap, world.start, world.goal)
    return (time.process_time() - built) / (built - began)


def main() -> None:
    world = load_world(WORLD)
    result = plan(world, nodes=NODES, k=K, seed=1)
    arrays = roadmap_arrays(result.roadmap)
    edges = len(arrays.edges)

    # From the roadmap itself, so its export to arrays is part of the time.
    ours = [_png(lambda ax: plot(world, plan=result, ax=ax)) for _ in range(REPEATS)]
    ours_wall, ours_cpu = min(w for w, _ in ours), min(c for _, c in ours)
    subset = arrays.states[arrays.edges[:NAIVE_EDGES]]

    def naive(ax: Axes) -> None:
        for (x0, y0), (x1, y1) in subset:
            ax.plot([x0, x1], [y0, y1], color="#7da7d9", linewidth=0.4)

    naive_wall, naive_cpu = _png(naive)
    scale = edges / NAIVE_EDGES

    shares = {}
    for name in QUERY_WORLDS:
        builds, queries = [], []
        for seed in SEEDS:
            run = plan(load_world(name), nodes=NODES, k=K, seed=seed)
            builds.append(run.build_time)
            queries.append(run.query_time)
        shares[name] = (
            statistics.median(queries),
            statistics.median(builds),
            statistics.median(q / b for q, b in zip(queries, builds)),
            statistics.median(_processor_share(name, seed) for seed in SEEDS),
        )

    print(f"\nPlotting a roadmap of {NODES} nodes, k = {K}, {edges} edges, into an 800x800 PNG")
    print("| time | plot(), all edges | per-edge ax.plot, scaled to all | ratio | goal |")
    print("|---|---:|---:|---:|---|")
    for kind, mine, theirs in (("processor", ours_cpu, naive_cpu), ("wall", ours_wall, naive_wall)):
        verdict = "met" if mine <= PLOT_GOAL_SECONDS else "MISSED"
        print(
            f"| {kind} | {fmt(mine)} | {fmt(theirs * scale)} | {mine / (theirs * scale):.4f} |"
            f" ≤ {PLOT_GOAL_SECONDS:g} s: {verdict} |"
        )
    print(
        f"(per-edge loop timed on {NAIVE_EDGES} edges: {fmt(naive_cpu)} processor,"
        f" {fmt(naive_wall)} wall; best of {REPEATS} for plot())"
    )

    print(f"\nQuery against build, plan() at {NODES} nodes, k = {K}, median of {len(SEEDS)} seeds")
    print("| world | query | build | query / build | same, processor time | goal |")
    print("|---|---:|---:|---:|---:|---|")
    for name, (query, build, share, processor) in shares.items():
        verdict = "met" if share <= QUERY_GOAL_SHARE else "MISSED"
        print(
            f"| {name} | {fmt(query)} | {fmt(build)} | {share:.2%} | {processor:.2%} |"
            f" ≤ {QUERY_GOAL_SHARE:.0%} (wall): {verdict} |"
        )
    print("(query, build: plan()'s query_time and build_time, wall-clock)")


def animations() -> None:
    from matplotlib import animation
    from matplotlib.patches import Polygon as PolygonPatch

    from tessaroid import RigidBody, animate
    from tessaroid.robot_plot import path_states

    world = load_world("bugtrap")
    box = RigidBody.box(4.0, 1.0)
    result = plan(world, (42.0, 50.0, 0.0), (90.0, 50.0, 1.5708), robot=box, seed=7)
    frames = 80
    with tempfile.TemporaryDirectory() as folder:
        began = time.perf_counter()
        animate(world, result, os.path.join(folder, "ours.gif"), robot=box, frames=frames)
        ours = time.perf_counter() - began

        began = time.perf_counter()
        ax = plot(world, plan=result, robot=box)
        states = path_states(box, world, result.path, frames)
        patch = ax.add_patch(PolygonPatch(box.outlines(states[:1])[0], color="#1c7ed6"))

        def move(i: int) -> list[PolygonPatch]:
            patch.set_xy(box.outlines(states[i : i + 1])[0])
            return [patch]

        movie = animation.FuncAnimation(ax.figure, move, frames=frames)  # type: ignore[arg-type]
        movie.save(os.path.join(folder, "theirs.gif"), writer=animation.PillowWriter(fps=20))
        theirs = time.perf_counter() - began
    print(f"\nAn {frames}-frame GIF of the box leaving the bug trap, 800 x 800, wall-clock")
    print("| animate() | FuncAnimation + PillowWriter | ratio |")
    print("|---:|---:|---:|")
    print(f"| {fmt(ours)} | {fmt(theirs)} | {ours / theirs:.3f} |")


if __name__ == "__main__":
    main()
    animations()
