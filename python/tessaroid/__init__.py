"""Sampling-based motion planning with a native core.

Everything of the native module ``_tessaroid`` is re-exported here, so
``import tessaroid`` is all a planning script needs.
"""

from _tessaroid import *  # noqa: F403

__version__ = "0.1.0"
