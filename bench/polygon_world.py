"""The benchmark world: 30 ten-sided solid obstacles (300 edges) in a square.

The same rings, scaled, make the world of every side of a comparison: `write_world` saves them
with every digit, so that a program in another language reads back exactly these doubles.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np

from _tessaroid import Polygon, PolygonSpace

N_POLYGONS = 30
N_VERTICES = 10


def world_rings(seed: int = 3, extent: float = 1.0) -> list[np.ndarray]:
    """Counter-clockwise (solid) vertex rings of the obstacles in [0, extent]²."""
    rng = np.random.default_rng(seed)
    angles = np.linspace(0.0, 2.0 * np.pi, N_VERTICES, endpoint=False)
    rings = []
    for _ in range(N_POLYGONS):
        centre = rng.uniform(0.1, 0.9, 2) * extent
        radius = rng.uniform(0.02, 0.06) * rng.uniform(0.7, 1.0, N_VERTICES) * extent
        rings.append(
            np.column_stack(
                [centre[0] + radius * np.cos(angles), centre[1] + radius * np.sin(angles)]
            )
        )
    return rings


def space_from_rings(rings: list[np.ndarray], extent: float) -> PolygonSpace:
    return PolygonSpace([Polygon(ring) for ring in rings], (0.0, extent), (0.0, extent))


def make_world(seed: int = 3, extent: float = 1.0) -> PolygonSpace:
    return space_from_rings(world_rings(seed, extent), extent)


def write_world(path: Path, rings: list[np.ndarray], extent: float) -> None:
    """Text form: a `bounds` line, then per obstacle `polygon N` and N vertex lines.

    repr() of a float round-trips exactly, in Python and through C++'s stream extraction.
    """
    lines = [f"bounds 0.0 {extent!r} 0.0 {extent!r}"]
    for ring in rings:
        lines.append(f"polygon {len(ring)}")
        lines.extend(f"{float(x)!r} {float(y)!r}" for x, y in ring)
    path.write_text("\n".join(lines) + "\n")


def read_world(path: Path) -> tuple[list[np.ndarray], float]:
    """The rings and the extent written by `write_world`."""
    words = path.read_text().split()
    if words[0] != "bounds":
        raise ValueError(f"read_world: {path} does not start with a bounds line")
    extent = float(words[2])
    rings = []
    at = 5
    while at < len(words):
        n = int(words[at + 1])
        values = np.array(words[at + 2 : at + 2 + 2 * n], dtype=float)
        rings.append(values.reshape(n, 2))
        at += 2 + 2 * n
    return rings, extent
