"""Which world a roadmap was built for.

A roadmap is only as good as the world it was checked against: its edges were found valid
among one set of obstacles, and through another set they may pass through walls. A
*fingerprint* is a digest of everything that decides whether an edge is valid and what it
costs: the bounds, the obstacles, the boundary, the robot (by its ``describe()``) and the cost
model. A world's name, start and goal are left out: they change no edge.

Roadmaps built, loaded or unpickled by the package carry the fingerprint of their world in a
side table keyed weakly by the native roadmap object, so the native class gains no member;
``save_roadmap`` and pickling carry it along. A roadmap made by hand (or by ``build_prm``)
carries none: it is *bare*, and :func:`check_roadmap` accepts it only after checking every
state and edge against the world.
"""

from __future__ import annotations

import hashlib
import struct
import threading
import weakref
from collections import OrderedDict
from typing import Any

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning
from tessaroid._core import Roadmap
from tessaroid.world import World

__all__ = [
    "RoadmapMismatchError",
    "Stamp",
    "check_roadmap",
    "fingerprint",
    "remember",
    "stamp_of",
]

#: Bumped whenever what the digest covers changes, so old and new digests never agree.
_DIGEST_VERSION = b"tessaroid-fingerprint-1"
#: Hex digits of a fingerprint shown in messages: enough to tell two apart at a glance.
SHORT_DIGITS = 12
#: Relative difference allowed between a stored edge cost and the world's price of the edge.
COST_TOLERANCE = 1e-9


class RoadmapMismatchError(ValueError):
    """A roadmap that belongs to another world, or a bare roadmap that fails the world's checks."""


class Stamp(tuple[str, str]):
    """A fingerprint with the label of the world it was made for (for messages)."""

    __slots__ = ()

    def __new__(cls, digest: str, label: str) -> Stamp:
        """A stamp of ``digest`` for the world called ``label``."""
        return super().__new__(cls, (digest, label))

    @property
    def digest(self) -> str:
        """The hex digest."""
        return self[0]

    @property
    def label(self) -> str:
        """How to name the world in messages."""
        return self[1]

    def __repr__(self) -> str:
        return f"Stamp({self.label}, {self.digest[:SHORT_DIGITS]})"


def fingerprint(world: World, *, cost: str = "length", robot: object | None = None) -> str:
    """The hex digest of everything in ``world`` (and ``robot``, ``cost``) that decides edges.

    Equal worlds (by bounds, obstacles and boundary, vertex for vertex) give equal digests
    whatever their names, starts and goals; any moved vertex, added obstacle, other robot or
    other cost model gives another. A robot is told apart by its ``describe()`` text, or by
    its class when it has no such method.
    """
    digest = _world_digest(world).copy()
    _add(digest, b"robot", _robot_text(robot).encode("utf-8", "surrogatepass"))
    _add(digest, b"cost", cost.encode("utf-8"))
    return str(digest.hexdigest())


#: How many worlds keep their digest state: a world never changes, and hashing every obstacle
#: of a large one on each plan would cost more than the query on a reused roadmap.
_REMEMBERED_WORLDS = 8
_world_digests: OrderedDict[int, tuple[World, Any]] = OrderedDict()
_world_digests_lock = threading.Lock()


def _add(digest: Any, tag: bytes, payload: bytes) -> None:
    # Each part is framed by a tag and its length, so no two worlds serialise alike.
    digest.update(tag + struct.pack("<Q", len(payload)) + payload)


def _world_digest(world: World) -> Any:
    """The digest state after the world's own parts, kept for the last few worlds by identity
    (the entry holds the world, so its id is not reused while remembered)."""
    with _world_digests_lock:
        known = _world_digests.get(id(world))
        if known is not None and known[0] is world:
            _world_digests.move_to_end(id(world))
            return known[1]
    digest = hashlib.sha256(_DIGEST_VERSION)

    def add(tag: bytes, payload: bytes) -> None:
        _add(digest, tag, payload)

    add(b"bounds", np.asarray(world.bounds, dtype="<f8").tobytes())
    boundary = world.boundary
    add(b"boundary", b"" if boundary is None else np.asarray(boundary, dtype="<f8").tobytes())
    grid = world.grid
    if grid is not None:
        # A grid world by its cells, never by the rectangles it would make.
        rows, columns = grid.shape
        add(b"grid", struct.pack("<QQdd", rows, columns, grid.resolution, 0.0))
        add(b"origin", np.asarray(grid.origin, dtype="<f8").tobytes())
        add(b"cells", np.packbits(grid.blocked).tobytes())
    else:
        add(b"obstacles", struct.pack("<Q", len(world.obstacles)))
        for ring in world.obstacles:
            add(b"ring", np.asarray(ring, dtype="<f8").tobytes())
    with _world_digests_lock:
        _world_digests[id(world)] = (world, digest)
        _world_digests.move_to_end(id(world))
        while len(_world_digests) > _REMEMBERED_WORLDS:
            _world_digests.popitem(last=False)
    return digest


def _robot_text(robot: object | None) -> str:
    if robot is None:
        return "point"
    describe = getattr(robot, "describe", None)
    if callable(describe):
        return f"described:{describe()}"
    # A robot that cannot describe itself is told apart by its class alone.
    kind = type(robot)
    return f"class:{kind.__module__}.{kind.__qualname__}"


def world_label(world: World) -> str:
    """How messages name ``world``: its name, or a short description."""
    if world.name:
        return repr(world.name)
    if world.grid is not None:
        rows, columns = world.grid.shape
        return f"a grid of {rows} x {columns} cells"
    count = len(world.obstacles)
    return f"an unnamed world of {count} obstacle{'' if count == 1 else 's'}"


# Keyed by id(); each entry holds a weak reference whose callback drops the entry when the
# roadmap is freed, so the table never keeps a roadmap alive nor outlives one. The entry also
# holds the roadmap's size when it was stamped: a roadmap only ever changes by gaining nodes
# (with their edges), so a different size means nodes that no check has seen.
_STAMPS: dict[int, tuple[weakref.ref[Roadmap], Stamp, int]] = {}


def remember(roadmap: Roadmap, stamp: Stamp | None) -> None:
    """Record that ``roadmap``, as it is now, was built for the world of ``stamp`` (forget it
    when None)."""
    key = id(roadmap)
    if stamp is None:
        _STAMPS.pop(key, None)
        return

    def forget(_: weakref.ref[Roadmap], key: int = key) -> None:
        entry = _STAMPS.get(key)
        if entry is not None and entry[0]() is None:
            del _STAMPS[key]

    _STAMPS[key] = (weakref.ref(roadmap, forget), Stamp(*stamp), roadmap.n_states)


def _entry(roadmap: Roadmap) -> tuple[Stamp, bool] | None:
    """The stamp recorded for ``roadmap`` and whether the roadmap is still as it was then."""
    entry = _STAMPS.get(id(roadmap))
    if entry is None or entry[0]() is not roadmap:
        return None
    return entry[1], entry[2] == roadmap.n_states


def stamp_of(roadmap: Roadmap) -> Stamp | None:
    """The stamp recorded for ``roadmap``, or None for a bare roadmap or one that has gained
    nodes since it was stamped (by ``add_node`` or ``connect``, which no check has seen)."""
    entry = _entry(roadmap)
    if entry is None or not entry[1]:
        return None
    return entry[0]


def check_roadmap(
    roadmap: Roadmap,
    wanted: Stamp,
    space: _planning.NativeSpace,
    *,
    cost: str = "length",
    caller: str = "plan",
) -> None:
    """Refuse ``roadmap`` unless it carries ``wanted``'s fingerprint; a bare one is checked first.

    A roadmap stamped for another world (or robot, or cost model) is refused at once, naming
    both worlds. A bare roadmap (no stamp: made by hand, by ``build_prm``, or read from a
    version 1 file) is checked against ``space``, the native space of the plan, in two batched
    native calls and one pass over the edges: every state must be valid (for a point, free:
    obstacles are closed, so a state on an obstacle's edge fails), every stored edge must be a
    valid motion, and its stored cost must equal the space's price of it (the metric, or its
    square for the "squared" cost model) to a relative 1e-9. The first failure refuses the
    roadmap, naming the state or edge; when all pass, the roadmap is stamped, so later calls
    skip the checks. A stamped roadmap that has gained nodes since it was stamped (through
    ``add_node`` or ``connect``) is checked again as a bare one.

    Raises:
        RoadmapMismatchError: the roadmap belongs to another world, or fails a check.
    """
    entry = _entry(roadmap)
    if entry is not None:
        found, unchanged = entry
        if found.digest != wanted.digest:
            raise RoadmapMismatchError(
                f"{caller}: the roadmap was built for {found.label} (fingerprint"
                f" {found.digest[:SHORT_DIGITS]}), not for {wanted.label} (fingerprint"
                f" {wanted.digest[:SHORT_DIGITS]}); build one for this world"
            )
        if unchanged:
            return
    _check_bare(roadmap, space, wanted, cost, caller)
    remember(roadmap, wanted)


def _check_bare(
    roadmap: Roadmap, space: _planning.NativeSpace, wanted: Stamp, cost: str, caller: str
) -> None:
    if roadmap.n_states == 0:
        return
    prefix = f"{caller}: the roadmap carries no fingerprint and does not fit {wanted.label}"
    states = np.asarray(_planning.roadmap_parts(roadmap)["states"], dtype=np.float64)
    valid = np.asarray(space.valid_states(states), dtype=np.bool_)
    if not valid.all():
        bad = states[int(np.flatnonzero(~valid)[0])]
        raise RoadmapMismatchError(f"{prefix}: its state {_point(bad)} is not valid")
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    if len(sources) == 0:
        return
    starts, ends = states[sources], states[targets]
    moves = np.asarray(space.valid_motions(starts, ends), dtype=np.bool_)
    if not moves.all():
        at = int(np.flatnonzero(~moves)[0])
        edge = f"{_point(starts[at])}-{_point(ends[at])}"
        raise RoadmapMismatchError(f"{prefix}: its edge {edge} is not a valid motion")
    for a, b, stored in zip(starts, ends, costs.tolist()):
        distance = space.distance(a, b)
        price = distance * distance if cost == "squared" else distance
        if not abs(stored - price) <= COST_TOLERANCE * max(abs(price), 1.0):
            raise RoadmapMismatchError(
                f"{prefix}: its edge {_point(a)}-{_point(b)} costs {stored!r}, where this world"
                f" prices it {price!r} (another cost model?)"
            )


def _point(state: npt.NDArray[np.float64]) -> str:
    return "(" + ", ".join(repr(float(value)) for value in state) + ")"
