"""Types of the native module ``_tessaroid``, which ``tessaroid`` re-exports."""

from tessaroid._core import (
    BadStateSizeException as BadStateSizeException,
    EmptyTreeException as EmptyTreeException,
    KD_Tree as KD_Tree,
    MissingStateRoadmapException as MissingStateRoadmapException,
    Polygon as Polygon,
    PolygonSpace as PolygonSpace,
    Roadmap as Roadmap,
    RoadmapNode as RoadmapNode,
    SearchSpace as SearchSpace,
    build_prm as build_prm,
    dijkstra as dijkstra,
    inside_polygon as inside_polygon,
    segment_intersects_polygon as segment_intersects_polygon,
    segments_intersect as segments_intersect,
)
