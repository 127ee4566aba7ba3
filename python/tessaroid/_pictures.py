"""Notebook pictures of worlds and plans.

Worlds and plans show themselves in notebooks (``_repr_png_``), yet the drawing code stands
above them and imports them. So the drawing module hands its painter in here when it is
imported (``import tessaroid`` imports it), and worlds and plans ask for it here.
"""

from __future__ import annotations

from collections.abc import Callable

#: Draws a world, and optionally a plan in it, as PNG bytes (None when it cannot draw).
Painter = Callable[..., "bytes | None"]

_painters: list[Painter] = []


def set_painter(painter: Painter) -> None:
    """Make ``painter`` the one that draws notebook pictures."""
    _painters[:] = [painter]


def png(*drawn: object) -> bytes | None:
    """A PNG picture of ``drawn`` (a world, and a plan in it), or None when nothing can draw."""
    return _painters[0](*drawn) if _painters else None
