"""Plan a path through a walled room with two blocks, entirely with native components.

Run: python examples/plan_in_polygons.py
"""

from __future__ import annotations

import numpy as np

from tessaroid import Polygon, PolygonSpace, build_prm, dijkstra

# Listed clockwise, the room's wall is hollow: everything outside it is occupied.
ROOM = [[0.0, 0.0], [0.0, 10.0], [10.0, 10.0], [10.0, 0.0]]
# Listed counter-clockwise, the blocks are solid.
BLOCKS = [
    [[2.0, 0.0], [4.0, 0.0], [4.0, 7.0], [2.0, 7.0]],
    [[6.0, 3.0], [8.0, 3.0], [8.0, 10.0], [6.0, 10.0]],
]


def main() -> None:
    polygons = [Polygon(np.array(ROOM))] + [Polygon(np.array(b)) for b in BLOCKS]
    space = PolygonSpace(polygons, (0.0, 10.0), (0.0, 10.0))
    roadmap = build_prm(5000, 50, 10, space)
    start = roadmap.state_nearest(np.array([0.5, 9.5]))
    goal = roadmap.state_nearest(np.array([9.5, 0.5]))
    path = dijkstra(roadmap, start, goal)
    if path.shape[0] == 0:
        print("no path between", start, "and", goal)
        return
    length = float(np.sum(np.linalg.norm(np.diff(path, axis=0), axis=1)))
    print(f"roadmap: {roadmap.n_states} states")
    print(f"path: {path.shape[0]} states, length {length:.2f}")
    for x, y in path:
        print(f"  ({x:6.3f}, {y:6.3f})")


if __name__ == "__main__":
    main()
