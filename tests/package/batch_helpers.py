"""Maps, scenario files and a grid search oracle shared by the batch tests."""

from __future__ import annotations

import heapq
import math
from pathlib import Path

import numpy as np
import shapely

#: Two small maps drawn for these tests: rooms with doors, and a diagonal wall whose cells
#: touch only at corners (a path may not slip between them).
MAPS = {
    "rooms.map": [
        "............",
        ".@@@@@@.....",
        ".@....@..@@.",
        ".@.@@.@..@..",
        ".@.@..@..@..",
        "...@.@@..@..",
        ".@@@.....@..",
        "......@@@@..",
        "@@..........",
    ],
    "diagonal.map": [
        "..........",
        "...@......",
        "....@.....",
        ".....@....",
        "..........",
        "@@@@@.@@@.",
    ],
}
#: Queries (map, start x, start y, goal x, goal y): x is the column, y the row from the top.
QUERIES = [
    ("rooms.map", 0, 0, 11, 8),
    ("rooms.map", 2, 2, 4, 4),
    ("rooms.map", 5, 2, 10, 3),
    ("rooms.map", 0, 7, 11, 0),
    ("rooms.map", 7, 0, 0, 6),
    ("diagonal.map", 4, 1, 3, 2),
    ("diagonal.map", 0, 0, 9, 5),
    ("diagonal.map", 5, 5, 9, 0),
    ("diagonal.map", 0, 4, 9, 1),
]
FREE = frozenset(".GS")
SQRT2 = math.sqrt(2.0)


def map_text(rows: list[str]) -> str:
    return f"type octile\nheight {len(rows)}\nwidth {len(rows[0])}\nmap\n" + "\n".join(rows) + "\n"


def octile_astar(rows: list[str], start: tuple[int, int], goal: tuple[int, int]) -> float:
    """Shortest 8-connected path between cells (x, y), no corner cutting; inf when none."""
    height, width = len(rows), len(rows[0])

    def free(x: int, y: int) -> bool:
        return 0 <= x < width and 0 <= y < height and rows[y][x] in FREE

    def estimate(x: int, y: int) -> float:
        dx, dy = abs(x - goal[0]), abs(y - goal[1])
        return max(dx, dy) + (SQRT2 - 1) * min(dx, dy)

    best = {start: 0.0}
    frontier = [(estimate(*start), 0.0, start)]
    while frontier:
        _, cost, cell = heapq.heappop(frontier)
        if cell == goal:
            return cost
        if cost > best[cell]:
            continue
        x, y = cell
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if (dx, dy) == (0, 0) or not free(x + dx, y + dy):
                    continue
                if dx and dy and not (free(x + dx, y) and free(x, y + dy)):
                    continue
                step = SQRT2 if dx and dy else 1.0
                nxt = (x + dx, y + dy)
                if cost + step < best.get(nxt, math.inf):
                    best[nxt] = cost + step
                    heapq.heappush(frontier, (cost + step + estimate(*nxt), cost + step, nxt))
    return math.inf


def write_scenario(folder: Path, queries: list[tuple[str, int, int, int, int]] = QUERIES) -> Path:
    """Maps and a scenario file of ``queries`` in ``folder``, lengths from the A* above."""
    for name, rows in MAPS.items():
        (folder / name).write_text(map_text(rows))
    lines = ["version 1"]
    for name, sx, sy, gx, gy in queries:
        rows = MAPS[name]
        length = octile_astar(rows, (sx, sy), (gx, gy))
        # Benchmark files name maps with folders of their own; only the file name counts.
        lines.append(
            "\t".join(
                map(
                    str,
                    [int(length // 4), f"maps/{name}", len(rows[0]), len(rows), sx, sy, gx, gy],
                )
            )
            + f"\t{length:.8f}"
        )
    scen = folder / "small.scen"
    scen.write_text("\n".join(lines) + "\n")
    return scen


def blocked_cells(rows: list[str]) -> shapely.Geometry:
    """The blocked cells of a map as closed squares in world coordinates (y up)."""
    height = len(rows)
    boxes = [
        shapely.box(c, height - 1 - r, c + 1, height - r)
        for r, row in enumerate(rows)
        for c, char in enumerate(row)
        if char not in FREE
    ]
    return shapely.union_all(boxes)


def path_is_clear(path: np.ndarray, rows: list[str]) -> bool:
    """Whether a polyline keeps off every blocked cell, boundaries included, and in bounds."""
    height, width = len(rows), len(rows[0])
    if path.shape[0] == 0:
        return True
    inside = (
        (path[:, 0] >= 0).all()
        and (path[:, 0] <= width).all()
        and (path[:, 1] >= 0).all()
        and (path[:, 1] <= height).all()
    )
    line = shapely.LineString(path) if path.shape[0] > 1 else shapely.Point(path[0])
    return bool(inside) and not line.intersects(blocked_cells(rows))
