"""The benchmark world: 30 ten-sided solid obstacles (300 edges) in the unit square."""

from __future__ import annotations

import numpy as np

from _tessaroid import Polygon, PolygonSpace

N_POLYGONS = 30
N_VERTICES = 10


def make_world(seed: int = 3) -> PolygonSpace:
    rng = np.random.default_rng(seed)
    angles = np.linspace(0.0, 2.0 * np.pi, N_VERTICES, endpoint=False)
    polygons = []
    for _ in range(N_POLYGONS):
        centre = rng.uniform(0.1, 0.9, 2)
        radius = rng.uniform(0.02, 0.06) * rng.uniform(0.7, 1.0, N_VERTICES)
        ring = np.column_stack(
            [centre[0] + radius * np.cos(angles), centre[1] + radius * np.sin(angles)]
        )
        polygons.append(Polygon(ring))  # counter-clockwise: solid
    return PolygonSpace(polygons, (0.0, 1.0), (0.0, 1.0))
