"""The native core, under the package: every name of ``_tessaroid``, re-exported one by one.

``__all__`` below is the one list of the native module's names. The package's ``__init__``,
the type stubs ``_core.pyi`` and ``_tessaroid-stubs`` name them too, for type checkers that
read no code; a test checks each of those, and the module itself, against this list.
"""

# The names below are bound from the list at import time, so a linter cannot see them bound.
# ruff: noqa: F822

import _tessaroid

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

globals().update({name: getattr(_tessaroid, name) for name in __all__})
