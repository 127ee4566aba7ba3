"""Planning on occupancy grids: build, query, path length and point checks on 512 x 512 maps.

Run: env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE .venv/bin/python bench/bench_maps.py [--quick]

Maps (bench/grid_maps.py, made here from a seed): 10% random cells, rooms with doors, mazes
with 4-cell and 1-cell corridors; cells of side 1. Every figure is ours over theirs.

- Build: seconds per roadmap node of a 6e4-node roadmap (k = 15) on the grid itself, against
  the same build in the 30-polygon world (bench/polygon_world.py) scaled to 512. Goal <= 1.3.
- Query: median seconds per query on that reused roadmap (the native overlay query, A*, then
  shortening), over random start and goal cell centres joined in the grid, run back to back.
  Goal <= 5 ms. "cold": the same queries again, each after the grid oracle's search for the
  length column, which pushes the roadmap out of the caches.
- Length: our shortened path over the shortest 8-connected grid path between the same cell
  centres, diagonal steps only between two free side neighbours (no corner cutting), by our
  own A* here. Goals: median <= 0.97, worst <= 1.0.
- OMPL C++: its PRM (bench/ompl/grid_bench.cpp) with the same grid checks and early-out (the
  summed-area table), k = 10, seconds per node, against ours with k = 10 and the same node
  count; the best of two runs each, taken in turn. Goal <= 0.5.
- The 1-cell maze is planned again with the bridge sampler (midpoints of draws on either side of
  a wall), the sampler plan() offers for narrow passages, and with the corners sampler
  (draws round the cells a corridor turns in), plan()'s default for a point in a grid world:
  uniform draws leave it unsolved. No sampler joins its corridors with 6e4 nodes: about 1.3e5
  of its cells are free, and every turn needs a node, so the corners row builds
  MAZE_1_CELL_NODES nodes, about what plan() reaches when it solves the maze corner to corner.
- World: seconds to build (validate) a world of 10^4 hexagons (goal <= 0.5 s); microseconds per
  World.is_free (uniform points, free or not) and per World.check_point (free points) on the
  random grid world, the 30-polygon world and the 10^4-hexagon world. Goal <= 10 us.

--maps NAME,... runs only the maps whose names contain one of the words given.
"""

from __future__ import annotations

import argparse
import heapq
import json
import math
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

import numpy as np
import numpy.typing as npt
from bench_ompl import ompl_binary
from grid_maps import grids
from polygon_world import world_rings

from tessaroid import World, _planning
from tessaroid.planner import _corner_deviation, grid_corners

BoolArray = npt.NDArray[np.bool_]
FloatArray = npt.NDArray[np.float64]

HERE = Path(__file__).resolve().parent
GRID_SOURCE = HERE / "ompl" / "grid_bench.cpp"
SIDE = 512
NODES = 60_000
K = 15
OMPL_NODES = 20_000
OMPL_K = 10
OMPL_REPEATS = 2
QUERIES = 30
MAZE_1_CELL_NODES = 150_000
SEED = 5


def grid_path_length(free: BoolArray, start: tuple[int, int], goal: tuple[int, int]) -> float:
    """The shortest 8-connected path between two cells (row, column), no corner cutting."""
    rows, columns = free.shape
    diagonal = math.sqrt(2.0)
    steps = [(dr, dc) for dr in (-1, 0, 1) for dc in (-1, 0, 1) if (dr, dc) != (0, 0)]
    best = {start: 0.0}
    gr, gc = goal

    def estimate(r: int, c: int) -> float:
        dr, dc = abs(r - gr), abs(c - gc)
        return (diagonal - 1.0) * min(dr, dc) + max(dr, dc)

    heap = [(estimate(*start), 0.0, start)]
    while heap:
        _, cost, (r, c) = heapq.heappop(heap)
        if (r, c) == goal:
            return cost
        if cost > best.get((r, c), math.inf):
            continue
        for dr, dc in steps:
            nr, nc = r + dr, c + dc
            if not (0 <= nr < rows and 0 <= nc < columns) or not free[nr, nc]:
                continue
            if dr and dc and not (free[r + dr, c] and free[r, c + dc]):
                continue
            step = diagonal if dr and dc else 1.0
            if cost + step < best.get((nr, nc), math.inf):
                best[(nr, nc)] = cost + step
                heapq.heappush(heap, (cost + step + estimate(nr, nc), cost + step, (nr, nc)))
    return math.inf


def components(free: BoolArray) -> npt.NDArray[np.int64]:
    """Labels of 4-connected free regions (-1 on blocked cells)."""
    from scipy import ndimage

    labels, _ = ndimage.label(free)
    return np.where(free, labels, -1).astype(np.int64)


def centre(cell: tuple[int, int], rows: int) -> FloatArray:
    r, c = cell
    return np.array([c + 0.5, rows - 1 - r + 0.5])


def query_pairs(
    free: BoolArray, rng: np.random.Generator, n: int
) -> list[tuple[tuple[int, int], tuple[int, int]]]:
    labels = components(free)
    largest = np.bincount(labels[labels >= 0]).argmax()
    cells = np.argwhere(labels == largest)
    pairs = []
    while len(pairs) < n:
        a, b = cells[rng.integers(len(cells), size=2)]
        if np.abs(a - b).sum() > SIDE // 4:
            pairs.append(((int(a[0]), int(a[1])), (int(b[0]), int(b[1]))))
    return pairs


def build(
    space: _planning.NativeSpace,
    nodes: int,
    k: int,
    start: FloatArray,
    sampler: str = "uniform",
    world: World | None = None,
) -> tuple[float, object]:
    corners = None
    deviation = None
    if sampler == "corners":
        # What plan() hands its corner sampler in a grid world.
        assert world is not None and world.grid is not None
        corners = grid_corners(world.grid)
        deviation = _corner_deviation(world, sampler)
    began = time.perf_counter()
    outcome = _planning.solve(
        space,
        start,
        start,
        nodes=nodes,
        k=k,
        seed=SEED,
        simplify=False,
        sampler=sampler,
        corners=corners,
        corner_deviation=deviation,
    )
    elapsed = time.perf_counter() - began
    return float(outcome["build_time"]) or elapsed, outcome["roadmap"]


def polygon_space(extent: float) -> tuple[_planning.NativeSpace, World]:
    world = World(((0.0, extent), (0.0, extent)), world_rings(3, extent))
    from tessaroid import world_space

    space = _planning.point_space(world_space(world, seed=0), (0.0, extent), (0.0, extent))
    return space, world


def ompl_per_node(grid: BoolArray, nodes: int) -> float | str:
    binary, reason = ompl_binary(GRID_SOURCE)
    if binary is None:
        return reason
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "grid.txt"
        lines = [f"grid {grid.shape[1]} {grid.shape[0]}"]
        lines += ["".join("1" if b else "0" for b in row) for row in grid]
        path.write_text("\n".join(lines) + "\n")
        done = subprocess.run(
            [str(binary), str(path), str(nodes), str(OMPL_K), str(SEED)],
            capture_output=True,
            text=True,
            check=False,
        )
    if done.returncode != 0:
        return f"grid_bench failed: {done.stderr.strip()[:200]}"
    result = json.loads(done.stdout)
    return float(result["seconds"]) / float(result["nodes"])


def per_call_us(world: World, points: FloatArray, check: bool) -> float:
    """Microseconds per World.is_free (or World.check_point) over the points in turn."""
    index = iter(range(10**9))
    if check:
        points = points[[world.is_free(p) for p in points]]

    def one() -> None:
        p = points[next(index) % len(points)]
        if check:
            world.check_point(p, "start")
        else:
            world.is_free(p)

    calls = 20_000
    return min(timeit.repeat(one, number=calls, repeat=3)) / calls * 1e6


def hexagon_rings(count: int = 10_000) -> tuple[FloatArray, ...]:
    """``count`` small hexagons spread over a 1000 x 1000 square (some overlap)."""
    rng = np.random.default_rng(1)
    side = 1000.0
    centres = rng.uniform(5.0, side - 5.0, (count, 2))
    angles = np.linspace(0.0, 2.0 * np.pi, 6, endpoint=False)
    shape = 1.5 * np.column_stack([np.cos(angles), np.sin(angles)])
    return tuple(centres[:, None, :] + shape[None, :, :])


def many_polygons(rings: tuple[FloatArray, ...]) -> World:
    return World(((0.0, 1000.0), (0.0, 1000.0)), rings)


def map_row(
    name: str,
    blocked: BoolArray,
    nodes: int,
    queries: int,
    poly_per_node: float,
    sampler: str = "uniform",
    with_ompl: bool = True,
) -> tuple[object, ...]:
    """One row of the table: build, queries with shortening, lengths, OMPL's build."""
    rng = np.random.default_rng(SEED)
    free = ~blocked
    world = World.from_grid(blocked)
    assert world.grid is not None
    space = _planning.raster_point_space(world.grid.raster)
    pairs = query_pairs(free, rng, queries)
    start = centre(pairs[0][0], SIDE)
    seconds, roadmap = build(space, nodes, K, start, sampler, world)
    per_node = seconds / nodes

    def one_query(a: tuple[int, int], b: tuple[int, int]) -> tuple[float, FloatArray]:
        s, g = centre(a, SIDE), centre(b, SIDE)
        began = time.perf_counter()
        found = _planning.query_path(space, roadmap, s, g)  # type: ignore[arg-type]
        path = np.asarray(found["path"], dtype=np.float64).reshape(-1, 2)
        if len(path) > 2:
            path = _planning.shorten(space, path, seed=SEED)
        return time.perf_counter() - began, path

    # Back to back, as a batch of queries runs; then again with the grid oracle's work between
    # them, which leaves the roadmap out of the caches (the cold figure).
    times, paths = [], []
    for a, b in pairs:
        seconds, path = one_query(a, b)
        times.append(seconds)
        paths.append(path)
    cold, ratios = [], []
    for (a, b), path in zip(pairs, paths):
        if len(path) == 0:
            ratios.append(math.inf)
        else:
            ours = float(np.linalg.norm(np.diff(path, axis=0), axis=1).sum())
            ratios.append(ours / grid_path_length(free, a, b))
        cold.append(one_query(a, b)[0])
    finite = [r for r in ratios if math.isfinite(r)]
    ompl: float | str = "not run for this sampler"
    ompl_ratio = math.nan
    if with_ompl:
        # Turn about, best of each: the machine is shared, and a burst of someone else's work
        # should not land on one side only.
        ours_runs, ompl_runs = [], []
        for _ in range(OMPL_REPEATS):
            small, _ = build(space, OMPL_NODES, OMPL_K, start, sampler, world)
            ours_runs.append(small / OMPL_NODES)
            ompl = ompl_per_node(blocked, OMPL_NODES)
            if not isinstance(ompl, float):
                break
            ompl_runs.append(ompl)
        if ompl_runs:
            ompl = min(ompl_runs)
            ompl_ratio = min(ours_runs) / ompl
    return (
        name,
        per_node * 1e6,
        per_node / poly_per_node,
        statistics.median(times) * 1e3,
        statistics.median(cold) * 1e3,
        len(finite),
        len(ratios),
        statistics.median(finite) if finite else math.nan,
        max(finite) if finite else math.nan,
        ompl_ratio,
        ompl if isinstance(ompl, str) else "",
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer nodes and queries")
    parser.add_argument("--maps", default="", help="only maps whose names hold one of these")
    args = parser.parse_args()
    nodes = NODES // 6 if args.quick else NODES
    queries = 10 if args.quick else QUERIES
    maps = grids(SEED)
    wanted = [w for w in args.maps.split(",") if w]
    runs = [(name, blocked, "uniform", nodes) for name, blocked in maps.items()]
    runs.append(("maze 1-cell", maps["maze 1-cell"], "bridge", nodes))
    maze_nodes = MAZE_1_CELL_NODES // 6 if args.quick else MAZE_1_CELL_NODES
    runs.append(("maze 1-cell", maps["maze 1-cell"], "corners", maze_nodes))
    runs = [r for r in runs if not wanted or any(w in r[0] for w in wanted)]

    polygon, poly_world = polygon_space(float(SIDE))
    poly_build, _ = build(polygon, nodes, K, np.array([1.0, 1.0]))
    poly_per_node = poly_build / nodes
    poly_small, _ = build(polygon, OMPL_NODES, OMPL_K, np.array([1.0, 1.0]))
    print(f"polygon world: {poly_per_node * 1e6:.2f} us per node ({nodes} nodes, k={K})")

    rows_out = []
    for name, blocked, sampler, run_nodes in runs:
        shown = name if sampler == "uniform" else f"{name}, {sampler} sampler"
        if run_nodes != nodes:
            shown += f", {run_nodes} nodes"
        rows_out.append(
            map_row(
                shown, blocked, run_nodes, queries, poly_per_node, sampler, sampler == "uniform"
            )
        )
        print(f"{shown}: done", flush=True)

    print()
    print(
        f"| map | build us/node | vs polygons (<=1.3) | query ms (<=5) | query ms, cold | "
        f"found | length median (<=0.97) | worst (<=1.0) | "
        f"per node vs OMPL C++, k={OMPL_K} (<=0.5) |"
    )
    print("|---|---|---|---|---|---|---|---|---|")
    for name, us, poly, query, query_cold, found, total, median, worst, ompl, why in rows_out:
        ompl_text = f"{ompl:.2f}" if math.isfinite(ompl) else f"n/a ({why})"
        print(
            f"| {name} | {us:.2f} | {poly:.2f} | {query:.2f} | {query_cold:.2f} | "
            f"{found}/{total} | "
            f"{median:.3f} | {worst:.3f} | {ompl_text} |"
        )
    print(f"\npolygon world, k={OMPL_K}: {poly_small / OMPL_NODES * 1e6:.2f} us per node")

    rings = hexagon_rings()
    began = time.perf_counter()
    dense = many_polygons(rings)
    validated = time.perf_counter() - began
    print(f"World of 10^4 hexagons built and validated in {validated:.3f} s (goal <= 0.5 s)")
    worlds = {
        "random grid": (World.from_grid(maps["random 10%"]), float(SIDE)),
        "30 polygons": (poly_world, float(SIDE)),
        "10^4 hexagons": (dense, 1000.0),
    }
    print("| world | is_free us | check_point us (goal <= 10) |")
    print("|---|---|---|")
    for label, (world, side) in worlds.items():
        points = np.random.default_rng(2).uniform(0.0, side, (4096, 2))
        world.is_free(points[0])  # builds any index once
        print(
            f"| {label} | {per_call_us(world, points, False):.2f} |"
            f" {per_call_us(world, points, True):.2f} |"
        )
    sys.stdout.flush()


if __name__ == "__main__":
    main()
