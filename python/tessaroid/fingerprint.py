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
import weakref
from typing import Protocol

import numpy as np
import numpy.typing as npt

from tessaroid import _planning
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


class Robot(Protocol):
    """Anything that can describe itself in a stable text (a robot's shape and motion)."""

    def describe(self) -> str:
        """A text that changes whenever the robot's footprint or motion changes."""
        ...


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


def fingerprint(world: World, *, cost: str = "length", robot: Robot | None = None) -> str:
    """The hex digest of everything in ``world`` (and ``robot``, ``cost``) that decides edges.

    Equal worlds (by bounds, obstacles and boundary, vertex for vertex) give equal digests
    whatever their names, starts and goals; any moved vertex, added obstacle, other robot or
    other cost model gives another.
    """
    digest = hashlib.sha256(_DIGEST_VERSION)

    def add(tag: bytes, payload: bytes) -> None:
        # Each part is framed by a tag and its length, so no two worlds serialise alike.
        digest.update(tag + struct.pack("<Q", len(payload)) + payload)

    add(b"bounds", np.asarray(world.bounds, dtype="<f8").tobytes())
    boundary = world.boundary
    add(b"boundary", b"" if boundary is None else np.asarray(boundary, dtype="<f8").tobytes())
    add(b"obstacles", struct.pack("<Q", len(world.obstacles)))
    for ring in world.obstacles:
        add(b"ring", np.asarray(ring, dtype="<f8").tobytes())
    add(b"robot", b"point" if robot is None else robot.describe().encode("utf-8", "replace"))
    add(b"cost", cost.encode("utf-8"))
    return digest.hexdigest()


def world_label(world: World) -> str:
    """How messages name ``world``: its name, or a short description."""
    if world.name:
        return repr(world.name)
    count = len(world.obstacles)
    return f"an unnamed world of {count} obstacle{'' if count == 1 else 's'}"


# Keyed by id(); each entry holds a weak reference whose callback drops the entry when the
# roadmap is freed, so the table never keeps a roadmap alive nor outlives one.
_STAMPS: dict[int, tuple[weakref.ref[Roadmap], Stamp]] = {}


def remember(roadmap: Roadmap, stamp: Stamp | None) -> None:
    """Record that ``roadmap`` was built for the world of ``stamp`` (forget it when None)."""
    key = id(roadmap)
    if stamp is None:
        _STAMPS.pop(key, None)
        return

    def forget(_: weakref.ref[Roadmap], key: int = key) -> None:
        entry = _STAMPS.get(key)
        if entry is not None and entry[0]() is None:
            del _STAMPS[key]

    _STAMPS[key] = (weakref.ref(roadmap, forget), Stamp(*stamp))


def stamp_of(roadmap: Roadmap) -> Stamp | None:
    """The stamp recorded for ``roadmap``, or None for a bare roadmap."""
    entry = _STAMPS.get(id(roadmap))
    if entry is None or entry[0]() is not roadmap:
        return None
    return entry[1]


def check_roadmap(
    roadmap: Roadmap,
    world: World,
    space: _planning.WorldSpace,
    *,
    cost: str = "length",
    caller: str = "plan",
) -> None:
    """Refuse ``roadmap`` unless it is ``world``'s (for ``cost``); a bare one is checked first.

    A roadmap stamped for another world is refused at once, naming both worlds. A bare roadmap
    (no stamp: made by hand, by ``build_prm``, or read from an old file) is checked state by
    state and edge by edge against ``space``: every state must be free (a motion of length
    zero at it is valid, so a state on an obstacle's boundary fails), every edge must be a
    valid transition in both directions, and its stored cost must equal ``space``'s price of it
    (to a relative 1e-9). The first failure refuses it, naming the state or edge; when all
    pass, the roadmap is stamped for ``world`` so later calls skip the checks. The checks cost
    one native validity test per state and per stored edge end.

    Raises:
        RoadmapMismatchError: the roadmap belongs to another world, or fails a check.
    """
    wanted = Stamp(fingerprint(world, cost=cost), world_label(world))
    found = stamp_of(roadmap)
    if found is not None:
        if found.digest != wanted.digest:
            raise RoadmapMismatchError(
                f"{caller}: the roadmap was built for {found.label} (fingerprint"
                f" {found.digest[:SHORT_DIGITS]}), not for {wanted.label} (fingerprint"
                f" {wanted.digest[:SHORT_DIGITS]}); build one for this world"
            )
        return
    _check_bare(roadmap, space, wanted, caller)
    remember(roadmap, wanted)


def _check_bare(roadmap: Roadmap, space: _planning.WorldSpace, wanted: Stamp, caller: str) -> None:
    if roadmap.n_states == 0:
        return
    prefix = f"{caller}: the roadmap carries no fingerprint and does not fit {wanted.label}"
    states = np.asarray(_planning.roadmap_parts(roadmap)["states"], dtype=np.float64)
    for state in states:
        if not space.valid_transition(state, state):
            raise RoadmapMismatchError(f"{prefix}: its state {_point(state)} is not free")
    sources, targets, costs = _planning.roadmap_edges(roadmap)
    for source, target, stored in zip(sources.tolist(), targets.tolist(), costs.tolist()):
        a, b = states[source], states[target]
        edge = f"{_point(a)}-{_point(b)}"
        if not (space.valid_transition(a, b) and space.valid_transition(b, a)):
            raise RoadmapMismatchError(f"{prefix}: its edge {edge} is not a valid motion")
        price = space.transition_cost(a, b)
        if not abs(stored - price) <= COST_TOLERANCE * max(abs(price), 1.0):
            raise RoadmapMismatchError(
                f"{prefix}: its edge {edge} costs {stored!r}, where this world prices it"
                f" {price!r} (another cost model?)"
            )


def _point(state: npt.NDArray[np.float64]) -> str:
    return f"({float(state[0])!r}, {float(state[1])!r})"
