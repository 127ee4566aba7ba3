"""Robots with bodies: a disc, a rigid polygon and a planar arm.

A robot says what its configurations are and which of them, and which motions between them,
keep its body clear of a world's obstacles. Obstacles are closed: a body touching one is in
collision. Every motion a robot reports valid is certainly free:

- :class:`Disc` translates; a motion sweeps a capsule, checked exactly.
- :class:`RigidBody` moves a polygonal footprint through poses ``(x, y, theta)``; theta wraps
  and turns the short way round.
- :class:`PlanarArm` turns the joints of a serial arm fixed at a base; configurations are joint
  angles, each relative to the link before.

Body and arm motions are certified without sampling at a fixed resolution: over a piece of a
motion no body point can move farther than a bound (``|dp| + r_max |dtheta|`` for a body, the
sum over joints of the arm's length beyond the joint times the joint's turn for an arm), so the
body at the piece's middle, grown by half that bound, covers everything swept. Pieces that fail
are halved until each is certified or a configuration in collision is found; a motion that
would need more than a few thousand pieces is reported invalid, never valid.

Distances are chord metrics: Euclidean distances between embeddings in which each angle is a
point on a circle whose radius is how far a unit turn moves the body. Nearest-neighbour
searches over them are exact.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import Protocol

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning
from tessaroid.rings import Bounds

__all__ = ["Disc", "PlanarArm", "RigidBody", "RobotBase", "workspace_of"]

FloatArray = npt.NDArray[np.float64]
BoolArray = npt.NDArray[np.bool_]
Checker = _planning.DiscChecker | _planning.RigidBodyChecker | _planning.PlanarArmChecker
Space = _planning.SE2Space | _planning.JointSpace | None

#: Vertices of the polygon that stands for a disc in drawings.
DISC_DRAWING_VERTICES = 48
#: Most links an arm may have.
MAX_LINKS = 64
#: Most vertices a footprint may have.
MAX_FOOTPRINT_VERTICES = 10_000


class Surroundings(Protocol):
    """What a robot asks of the world it moves in (a :class:`tessaroid.World`): the rectangle
    its positions are drawn from and the native map of what blocks it."""

    @property
    def bounds(self) -> Bounds:
        """``((xmin, xmax), (ymin, ymax))``, the sampling rectangle."""
        ...

    def _native_workspace(self) -> _planning.Workspace:
        """The native workspace the robot's body is checked in."""
        ...


def workspace_of(world: Surroundings) -> _planning.Workspace:
    """The native workspace of ``world``: a grid world's own cells (everything outside the map
    blocked), or a polygon world's obstacles and boundary, sampled within its bounds; made once
    and kept by the world."""
    return world._native_workspace()


def _number(value: object, who: str, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{who}: {what} must be a number, not {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{who}: {what} must be finite, not {number!r}")
    return number


def _text(value: float) -> str:
    """A float as the shortest text that reads back to it."""
    return repr(float(value))


def _frozen(array: FloatArray) -> FloatArray:
    array.setflags(write=False)
    return array


class RobotBase:
    """What every robot offers: its configurations, its checks and a stable description."""

    __slots__ = ()

    #: Coordinates of a configuration.
    @property
    def dimension(self) -> int:
        """Coordinates per configuration."""
        raise NotImplementedError

    def checker(self, world: Surroundings) -> Checker:
        """The native validity checker of this robot among ``world``'s obstacles."""
        raise NotImplementedError

    def state_space(self, world: Surroundings) -> Space:
        """The native state space of the robot in ``world``; None for plain (x, y) points."""
        raise NotImplementedError

    def describe(self) -> str:
        """A text that changes whenever the robot's body or motion changes."""
        raise NotImplementedError

    def outlines(self, states: npt.ArrayLike) -> list[FloatArray]:
        """The body at each configuration as a polyline or ring of (x, y) rows, for drawing."""
        raise NotImplementedError

    def _native_space(self, world: Surroundings, seed: int) -> _planning.NativeSpace:
        """The robot's configuration space in ``world`` for the planners (``seed`` is unused:
        nothing here draws at random)."""
        raise NotImplementedError

    def valid_states(self, world: Surroundings, states: npt.ArrayLike) -> BoolArray:
        """Whether each configuration (one per row) keeps the body clear of ``world``."""
        return np.asarray(self.checker(world).valid_states(self._rows(states, "states")))

    def valid_motions(
        self, world: Surroundings, starts: npt.ArrayLike, ends: npt.ArrayLike
    ) -> BoolArray:
        """Whether each motion from a row of ``starts`` to that row of ``ends`` is certainly free.

        Starts are taken as valid: check them with :meth:`valid_states` first.
        """
        checker = self.checker(world)
        return np.asarray(
            checker.valid_motions(self._rows(starts, "starts"), self._rows(ends, "ends"))
        )

    def _rows(self, states: npt.ArrayLike, what: str) -> FloatArray:
        rows = np.asarray(states, dtype=np.float64)
        if rows.ndim == 1 and rows.shape[0] == self.dimension:
            rows = rows[np.newaxis, :]
        if rows.ndim != 2 or rows.shape[1] != self.dimension:
            raise ValueError(
                f"{type(self).__name__}: {what} must have shape (n, {self.dimension}), "
                f"not {rows.shape}"
            )
        return np.ascontiguousarray(rows)


class Disc(RobotBase):
    """A disc of radius ``radius`` translating in the plane; configurations are its centre.

    A state is valid when the disc touches no obstacle; a straight motion when the capsule it
    sweeps touches none (exact). ``Disc(0)`` is a point.
    """

    __slots__ = ("_radius",)

    def __init__(self, radius: float) -> None:
        number = _number(radius, "Disc", "radius")
        if number < 0.0:
            raise ValueError(f"Disc: radius must not be negative, not {number!r}")
        self._radius = number

    @property
    def radius(self) -> float:
        """The disc's radius."""
        return self._radius

    @property
    def dimension(self) -> int:
        """2: the centre (x, y)."""
        return 2

    def checker(self, world: Surroundings) -> _planning.DiscChecker:
        """The native validity checker of this disc among ``world``'s obstacles."""
        return _planning.DiscChecker(workspace_of(world), self._radius)

    def state_space(self, world: Surroundings) -> None:
        """None: a disc's configurations are plain points of the world's bounds."""
        return None

    def _native_space(self, world: Surroundings, seed: int) -> _planning.NativeSpace:
        """Centres within ``world``'s bounds, straight motions checked as swept capsules."""
        return _planning.disc_space(workspace_of(world), self._radius)

    def describe(self) -> str:
        """``disc radius=R``, R read back exactly."""
        return f"disc radius={_text(self._radius)}"

    def outlines(self, states: npt.ArrayLike) -> list[FloatArray]:
        """A ring of DISC_DRAWING_VERTICES vertices around each centre (the centre for a point)."""
        rows = self._rows(states, "states")
        angles = np.linspace(0.0, 2.0 * math.pi, DISC_DRAWING_VERTICES, endpoint=False)
        circle = self._radius * np.column_stack([np.cos(angles), np.sin(angles)])
        return [circle + row for row in rows]

    def __repr__(self) -> str:
        return f"Disc({self._radius!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Disc) and other._radius == self._radius

    def __hash__(self) -> int:
        return hash(("Disc", self._radius))


class RigidBody(RobotBase):
    """A rigid polygon moving in the plane; configurations are poses ``(x, y, theta)``.

    ``footprint`` is a simple polygon, (m, 2) rows in either orientation, in the body's own
    frame: at pose ``(x, y, theta)`` its points are ``(x, y) + R(theta) p``. Theta wraps into
    [-pi, pi) and motions turn the short way round while the origin moves in a straight line.
    The metric weighs theta by the footprint's radius (its farthest vertex from the origin).
    """

    __slots__ = ("_footprint", "_radius")

    def __init__(self, footprint: npt.ArrayLike) -> None:
        try:
            ring = np.array(footprint, dtype=np.float64)
        except (TypeError, ValueError) as error:
            raise TypeError(
                f"RigidBody: footprint must be an (m, 2) array of numbers ({error})"
            ) from None
        if ring.ndim != 2 or ring.shape[1] != 2:
            raise ValueError(f"RigidBody: footprint must have shape (m, 2), not {ring.shape}")
        if len(ring) > 3 and np.array_equal(ring[0], ring[-1]):
            ring = ring[:-1]  # a repeated closing vertex
        if len(ring) > MAX_FOOTPRINT_VERTICES:
            raise ValueError(
                f"RigidBody: footprint has {len(ring)} vertices, more than {MAX_FOOTPRINT_VERTICES}"
            )
        # The native checker refuses rings that are not simple, with its own message.
        probe = _planning.RigidBodyChecker(_empty_workspace(), ring)
        self._footprint = _frozen(ring)
        self._radius = float(probe.radius)

    @classmethod
    def box(cls, width: float, height: float) -> RigidBody:
        """A ``width`` by ``height`` rectangle centred on the body's origin."""
        w = _number(width, "RigidBody.box", "width")
        h = _number(height, "RigidBody.box", "height")
        if w <= 0.0 or h <= 0.0:
            raise ValueError(f"RigidBody.box: width and height must be positive, not {w}x{h}")
        return cls([[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]])

    @property
    def footprint(self) -> FloatArray:
        """The footprint's vertices in the body's frame, read-only."""
        return self._footprint

    @property
    def radius(self) -> float:
        """The farthest footprint vertex from the body's origin."""
        return self._radius

    @property
    def dimension(self) -> int:
        """3: the pose (x, y, theta)."""
        return 3

    def checker(self, world: Surroundings) -> _planning.RigidBodyChecker:
        """The native validity checker of this body among ``world``'s obstacles."""
        return _planning.RigidBodyChecker(workspace_of(world), self._footprint)

    def state_space(self, world: Surroundings) -> _planning.SE2Space:
        """Poses within ``world``'s bounds, theta weighted by the footprint's radius."""
        (x_low, x_high), (y_low, y_high) = world.bounds
        return _planning.SE2Space(
            np.array([x_low, y_low]), np.array([x_high, y_high]), self._radius
        )

    def _native_space(self, world: Surroundings, seed: int) -> _planning.NativeSpace:
        """Poses within ``world``'s bounds, motions certified by displacement bounds."""
        return _planning.rigid_body_space(workspace_of(world), self._footprint)

    def describe(self) -> str:
        """``rigid_body footprint=(x,y);...``, coordinates read back exactly."""
        points = ";".join(f"({_text(x)},{_text(y)})" for x, y in self._footprint)
        return f"rigid_body footprint={points}"

    def outlines(self, states: npt.ArrayLike) -> list[FloatArray]:
        """The footprint placed at each pose, as a ring."""
        rows = self._rows(states, "states")
        outlines = []
        for x, y, theta in rows:
            c, s = math.cos(theta), math.sin(theta)
            rotation = np.array([[c, s], [-s, c]])
            outlines.append(self._footprint @ rotation + np.array([x, y]))
        return outlines

    def __repr__(self) -> str:
        return f"RigidBody(<{len(self._footprint)} vertices, radius {self._radius:.4g}>)"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, RigidBody) and np.array_equal(other._footprint, self._footprint)

    def __hash__(self) -> int:
        return hash(("RigidBody", self._footprint.tobytes()))


class PlanarArm(RobotBase):
    """A serial arm of revolute joints fixed at ``base``; configurations are joint angles.

    Link i has length ``lengths[i]`` and turns by angle q_i relative to link i - 1 (link 0
    relative to the x axis). Links are capsules of diameter ``width``; 0 makes them segments.
    ``limits`` gives each joint ``None`` (it wraps: any angle, turning the short way round) or
    ``(low, high)`` in radians. Links must not touch obstacles; they are not checked against
    each other, so the arm may pass through itself.

    Joint j's weight in the metric is the arm's length beyond it, so the distance between two
    configurations tracks how far the arm moves.
    """

    __slots__ = ("_base", "_lengths", "_limits", "_width")

    def __init__(
        self,
        base: npt.ArrayLike,
        lengths: Sequence[float],
        *,
        width: float = 0.0,
        limits: Sequence[tuple[float, float] | None] | None = None,
    ) -> None:
        point = np.array(base, dtype=np.float64)
        if point.shape != (2,) or not np.all(np.isfinite(point)):
            raise ValueError(f"PlanarArm: base must be a finite point (x, y), not {base!r}")
        if isinstance(lengths, (str, bytes)) or not isinstance(lengths, Sequence):
            raise TypeError(f"PlanarArm: lengths must be a sequence, not {type(lengths).__name__}")
        links = [_number(length, "PlanarArm", f"lengths[{i}]") for i, length in enumerate(lengths)]
        if not links:
            raise ValueError("PlanarArm: an arm needs at least one link")
        if len(links) > MAX_LINKS:
            raise ValueError(f"PlanarArm: {len(links)} links are more than {MAX_LINKS}")
        for i, length in enumerate(links):
            if length <= 0.0:
                raise ValueError(f"PlanarArm: lengths[{i}] must be positive, not {length!r}")
        thickness = _number(width, "PlanarArm", "width")
        if thickness < 0.0:
            raise ValueError(f"PlanarArm: width must not be negative, not {thickness!r}")
        joint_limits: list[tuple[float, float] | None] = [None] * len(links)
        if limits is not None:
            if len(limits) != len(links):
                raise ValueError(
                    f"PlanarArm: limits must have one entry per link ({len(links)}), "
                    f"not {len(limits)}"
                )
            for i, limit in enumerate(limits):
                if limit is None:
                    continue
                if len(limit) != 2:
                    raise ValueError(f"PlanarArm: limits[{i}] must be (low, high) or None")
                low = _number(limit[0], "PlanarArm", f"limits[{i}] low")
                high = _number(limit[1], "PlanarArm", f"limits[{i}] high")
                if not low < high:
                    raise ValueError(
                        f"PlanarArm: limits[{i}] must have low < high, not ({low!r}, {high!r})"
                    )
                joint_limits[i] = (low, high)
        self._base = _frozen(point)
        self._lengths = tuple(links)
        self._width = thickness
        self._limits = tuple(joint_limits)

    @property
    def base(self) -> FloatArray:
        """Where the first joint is fixed."""
        return self._base

    @property
    def lengths(self) -> tuple[float, ...]:
        """The links' lengths, base first."""
        return self._lengths

    @property
    def width(self) -> float:
        """The links' width (twice their capsule radius)."""
        return self._width

    @property
    def limits(self) -> tuple[tuple[float, float] | None, ...]:
        """Each joint's (low, high) limits, or None for a joint that wraps."""
        return self._limits

    @property
    def dimension(self) -> int:
        """One angle per joint."""
        return len(self._lengths)

    def checker(self, world: Surroundings) -> _planning.PlanarArmChecker:
        """The native validity checker of this arm among ``world``'s obstacles."""
        return _planning.PlanarArmChecker(
            workspace_of(world),
            self._base,
            list(self._lengths),
            width=self._width,
            limits=list(self._limits),
        )

    def state_space(self, world: Surroundings) -> _planning.JointSpace:
        """Joint angles, each joint weighted by the arm's length beyond it."""
        return _planning.JointSpace(
            list(self._limits), _planning.planar_arm_weights(list(self._lengths))
        )

    def _native_space(self, world: Surroundings, seed: int) -> _planning.NativeSpace:
        """Joint angles, motions certified by displacement bounds."""
        return _planning.planar_arm_space(
            workspace_of(world),
            self._base,
            list(self._lengths),
            width=self._width,
            limits=list(self._limits),
        )

    def joints(self, angles: npt.ArrayLike) -> FloatArray:
        """The base and the end of every link at ``angles``: (n + 1, 2) rows."""
        q = self._rows(angles, "angles")
        if len(q) != 1:
            raise ValueError("PlanarArm.joints: one configuration at a time")
        headings = np.cumsum(q[0])
        steps = (
            np.column_stack([np.cos(headings), np.sin(headings)])
            * np.array(self._lengths)[:, np.newaxis]
        )
        return np.vstack([self._base, self._base + np.cumsum(steps, axis=0)])

    def describe(self) -> str:
        """The base, lengths, width and limits, numbers read back exactly."""
        lengths = ",".join(_text(length) for length in self._lengths)
        limits = ",".join(
            "none" if limit is None else f"({_text(limit[0])},{_text(limit[1])})"
            for limit in self._limits
        )
        return (
            f"planar_arm base=({_text(self._base[0])},{_text(self._base[1])}) "
            f"lengths={lengths} width={_text(self._width)} limits={limits}"
        )

    def outlines(self, states: npt.ArrayLike) -> list[FloatArray]:
        """The arm at each configuration as the polyline through its joints."""
        return [self.joints(row) for row in self._rows(states, "states")]

    def __repr__(self) -> str:
        lengths = ", ".join(f"{length:g}" for length in self._lengths)
        extra = f", width={self._width:g}" if self._width else ""
        if any(limit is not None for limit in self._limits):
            extra += ", limits=..."
        return f"PlanarArm(({self._base[0]:g}, {self._base[1]:g}), [{lengths}]{extra})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, PlanarArm) and other.describe() == self.describe()

    def __hash__(self) -> int:
        return hash(self.describe())


_EMPTY: list[_planning.PolygonWorkspace] = []


def _empty_workspace() -> _planning.PolygonWorkspace:
    """A workspace without obstacles, for checking a robot's own parameters."""
    if not _EMPTY:
        _EMPTY.append(_planning.PolygonWorkspace([], np.zeros(2), np.ones(2)))
    return _EMPTY[0]
