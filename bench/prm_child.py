"""One roadmap build in a fresh process, so that its peak memory is its own.

Run by bench_ompl.py:
    python prm_child.py tessaroid WORLD_FILE TARGET_COUNT BATCH K
    python prm_child.py ompl-python WORLD_FILE NODES K SEED
Prints one JSON object: seconds, nodes, edges and the growth of peak memory in KiB.
"""

from __future__ import annotations

import json
import sys
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np
from polygon_world import read_world, space_from_rings

from common import peak_kib


def build_tessaroid(world: Path, target_count: int, batch: int, k: int) -> dict[str, float]:
    from _tessaroid import build_prm

    rings, extent = read_world(world)
    space = space_from_rings(rings, extent)
    before = peak_kib()
    start = time.perf_counter()
    roadmap = build_prm(target_count, batch, k, space)
    seconds = time.perf_counter() - start
    after = peak_kib()
    nodes = roadmap.n_states
    # Each edge is listed at both of its ends.
    edges = sum(len(node.costs) for node in roadmap.nodes) // 2
    return {"seconds": seconds, "nodes": nodes, "edges": edges, "peak_kib": after - before}


def shapely_checks(
    rings: list[np.ndarray],
) -> tuple[Callable[[float, float], bool], Callable[[float, float, float, float], bool]]:
    """Point and segment checks against the obstacles, as a Python user would write them."""
    from shapely import unary_union
    from shapely.geometry import LineString, Point, Polygon
    from shapely.prepared import prep

    # Some obstacles overlap, and a multipolygon of overlapping parts is invalid (its overlaps
    # count as outside), so they are merged first. A prepared geometry indexes the edges once;
    # `intersects` holds for a segment that touches or crosses an edge or lies inside.
    obstacles = prep(unary_union([Polygon(ring) for ring in rings]))

    def point_free(x: float, y: float) -> bool:
        return not obstacles.intersects(Point(x, y))

    def segment_free(x1: float, y1: float, x2: float, y2: float) -> bool:
        return not obstacles.intersects(LineString([(x1, y1), (x2, y2)]))

    return point_free, segment_free


def build_ompl_python(world: Path, nodes: int, k: int, seed: int) -> dict[str, float]:
    """PRM from OMPL's Python bindings, with the checks called back in Python."""
    import ompl.base as ob
    import ompl.geometric as og
    import ompl.util as ou

    rings, extent = read_world(world)
    point_free, segment_free = shapely_checks(rings)

    def state_valid(state: ob.State) -> bool:
        return point_free(state[0], state[1])

    class SegmentValidator(ob.MotionValidator):  # type: ignore[misc]
        def checkMotion(self, s1: ob.State, s2: ob.State) -> bool:
            return segment_free(s1[0], s1[1], s2[0], s2[1])

    ou.RNG.setSeed(seed)
    ou.setLogLevel(ou.LogLevel.LOG_WARN)
    space = ob.RealVectorStateSpace(2)
    bounds = ob.RealVectorBounds(2)
    bounds.setLow(0.0)
    bounds.setHigh(extent)
    space.setBounds(bounds)
    si = ob.SpaceInformation(space)
    si.setStateValidityChecker(state_valid)
    validator = SegmentValidator(si)
    si.setMotionValidator(validator)
    si.setup()
    planner = og.PRM(si)
    planner.setProblemDefinition(ob.ProblemDefinition(si))
    planner.setMaxNearestNeighbors(k)
    planner.setup()

    before = peak_kib()
    start = time.perf_counter()
    enough = ob.PlannerTerminationCondition(lambda: planner.milestoneCount() >= nodes)
    planner.growRoadmapPtc(enough)
    seconds = time.perf_counter() - start
    after = peak_kib()
    return {
        "seconds": seconds,
        "nodes": planner.milestoneCount(),
        "edges": planner.edgeCount(),
        "peak_kib": after - before,
    }


def main() -> None:
    side, world, *numbers = sys.argv[1:]
    a, b, c = (int(n) for n in numbers)
    if side == "tessaroid":
        result = build_tessaroid(Path(world), a, b, c)
    elif side == "ompl-python":
        result = build_ompl_python(Path(world), a, b, c)
    else:
        raise SystemExit(f"prm_child: unknown side {side!r}")
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
