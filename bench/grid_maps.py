"""The 512 x 512 grids of bench_maps.py, made from a seed: random cells, rooms with doors, mazes.

Cell (row r, column c) is blocked where the array is True, row 0 on top, cells of side 1, the
map's lower-left corner at (0, 0).
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

BoolArray = npt.NDArray[np.bool_]

SIDE = 512


def random_cells(seed: int, fraction: float = 0.1, side: int = SIDE) -> BoolArray:
    """Each cell blocked with probability ``fraction``; a free margin at two corners."""
    rng = np.random.default_rng(seed)
    grid = rng.random((side, side)) < fraction
    grid[-8:, :8] = False
    grid[:8, -8:] = False
    return np.asarray(grid, dtype=np.bool_)


def rooms(seed: int, room: int = 64, wall: int = 2, door: int = 8, side: int = SIDE) -> BoolArray:
    """Square rooms of ``room`` cells, walls ``wall`` thick, a door of ``door`` cells in each
    inner wall at a random place."""
    rng = np.random.default_rng(seed)
    grid = np.zeros((side, side), dtype=np.bool_)
    for k in range(room, side, room):
        grid[k - wall // 2 : k + wall - wall // 2, :] = True
        grid[:, k - wall // 2 : k + wall - wall // 2] = True
    for k in range(room, side, room):
        for start in range(0, side, room):
            a = start + int(rng.integers(wall + 1, room - door - wall))
            grid[k - wall // 2 : k + wall - wall // 2, a : a + door] = False
            b = start + int(rng.integers(wall + 1, room - door - wall))
            grid[b : b + door, k - wall // 2 : k + wall - wall // 2] = False
    return grid


def maze(seed: int, corridor: int, side: int = SIDE) -> BoolArray:
    """A perfect maze (randomised depth-first) with corridors and walls ``corridor`` cells wide."""
    rng = np.random.default_rng(seed)
    cells = side // (2 * corridor)
    grid = np.ones((side, side), dtype=np.bool_)
    seen = np.zeros((cells, cells), dtype=np.bool_)

    def carve(r: int, c: int) -> None:
        y, x = (2 * r + 1) * corridor, (2 * c + 1) * corridor
        grid[y : y + corridor, x : x + corridor] = False

    def join(r0: int, c0: int, r1: int, c1: int) -> None:
        y0, x0 = (2 * r0 + 1) * corridor, (2 * c0 + 1) * corridor
        y1, x1 = (2 * r1 + 1) * corridor, (2 * c1 + 1) * corridor
        grid[min(y0, y1) : max(y0, y1) + corridor, min(x0, x1) : max(x0, x1) + corridor] = False

    stack = [(0, 0)]
    seen[0, 0] = True
    carve(0, 0)
    while stack:
        r, c = stack[-1]
        options = [
            (r + dr, c + dc)
            for dr, dc in ((1, 0), (-1, 0), (0, 1), (0, -1))
            if 0 <= r + dr < cells
            and 0 <= c + dc < cells
            and (2 * (r + dr) + 2) * corridor <= side
            and (2 * (c + dc) + 2) * corridor <= side
            and not seen[r + dr, c + dc]
        ]
        if not options:
            stack.pop()
            continue
        nr, nc = options[int(rng.integers(len(options)))]
        seen[nr, nc] = True
        carve(nr, nc)
        join(r, c, nr, nc)
        stack.append((nr, nc))
    return grid


def grids(seed: int = 0) -> dict[str, BoolArray]:
    """The benchmark's maps by name."""
    return {
        "random 10%": random_cells(seed),
        "rooms": rooms(seed),
        "maze 4-cell": maze(seed, 4),
        "maze 1-cell": maze(seed, 1),
    }
