"""Sampling-based motion planning with a native core.

Everything of the native module ``_tessaroid`` is re-exported here, so
``import tessaroid`` is all a planning script needs.
"""

from _tessaroid import *  # noqa: F403

__version__ = "0.1.0"

# Worlds: bounds, obstacles, boundary, start and goal; world files and grid maps.
from tessaroid.world import World as World
from tessaroid.world import WorldError as WorldError
from tessaroid.world import bundled_worlds as bundled_worlds
from tessaroid.world import load_world as load_world
