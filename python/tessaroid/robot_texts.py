"""Robots named in text: the command line's ``--robot`` texts and the ``robot`` of world files.

Command-line texts (:func:`parse_robot_text`, :func:`robot_text`):

- ``point``: the point robot (no body);
- ``disc:R``: a disc of radius R (``disc:0`` is a point that plans as a disc);
- ``box:WxH``: a W by H rectangle centred on its origin (a :class:`RigidBody`);
- ``arm:L1,L2,...@X,Y``: a planar arm of links L1, L2, ... fixed at (X, Y), links as segments.

World files (:func:`robot_from_document`, :func:`robot_document`) name a robot as a JSON
object with a ``kind`` and the kind's own keys, and optionally the robot's ``start`` and ``goal``
configurations::

    {"kind": "disc", "radius": 2}
    {"kind": "box", "size": [4, 1], "start": [42, 50, 0], "goal": [90, 50, 1.5708]}
    {"kind": "polygon", "footprint": [[0, 0], [3, 0], [0, 2]]}
    {"kind": "arm", "base": [50, 50], "lengths": [20, 15, 10], "width": 1.5,
     "limits": [null, [-2, 2], null]}

Every fault is reported in one line naming the field, and what is wrong with the value.
"""

from __future__ import annotations

import math
import re

import numpy as np

from tessaroid.rings import MAX_COORDINATE, WorldError, _fail
from tessaroid.robots import MAX_LINKS, Disc, PlanarArm, RigidBody, RobotBase
from tessaroid.world_files import _field_number, _field_point, _field_ring, _json_type

__all__ = [
    "ROBOT_FORMS",
    "ROBOT_KINDS",
    "parse_robot_text",
    "robot_document",
    "robot_from_document",
    "robot_text",
]

#: The forms ``--robot`` accepts, for help texts and messages.
ROBOT_FORMS = ("point", "disc:R", "box:WxH", "arm:L1,L2,...@X,Y")
#: The ``kind`` values of a world file's robot, with the keys each kind takes besides ``kind``,
#: ``start`` and ``goal`` (required keys first).
ROBOT_KINDS: dict[str, tuple[tuple[str, ...], tuple[str, ...]]] = {
    "disc": (("radius",), ()),
    "box": (("size",), ()),
    "polygon": (("footprint",), ()),
    "arm": (("base", "lengths"), ("width", "limits")),
}
#: Keys every robot object may have whatever its kind.
_COMMON_KEYS = ("kind", "start", "goal")

_NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
_BOX = re.compile(rf"({_NUMBER})[xX]({_NUMBER})")
_ARM = re.compile(rf"({_NUMBER}(?:,{_NUMBER})*)@({_NUMBER}),({_NUMBER})")


# ----------------------------------------------------------------------- command line


def parse_robot_text(text: str) -> RobotBase | None:
    """The robot ``text`` names (None for ``point``), or ValueError saying what is wrong.

    Raises:
        ValueError: ``text`` is not one of :data:`ROBOT_FORMS`, or its numbers make no robot
            (a negative radius, a zero side, a link of length 0, more than 64 links...).
    """
    kind, colon, rest = text.strip().partition(":")
    kind = kind.lower()
    forms = ", ".join(ROBOT_FORMS)
    if kind == "point" and not colon:
        return None
    if kind not in ("disc", "box", "arm"):
        raise ValueError(f"robot {text!r}: unknown kind {kind!r} (use one of {forms})")
    try:
        if kind == "disc":
            return Disc(_text_number(rest, text, "disc:R, a radius such as disc:2"))
        if kind == "box":
            match = _BOX.fullmatch(rest)
            if match is None:
                raise ValueError(
                    f"robot {text!r}: expected box:WxH, width x height such as box:4x1"
                )
            width, height = (_text_number(match[i], text, "box:WxH") for i in (1, 2))
            return RigidBody.box(width, height)
        match = _ARM.fullmatch(rest)
        if match is None:
            raise ValueError(
                f"robot {text!r}: expected arm:L1,L2,...@X,Y, link lengths then the base,"
                " such as arm:20,15,10@50,50"
            )
        lengths = [_text_number(item, text, "arm:L1,L2,...@X,Y") for item in match[1].split(",")]
        base = [_text_number(match[i], text, "arm:L1,L2,...@X,Y") for i in (2, 3)]
        return PlanarArm(base, lengths)
    except (TypeError, ValueError) as error:
        message = str(error)
        if message.startswith(f"robot {text!r}"):
            raise ValueError(message) from None
        raise ValueError(f"robot {text!r}: {message}") from None


def _text_number(part: str, text: str, form: str) -> float:
    if not re.fullmatch(_NUMBER, part):
        raise ValueError(f"robot {text!r}: {part!r} is not a number (expected {form})")
    value = float(part)
    if not math.isfinite(value) or abs(value) > MAX_COORDINATE:
        raise ValueError(f"robot {text!r}: {part} is not a finite number of a usable size")
    return value


def robot_text(robot: RobotBase | None) -> str:
    """A short text naming ``robot``: the ``--robot`` text that makes it where there is one
    (``box:4x1``), else a description (``polygon of 5 vertices``, ``arm:20,15@50,50 width
    1.5``)."""
    if robot is None:
        return "point"
    if isinstance(robot, Disc):
        return f"disc:{robot.radius:g}"
    if isinstance(robot, RigidBody):
        size = _box_size(robot)
        if size is not None:
            return f"box:{size[0]:g}x{size[1]:g}"
        return f"polygon of {len(robot.footprint)} vertices"
    if isinstance(robot, PlanarArm):
        lengths = ",".join(f"{length:g}" for length in robot.lengths)
        text = f"arm:{lengths}@{robot.base[0]:g},{robot.base[1]:g}"
        if robot.width:
            text += f" width {robot.width:g}"
        if any(limit is not None for limit in robot.limits):
            text += " with joint limits"
        return text
    return type(robot).__name__


def _box_size(robot: RigidBody) -> tuple[float, float] | None:
    """(width, height) when ``robot`` is exactly ``RigidBody.box(width, height)``."""
    footprint = robot.footprint
    if footprint.shape != (4, 2):
        return None
    width, height = 2.0 * float(footprint[1, 0]), 2.0 * float(footprint[2, 1])
    if not (width > 0.0 and height > 0.0):
        return None
    same = RigidBody.box(width, height).footprint
    return (width, height) if np.array_equal(same, footprint) else None


# ------------------------------------------------------------------------ world files


def robot_document(
    robot: RobotBase, start: np.ndarray | None, goal: np.ndarray | None
) -> dict[str, object]:
    """The world-file object of ``robot`` and its configurations (plain lists and floats)."""
    data: dict[str, object]
    if isinstance(robot, Disc):
        data = {"kind": "disc", "radius": robot.radius}
    elif isinstance(robot, RigidBody):
        size = _box_size(robot)
        if size is not None:
            data = {"kind": "box", "size": list(size)}
        else:
            data = {"kind": "polygon", "footprint": robot.footprint.tolist()}
    elif isinstance(robot, PlanarArm):
        data = {"kind": "arm", "base": robot.base.tolist(), "lengths": list(robot.lengths)}
        if robot.width:
            data["width"] = robot.width
        if any(limit is not None for limit in robot.limits):
            data["limits"] = [None if limit is None else list(limit) for limit in robot.limits]
    else:
        raise TypeError(
            f"World: a world file can name a Disc, a RigidBody or a PlanarArm, not "
            f"{type(robot).__name__}"
        )
    if start is not None:
        data["start"] = start.tolist()
    if goal is not None:
        data["goal"] = goal.tolist()
    return data


def robot_from_document(
    value: object, source: str
) -> tuple[RobotBase, list[float] | None, list[float] | None]:
    """The robot a world file's ``robot`` object names, with its start and goal configurations
    (None where absent; checked against the world by :class:`tessaroid.World`)."""
    if not isinstance(value, dict):
        _fail(f"{source}: robot: expected an object with a 'kind', got {_json_type(value)}")
    kind = value.get("kind")
    if not isinstance(kind, str) or kind not in ROBOT_KINDS:
        shown = repr(kind) if isinstance(kind, str) else _json_type(kind)
        _fail(f"{source}: robot.kind: expected one of {', '.join(ROBOT_KINDS)}, got {shown}")
    required, optional = ROBOT_KINDS[kind]
    allowed = (*_COMMON_KEYS, *required, *optional)
    unknown = [key for key in value if key not in allowed]
    if unknown:
        _fail(
            f"{source}: robot: unknown key {unknown[0]!r} (a robot of kind {kind!r} has the keys"
            f" {', '.join(allowed)})"
        )
    missing = [key for key in required if key not in value]
    if missing:
        _fail(f"{source}: robot: a robot of kind {kind!r} needs the key {missing[0]!r}")

    def numbers(field: str, what: str) -> list[float]:
        items = value[field]
        if not isinstance(items, list) or not items:
            _fail(f"{source}: robot.{field}: expected a list of {what}, got {_json_type(items)}")
        if len(items) > MAX_LINKS:
            _fail(f"{source}: robot.{field}: {len(items)} items are more than {MAX_LINKS}")
        return [_field_number(item, f"robot.{field}[{i}]", source) for i, item in enumerate(items)]

    try:
        robot: RobotBase
        if kind == "disc":
            robot = Disc(_field_number(value["radius"], "robot.radius", source))
        elif kind == "box":
            size = _field_point(value["size"], "robot.size", source)
            robot = RigidBody.box(size[0], size[1])
        elif kind == "polygon":
            robot = RigidBody(_field_ring(value["footprint"], "robot.footprint", source))
        else:
            base = _field_point(value["base"], "robot.base", source)
            lengths = numbers("lengths", "link lengths")
            width = (
                _field_number(value["width"], "robot.width", source) if "width" in value else 0.0
            )
            robot = PlanarArm(base, lengths, width=width, limits=_limits(value, source))
    except WorldError:
        raise
    except (TypeError, ValueError) as error:
        _fail(f"{source}: robot: {error}")
    configurations: list[list[float] | None] = []
    for role in ("start", "goal"):
        if value.get(role) is None:
            configurations.append(None)
            continue
        items = value[role]
        if not isinstance(items, list):
            _fail(f"{source}: robot.{role}: expected a list of numbers, got {_json_type(items)}")
        if len(items) != robot.dimension:
            _fail(
                f"{source}: robot.{role}: a {kind} has configurations of {robot.dimension}"
                f" numbers ({_coordinates(robot)}), got {len(items)}"
            )
        configurations.append(
            [_field_number(item, f"robot.{role}[{i}]", source) for i, item in enumerate(items)]
        )
    return robot, configurations[0], configurations[1]


def _limits(value: dict[str, object], source: str) -> list[tuple[float, float] | None] | None:
    if value.get("limits") is None:
        return None
    items = value["limits"]
    if not isinstance(items, list):
        _fail(f"{source}: robot.limits: expected a list of [low, high] or null, got "
              f"{_json_type(items)}")  # fmt: skip
    if len(items) > MAX_LINKS:
        _fail(f"{source}: robot.limits: {len(items)} items are more than {MAX_LINKS}")
    limits: list[tuple[float, float] | None] = []
    for i, item in enumerate(items):
        if item is None:
            limits.append(None)
            continue
        low, high = _field_point(item, f"robot.limits[{i}]", source)
        limits.append((low, high))
    return limits


def _coordinates(robot: RobotBase) -> str:
    """What a configuration's numbers are, for messages."""
    if isinstance(robot, Disc):
        return "x, y"
    if isinstance(robot, RigidBody):
        return "x, y, theta"
    return "one angle per joint"


def configuration_text(robot: RobotBase | None) -> str:
    """What a configuration's numbers are, for help and messages ("x, y, theta")."""
    return "x, y" if robot is None else _coordinates(robot)
