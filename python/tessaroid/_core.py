"""The native core, under the package: every name of ``_tessaroid``, re-exported one by one."""

from _tessaroid import (
    BadStateSizeException,
    EmptyTreeException,
    KD_Tree,
    MissingStateRoadmapException,
    Polygon,
    PolygonSpace,
    Roadmap,
    RoadmapNode,
    SearchSpace,
    build_prm,
    dijkstra,
    inside_polygon,
    segment_intersects_polygon,
    segments_intersect,
)

__all__ = [
    "BadStateSizeException",
    "EmptyTreeException",
    "KD_Tree",
    "MissingStateRoadmapException",
    "Polygon",
    "PolygonSpace",
    "Roadmap",
    "RoadmapNode",
    "SearchSpace",
    "build_prm",
    "dijkstra",
    "inside_polygon",
    "segment_intersects_polygon",
    "segments_intersect",
]
