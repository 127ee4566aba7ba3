"""Sampling-based motion planning with a native core.

``tessaroid.plan(world)`` builds a probabilistic roadmap of a polygon world, connects a start
and a goal to it, finds the least-cost path and shortens it. Worlds come from JSON world files,
from grid maps or from Python lists (:class:`World`); :func:`plot` draws them.

Every name of the native module ``_tessaroid`` (polygons and exact predicates, a kd-tree,
roadmaps, the PRM builder, Dijkstra and search spaces) is re-exported here as well.
"""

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
from tessaroid._planning import WorldSpace
from tessaroid._version import __version__ as __version__
from tessaroid.batch import run_batch
from tessaroid.fingerprint import RoadmapMismatchError
from tessaroid.graph import RoadmapArrays, path_to_networkx, roadmap_arrays, to_networkx
from tessaroid.nearest import Nearest, nearest
from tessaroid.planner import (
    ARM_FIRST_ROUND_NODES,
    ARM_SAMPLER,
    DEFAULT_K,
    DEFAULT_MAX_NODES,
    DEFAULT_NODES,
    DISC_FIRST_ROUND_NODES,
    FIRST_ROUND_NODES,
    ROBOT_FIRST_ROUND_NODES,
    ROBOT_K,
    ROBOT_ROUTES,
    ROBOT_SAMPLER,
    Plan,
    connect,
    plan,
    world_space,
)
from tessaroid.plot import animate, plot
from tessaroid.roadmap_io import RoadmapFileError, load_roadmap, register_pickling, save_roadmap
from tessaroid.robot_protocol import Robot
from tessaroid.robots import Disc, PlanarArm, RigidBody
from tessaroid.shorten import path_length, shorten_path
from tessaroid.spaces import CheckedSpace, build_roadmap
from tessaroid.user_space import Space
from tessaroid.world import World, WorldError, bundled_worlds, load_world

register_pickling()

__all__ = [
    "ARM_FIRST_ROUND_NODES",
    "ARM_SAMPLER",
    "DEFAULT_K",
    "DEFAULT_MAX_NODES",
    "DEFAULT_NODES",
    "DISC_FIRST_ROUND_NODES",
    "FIRST_ROUND_NODES",
    "ROBOT_FIRST_ROUND_NODES",
    "ROBOT_K",
    "ROBOT_ROUTES",
    "ROBOT_SAMPLER",
    "BadStateSizeException",
    "CheckedSpace",
    "Disc",
    "EmptyTreeException",
    "KD_Tree",
    "MissingStateRoadmapException",
    "Nearest",
    "Plan",
    "PlanarArm",
    "Polygon",
    "PolygonSpace",
    "RigidBody",
    "Roadmap",
    "RoadmapArrays",
    "RoadmapFileError",
    "RoadmapMismatchError",
    "RoadmapNode",
    "Robot",
    "SearchSpace",
    "Space",
    "World",
    "WorldError",
    "WorldSpace",
    "animate",
    "build_prm",
    "build_roadmap",
    "bundled_worlds",
    "connect",
    "dijkstra",
    "inside_polygon",
    "load_roadmap",
    "load_world",
    "nearest",
    "path_length",
    "path_to_networkx",
    "plan",
    "plot",
    "roadmap_arrays",
    "run_batch",
    "save_roadmap",
    "segment_intersects_polygon",
    "segments_intersect",
    "shorten_path",
    "to_networkx",
    "world_space",
]
