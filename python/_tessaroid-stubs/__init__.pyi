"""Types of the native module ``_tessaroid``, which ``tessaroid`` re-exports."""

from tessaroid._core import BadStateSizeException as BadStateSizeException
from tessaroid._core import EmptyTreeException as EmptyTreeException
from tessaroid._core import KD_Tree as KD_Tree
from tessaroid._core import MissingStateRoadmapException as MissingStateRoadmapException
from tessaroid._core import Polygon as Polygon
from tessaroid._core import PolygonSpace as PolygonSpace
from tessaroid._core import Roadmap as Roadmap
from tessaroid._core import RoadmapNode as RoadmapNode
from tessaroid._core import SearchSpace as SearchSpace
from tessaroid._core import build_prm as build_prm
from tessaroid._core import dijkstra as dijkstra
from tessaroid._core import inside_polygon as inside_polygon
from tessaroid._core import segment_intersects_polygon as segment_intersects_polygon
from tessaroid._core import segments_intersect as segments_intersect
