"""Sampling-based motion planning with a native core.

``tessaroid.plan(world)`` builds a probabilistic roadmap of a polygon world, connects a start
and a goal to it, finds the least-cost path and shortens it. Worlds come from JSON world files,
from grid maps or from Python lists (:class:`World`); :func:`plot` draws them.

Every name of the native module ``_tessaroid`` (polygons and exact predicates, a kd-tree,
roadmaps, the PRM builder, Dijkstra and search spaces) is re-exported here as well.
"""

from importlib.metadata import PackageNotFoundError, version

from tessaroid._core import (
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
from tessaroid._planning import WorldSpace, build_roadmap
from tessaroid.shorten import path_length, shorten_path

try:
    __version__ = version("tessaroid")
except PackageNotFoundError:  # running from a source tree that was never installed
    __version__ = "0+unknown"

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
    "WorldSpace",
    "build_prm",
    "build_roadmap",
    "dijkstra",
    "inside_polygon",
    "path_length",
    "segment_intersects_polygon",
    "segments_intersect",
    "shorten_path",
]
