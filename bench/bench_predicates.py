"""Single-call cost of the planar predicates from Python, against shapely 2.

Each predicate is timed on one call at a time, the way a planner calls it, over a fixed set
of queries against a star-shaped polygon of 24 vertices. shapely gets its fastest form of the
same question: a prepared polygon, `contains_xy` on plain floats, and `intersects` on
geometries built once in advance ("prebuilt"). Since our predicates take raw coordinates on
every call, the rows marked "from coordinates" also let shapely build its segment geometries
per call, which is what a caller holding coordinates would pay.

Run: python bench/bench_predicates.py
"""

from __future__ import annotations

import timeit

import numpy as np
import shapely

import _tessaroid as ts

N_VERTICES = 24
N_QUERIES = 16
CALLS_PER_QUERY = 20_000
REPEATS = 5
SEED = 20240601


def star_polygon(n: int) -> np.ndarray:
    """A counter-clockwise star-shaped ring whose edges meet many query segments."""
    angles = np.linspace(0.0, 2.0 * np.pi, n, endpoint=False)
    radii = 1.0 + 0.35 * np.sin(5.0 * angles)
    return np.column_stack([radii * np.cos(angles), radii * np.sin(angles)])


def per_call_ns(stmt: str, queries: list[dict[str, object]]) -> float:
    """Mean over the queries of the best per-call time of `stmt`, in nanoseconds."""
    best = []
    for names in queries:
        timer = timeit.Timer(stmt, globals={"ts": ts, "shapely": shapely, **names})
        best.append(min(timer.repeat(repeat=REPEATS, number=CALLS_PER_QUERY)) / CALLS_PER_QUERY)
    return float(np.mean(best)) * 1e9


def main() -> None:
    rng = np.random.default_rng(SEED)
    ring = star_polygon(N_VERTICES)
    polygon = ts.Polygon(ring)
    reference = shapely.Polygon(ring)
    shapely.prepare(reference)

    points = rng.uniform(-1.5, 1.5, size=(N_QUERIES, 2))
    starts = rng.uniform(-1.5, 1.5, size=(N_QUERIES, 2))
    ends = starts + rng.uniform(-0.6, 0.6, size=(N_QUERIES, 2))
    others_start = rng.uniform(-1.5, 1.5, size=(N_QUERIES, 2))
    others_end = others_start + rng.uniform(-0.6, 0.6, size=(N_QUERIES, 2))

    queries = []
    for i in range(N_QUERIES):
        line = shapely.LineString([starts[i], ends[i]])
        other = shapely.LineString([others_start[i], others_end[i]])
        shapely.prepare(line)
        queries.append(
            {
                "polygon": polygon,
                "reference": reference,
                "point": points[i].copy(),
                "x": float(points[i, 0]),
                "y": float(points[i, 1]),
                "seg": (starts[i].copy(), ends[i].copy()),
                "seg2": (others_start[i].copy(), others_end[i].copy()),
                "coords": np.array([starts[i], ends[i]]),
                "coords2": np.array([others_start[i], others_end[i]]),
                "line": line,
                "other": other,
            }
        )

    # Both sides must answer the same questions before their speed is compared.
    for q in queries:
        ours_inside = ts.inside_polygon(q["point"], polygon)
        assert ours_inside == shapely.contains_xy(reference, q["x"], q["y"])
        assert (ts.segments_intersect(q["seg"], q["seg2"]) > 0) == shapely.intersects(
            q["line"], q["other"]
        )
        assert (ts.segment_intersects_polygon(q["seg"], polygon) > 0) == shapely.intersects(
            reference, q["line"]
        )

    rows: list[tuple[str, str, str]] = [
        (
            "inside_polygon",
            "ts.inside_polygon(point, polygon)",
            "shapely.contains_xy(reference, x, y)",
        ),
        (
            "segments_intersect (prebuilt)",
            "ts.segments_intersect(seg, seg2)",
            "shapely.intersects(line, other)",
        ),
        (
            "segments_intersect (from coordinates)",
            "ts.segments_intersect(seg, seg2)",
            "shapely.intersects(shapely.linestrings(coords), shapely.linestrings(coords2))",
        ),
        (
            "segment_intersects_polygon (prebuilt)",
            "ts.segment_intersects_polygon(seg, polygon)",
            "shapely.intersects(reference, line)",
        ),
        (
            "segment_intersects_polygon (from coordinates)",
            "ts.segment_intersects_polygon(seg, polygon)",
            "shapely.intersects(reference, shapely.linestrings(coords))",
        ),
    ]

    print(f"polygon of {N_VERTICES} vertices, {N_QUERIES} queries, best of {REPEATS}")
    print(f"{'operation':<46} {'ours ns':>9} {'shapely ns':>11} {'ours/shapely':>13}")
    for label, ours_stmt, theirs_stmt in rows:
        ours = per_call_ns(ours_stmt, queries)
        theirs = per_call_ns(theirs_stmt, queries)
        print(f"{label:<46} {ours:9.0f} {theirs:11.0f} {ours / theirs:13.2f}")

    # Where our time goes: the predicates themselves take tens of nanoseconds; the rest is
    # pybind11's stock conversion of each point argument into an Eigen::Vector2d (a temporary
    # numpy array per point, copied into). A bound call that converts no point at all is the floor.
    floor = per_call_ns("polygon.n_points", queries)
    print()
    print(f"bound-call floor, no point converted (polygon.n_points): {floor:.0f} ns")
    print(f"{'operation':<46} {'points':>7} {'above floor, ns per point (at most)':>36}")
    for label, stmt, n_points in [
        ("inside_polygon", "ts.inside_polygon(point, polygon)", 1),
        ("segments_intersect", "ts.segments_intersect(seg, seg2)", 4),
        ("segment_intersects_polygon", "ts.segment_intersects_polygon(seg, polygon)", 2),
    ]:
        above = (per_call_ns(stmt, queries) - floor) / n_points
        print(f"{label:<46} {n_points:7d} {above:36.0f}")


if __name__ == "__main__":
    main()
