"""Every seeded result a refactor must leave alone, saved to one file, and two such files compared.

    python ci/paths_snapshot.py save OUT.npz        # plan, build, search, query; save it all
    python ci/paths_snapshot.py compare A.npz B.npz  # bit for bit; exit status 1 on a difference

What is saved, every array under a name of its own:

- ``plan/<world>/<seed>/...``: ``tessaroid.plan`` with default settings on every bundled world
  for a few seeds: the path, the roadmap path, found, cost, length, and the roadmap itself
  (states by node id, edges, costs);
- ``example/...``: the worlds of the examples, planned as the examples plan them and built with
  ``build_prm`` and searched with ``dijkstra`` on a seeded space;
- ``kdtree/...``: nearest, k-nearest, batched (one and two workers) and export answers of
  kd-trees over seeded random states, ties included.

Run it before a change that must not change results, keep the file outside the tree, run it
after, and compare. A difference in any array, down to the last bit of a float, is reported.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from pathlib import Path

import numpy as np
import numpy.typing as npt

import tessaroid
from tessaroid import _planning

Arrays = dict[str, npt.NDArray[np.generic]]

#: Seeds of the plans on bundled worlds: small, large and the examples' own.
PLAN_SEEDS = (0, 1, 7, 12345, 2**63 + 11)
#: Seeds of the random kd-tree contents.
TREE_SEEDS = (0, 3)

# The worlds of examples/plan_in_polygons.py and examples/your_own_world.py.
ROOM = [[0.0, 0.0], [0.0, 10.0], [10.0, 10.0], [10.0, 0.0]]
BLOCKS = [
    [[2.0, 0.0], [4.0, 0.0], [4.0, 7.0], [2.0, 7.0]],
    [[6.0, 3.0], [8.0, 3.0], [8.0, 10.0], [6.0, 10.0]],
]
TWO_WALLS = [
    [[2.0, 0.0], [4.0, 0.0], [4.0, 7.0], [2.0, 7.0]],
    [[6.0, 3.0], [6.0, 10.0], [8.0, 10.0], [8.0, 3.0]],
]


def roadmap_arrays(prefix: str, roadmap: tessaroid.Roadmap, out: Arrays) -> None:
    arrays = tessaroid.roadmap_arrays(roadmap)
    out[f"{prefix}/n_states"] = np.array(roadmap.n_states)
    out[f"{prefix}/states"] = arrays.states
    out[f"{prefix}/edges"] = arrays.edges
    out[f"{prefix}/costs"] = arrays.costs
    # Lexicographic order and adjacency as the native module reports them.
    out[f"{prefix}/sorted_states"] = roadmap.states


def plan_arrays(prefix: str, result: tessaroid.Plan, out: Arrays) -> None:
    out[f"{prefix}/path"] = result.path
    out[f"{prefix}/roadmap_path"] = result.roadmap_path
    out[f"{prefix}/found"] = np.array(result.found)
    out[f"{prefix}/cost"] = np.array(result.cost)
    out[f"{prefix}/length"] = np.array(result.length)
    roadmap_arrays(f"{prefix}/roadmap", result.roadmap, out)


def endpoints(world: tessaroid.World) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """The world's own start and goal; for a world without them (a grid map), the free points
    of a coarse lattice nearest to two opposite corners."""
    if world.start is not None and world.goal is not None:
        return world.start, world.goal
    (x_low, x_high), (y_low, y_high) = world.bounds
    lattice = [
        np.array([x, y])
        for x in np.linspace(x_low, x_high, 41)[1:-1]
        for y in np.linspace(y_low, y_high, 41)[1:-1]
    ]
    free = [point for point in lattice if world.is_free(point)]
    corner = np.array([x_low, y_low])
    free.sort(key=lambda point: float(np.sum((point - corner) ** 2)))
    return free[0], free[-1]


def bundled_plans(out: Arrays) -> None:
    for name in tessaroid.bundled_worlds():
        world = tessaroid.load_world(name)
        start, goal = endpoints(world)
        out[f"plan/{name}/endpoints"] = np.stack([start, goal])
        for seed in PLAN_SEEDS:
            plan_arrays(f"plan/{name}/{seed}", tessaroid.plan(world, start, goal, seed=seed), out)


def example_worlds(out: Arrays) -> None:
    # examples/plan_a_world.py
    plan_arrays("example/bugtrap/7", tessaroid.plan(tessaroid.load_world("bugtrap"), seed=7), out)

    # examples/your_own_world.py: one build, then queries on the reused roadmap.
    world = tessaroid.World(
        bounds=((0.0, 10.0), (0.0, 10.0)),
        obstacles=TWO_WALLS,
        start=(0.5, 9.5),
        goal=(9.5, 0.5),
    )
    first = tessaroid.plan(world, nodes=1500, seed=1)
    plan_arrays("example/two-walls/first", first, out)
    for i, (start, goal) in enumerate([((0.5, 9.5), (9.5, 0.5)), ((1.0, 1.0), (9.0, 9.0))]):
        again = tessaroid.plan(world, start, goal, roadmap=first.roadmap)
        plan_arrays(f"example/two-walls/query{i}", again, out)

    # examples/plan_in_polygons.py, with build_prm and dijkstra on a seeded space of the same
    # polygons (the example's own space draws from an unseeded engine).
    polygons = [tessaroid.Polygon(np.array(ROOM))] + [
        tessaroid.Polygon(np.array(block)) for block in BLOCKS
    ]
    for seed in (0, 5):
        for cost in ("squared", "length"):
            space = tessaroid.WorldSpace(polygons, (0.0, 10.0), (0.0, 10.0), seed=seed, cost=cost)
            roadmap = tessaroid.build_prm(5000, 50, 10, space)
            prefix = f"example/polygons/{seed}/{cost}"
            roadmap_arrays(f"{prefix}/roadmap", roadmap, out)
            near_start = roadmap.state_nearest(np.array([0.5, 9.5]))
            near_goal = roadmap.state_nearest(np.array([9.5, 0.5]))
            out[f"{prefix}/dijkstra"] = tessaroid.dijkstra(roadmap, near_start, near_goal)


def kd_tree_answers(out: Arrays) -> None:
    for seed in TREE_SEEDS:
        rng = np.random.default_rng(seed)
        for dimension in (1, 2, 3, 7):
            prefix = f"kdtree/{seed}/{dimension}"
            # Rounded coordinates make ties and repeated states common.
            states = np.round(rng.uniform(-5.0, 5.0, (1500, dimension)), 1)
            extra = np.round(rng.uniform(-5.0, 5.0, (200, dimension)), 1)
            queries = np.round(rng.uniform(-6.0, 6.0, (300, dimension)), 1)
            tree = tessaroid.KD_Tree(states)
            for state in extra:
                tree.append_state(state)
            out[f"{prefix}/count"] = np.array(tree.count_states())
            out[f"{prefix}/depths"] = np.concatenate(
                [tree.at_depth(depth).ravel() for depth in range(12)]
            )
            out[f"{prefix}/nearest"] = np.array([tree.nearest_neighbor(q) for q in queries])
            out[f"{prefix}/k_nearest"] = np.concatenate(
                [tree.k_nearest_neighbors(q, 9) for q in queries]
            )
            for workers in (1, 2):
                ids, distances = _planning.query(tree, queries, 9, workers=workers)
                out[f"{prefix}/batch{workers}/ids"] = ids
                out[f"{prefix}/batch{workers}/distances"] = distances
            parts = _planning.kd_tree_parts(tree)
            for key in sorted(parts):
                out[f"{prefix}/parts/{key}"] = np.asarray(parts[key])
            rebuilt = _planning.kd_tree_from_parts(**parts)
            out[f"{prefix}/rebuilt_k_nearest"] = np.concatenate(
                [rebuilt.k_nearest_neighbors(q, 9) for q in queries]
            )


def snapshot() -> Arrays:
    out: Arrays = {}
    bundled_plans(out)
    example_worlds(out)
    kd_tree_answers(out)
    return out


def same_bits(a: npt.NDArray[np.generic], b: npt.NDArray[np.generic]) -> bool:
    """Equal dtype, shape and bytes: NaN equals NaN, and 0.0 differs from -0.0."""
    return (
        a.dtype == b.dtype
        and a.shape == b.shape
        and np.ascontiguousarray(a).tobytes() == np.ascontiguousarray(b).tobytes()
    )


def compare(before: Path, after: Path) -> list[str]:
    """The differences between two snapshots, one line each; empty when they agree bit for bit."""
    with np.load(before) as old, np.load(after) as new:
        problems = [f"only in {before}: {key}" for key in sorted(set(old) - set(new))]
        problems += [f"only in {after}: {key}" for key in sorted(set(new) - set(old))]
        for key in sorted(set(old) & set(new)):
            a, b = old[key], new[key]
            if not same_bits(a, b):
                problems.append(f"differs: {key} ({a.dtype}{a.shape} vs {b.dtype}{b.shape})")
        if not problems:
            print(f"{len(old)} arrays, identical bit for bit")
    return problems


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    save = commands.add_parser("save", help="write a snapshot of this build's results")
    save.add_argument("output", type=Path)
    check = commands.add_parser("compare", help="compare two snapshots bit for bit")
    check.add_argument("before", type=Path)
    check.add_argument("after", type=Path)
    arguments = parser.parse_args(argv)
    if arguments.command == "save":
        arrays = snapshot()
        np.savez_compressed(arguments.output, **arrays)  # type: ignore[arg-type]
        print(f"saved {len(arrays)} arrays to {arguments.output}")
        return 0
    problems = compare(arguments.before, arguments.after)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
