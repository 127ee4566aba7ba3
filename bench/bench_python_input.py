"""Python-side costs a user meets before any planning: checking a Python space's answers, and
validating worlds of many obstacles or long rings.

1. A 500-node build in a Python space, checked by CheckedSpace as now (messages formatted only
   when an answer is refused) and as before (two np.array2string calls per priced edge), and
   unchecked (the native builder calling the space directly): ours over before, ours over
   unchecked.
2. Validating a world of 10^4 small obstacles (the goal: well under 0.5 s), and a ring of
   20,000 vertices whose long edges overlap in both x and y (a star), which the sweep checks.
   shapely's ``is_valid`` on the same polygons is the baseline.
"""

from __future__ import annotations

import sys

import numpy as np

import _tessaroid as ts
from common import best_time
from tessaroid import _planning
from tessaroid.spaces import CheckedSpace, _show, build_roadmap
from tessaroid.world import World

NODES = 500
K = 8
OBSTACLES = 10_000
STAR_VERTICES = 20_000


class Line(ts.SearchSpace):
    def __init__(self) -> None:
        super().__init__(2)
        self.rng = np.random.default_rng(0)

    def sample_free_space(self, n: int) -> np.ndarray:
        return self.rng.random((n, 2))

    def valid_transition(self, start: np.ndarray, end: np.ndarray) -> bool:
        return True

    def transition_cost(self, start: np.ndarray, end: np.ndarray) -> float:
        return float(np.hypot(*(end - start)))


class EagerCheckedSpace(CheckedSpace):
    """The check as it was: the call described before the answer is even looked at."""

    def transition_cost(self, start: np.ndarray, end: np.ndarray) -> float:
        _ = f"Line.transition_cost({_show(start)}, {_show(end)})"
        return super().transition_cost(start, end)


def main() -> int:
    ours = best_time(lambda: build_roadmap(Line(), NODES, K))
    before = best_time(lambda: _planning.build_roadmap(EagerCheckedSpace(Line()), NODES, K))
    bare = best_time(lambda: _planning.build_roadmap(Line(), NODES, K))
    print(f"{NODES}-node build, Python space (k = {K})")
    print(f"  checked now      {ours * 1e3:8.1f} ms")
    print(f"  checked before   {before * 1e3:8.1f} ms   ours/before    {ours / before:.2f}")
    print(f"  unchecked        {bare * 1e3:8.1f} ms   ours/unchecked {ours / bare:.2f}")

    rng = np.random.default_rng(1)
    corners = rng.random((OBSTACLES, 1, 2)) * 990
    squares = list(corners + np.array([[0, 0], [5, 0], [5, 5], [0, 5]], dtype=float))
    build = best_time(lambda: World(((0, 1000), (0, 1000)), squares), 3)
    angles = np.arange(STAR_VERTICES) * 2 * np.pi / STAR_VERTICES
    radii = np.where(np.arange(STAR_VERTICES) % 2 == 0, 100.0, 1.0)
    star = np.column_stack([radii * np.cos(angles), radii * np.sin(angles)])
    star_time = best_time(lambda: World(((-100, 100), (-100, 100)), [star]), 1)
    print(f"world of {OBSTACLES} small obstacles: {build:.3f} s (goal: well under 0.5 s)")
    print(f"star ring of {STAR_VERTICES} vertices: {star_time:.3f} s")
    try:
        import shapely
    except ImportError:
        return 0
    polygons = [shapely.Polygon(ring) for ring in squares]
    shapely_time = best_time(lambda: shapely.is_valid(polygons), 3)
    star_shapely = best_time(lambda: shapely.Polygon(star).is_valid, 1)
    print(
        f"  shapely is_valid, small obstacles: {shapely_time:.3f} s   ours/shapely"
        f" {build / shapely_time:.1f}"
    )
    print(
        f"  shapely is_valid, star: {star_shapely:.3f} s   ours/shapely"
        f" {star_time / star_shapely:.1f}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
