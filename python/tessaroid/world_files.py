"""World files: the JSON world format, ``.map`` grids, and the worlds bundled with the package.

See :mod:`tessaroid.world` for both formats. This module reads a file's text into a document
or a grid's cells, and writes documents; :class:`tessaroid.World` is made of what it reads.
Everything read is bounded by the file's size: files are limited to 64 MiB, and a grid whose
blocked cells would make more obstacles than allowed is refused before any is built.
"""

from __future__ import annotations

import json
import math
import re
from importlib import resources
from typing import Any, NoReturn

import numpy as np
import numpy.typing as npt

# The cap on a grid's rectangles stays importable from here, where it was first defined.
from tessaroid.grids import MAX_GRID_OBSTACLES  # noqa: F401
from tessaroid.rings import (
    MAX_COORDINATE,
    Bounds,
    WorldError,
    _as_bounds,
    _fail,
)

#: The ``format`` value of a world file.
FORMAT_NAME = "tessaroid-world"
#: World file versions this module reads; it writes the last one.
FORMAT_VERSIONS = (1,)
#: Largest world file read, checked before the file is read whole.
MAX_FILE_BYTES = 64 * 1024 * 1024
#: Largest height or width of a ``.map`` grid.
MAX_GRID_SIDE = 10_000

_BUNDLED_SUFFIXES = (".json", ".map", ".yaml")
KNOWN_KEYS = (
    "format",
    "version",
    "name",
    "bounds",
    "boundary",
    "obstacles",
    "start",
    "goal",
    "robot",
)
REQUIRED_KEYS = ("format", "version", "bounds")


# ------------------------------------------------------------------ world-file fields


def _json_type(value: object) -> str:
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return f"a list of {len(value)} items"
    if isinstance(value, dict):
        return "an object"
    return type(value).__name__


def _field_number(value: object, path: str, source: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        _fail(f"{source}: {path}: expected a number, got {_json_type(value)}")
    number = float(value)
    if not math.isfinite(number):
        _fail(f"{source}: {path}: {value!r} is not a finite number")
    if abs(number) > MAX_COORDINATE:
        _fail(f"{source}: {path}: {value!r} is beyond {MAX_COORDINATE:g} in magnitude")
    return number


def _field_point(value: object, path: str, source: str) -> list[float]:
    if not isinstance(value, list) or len(value) != 2:
        _fail(f"{source}: {path}: expected a point [x, y], got {_json_type(value)}")
    return [_field_number(item, f"{path}[{i}]", source) for i, item in enumerate(value)]


def _field_ring(value: object, path: str, source: str) -> list[list[float]]:
    if not isinstance(value, list):
        _fail(f"{source}: {path}: expected a list of points [x, y], got {_json_type(value)}")
    return [_field_point(item, f"{path}[{i}]", source) for i, item in enumerate(value)]


def _field_bounds(value: object, source: str) -> Bounds:
    if not isinstance(value, dict):
        _fail(f'{source}: bounds: expected an object {{"x": [xmin, xmax], "y": [ymin, ymax]}}')
    extra = [key for key in value if key not in ("x", "y")]
    if extra:
        _fail(f"{source}: bounds: unknown key {extra[0]!r} (bounds has the keys x, y)")
    ranges = []
    for axis in ("x", "y"):
        if axis not in value:
            _fail(f"{source}: bounds: missing key {axis!r}")
        pair = value[axis]
        if not isinstance(pair, list) or len(pair) != 2:
            _fail(f"{source}: bounds.{axis}: expected [min, max], got {_json_type(pair)}")
        ranges.append(
            tuple(_field_number(item, f"bounds.{axis}[{i}]", source) for i, item in enumerate(pair))
        )
    try:
        return _as_bounds(ranges)
    except WorldError as error:
        raise WorldError(f"{source}: {error}") from None


# ----------------------------------------------------------------------- file text


class _NotFinite(Exception):
    pass


def _refuse_constant(name: str) -> NoReturn:
    raise _NotFinite(name)


def _parse_int(text: str) -> int | float:
    # Python refuses to convert very long digit strings; such numbers are beyond
    # any coordinate allowed, so a float (possibly inf) is enough to refuse them.
    return int(text) if len(text) <= 20 else float(text)


def _no_duplicates(pairs: list[tuple[str, object]]) -> dict[str, object]:
    result: dict[str, object] = {}
    for key, value in pairs:
        if key in result:
            raise _DuplicateKey(key)
        result[key] = value
    return result


class _DuplicateKey(Exception):
    pass


def _bare_token_position(text: str, token: str) -> str:
    """Where the token first occurs outside JSON strings, as a message prefix ("" if nowhere)."""
    in_string = escaped = False
    for index, char in enumerate(text):
        if in_string:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                in_string = False
        elif char == '"':
            in_string = True
        elif text.startswith(token, index):
            line = text.count("\n", 0, index) + 1
            column = index - (text.rfind("\n", 0, index) + 1) + 1
            return f"line {line}, column {column}: "
    return ""


def _text(raw: bytes, source: str) -> str:
    """The text of a world file or grid, which must be UTF-8."""
    try:
        return raw.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        _fail(f"{source}: not UTF-8 text (byte {error.start}): {error.reason}")


def _is_grid(text: str, is_map: bool) -> bool:
    """Whether ``text`` is read as a ``.map`` grid: by the file's suffix or its first word."""
    first_line = text.lstrip().split("\n", 1)[0].split()
    return is_map or first_line[:1] == ["type"]


def _parse_json(text: str, source: str) -> object:
    """The document of a JSON world file: finite numbers only, and no key twice in an object."""
    try:
        data = json.loads(
            text,
            parse_constant=_refuse_constant,
            parse_int=_parse_int,
            object_pairs_hook=_no_duplicates,
        )
    except json.JSONDecodeError as error:
        _fail(f"{source}: not JSON: line {error.lineno}, column {error.colno}: {error.msg}")
    except _NotFinite as error:
        where = _bare_token_position(text, error.args[0])
        _fail(
            f"{source}: {where}{error.args[0]} is not a finite number;"
            " world files hold finite numbers"
        )
    except _DuplicateKey as error:
        _fail(f"{source}: the key {error.args[0]!r} appears twice in one object")
    except RecursionError:
        _fail(f"{source}: nested too deeply to be a world file")
    except ValueError as error:
        _fail(f"{source}: not JSON: {error}")
    return data


def _dump(data: dict[str, object]) -> str:
    """JSON with one key per line and one ring per line: readable and diff-friendly."""
    lines = []
    for key, value in data.items():
        if key == "obstacles" and isinstance(value, list) and value:
            rings = ",\n    ".join(json.dumps(ring, allow_nan=False) for ring in value)
            text = f"[\n    {rings}\n  ]"
        elif key == "robot" and isinstance(value, dict):
            fields = ",\n    ".join(
                f"{json.dumps(name)}: {json.dumps(item, allow_nan=False)}"
                for name, item in value.items()
            )
            text = f"{{\n    {fields}\n  }}"
        else:
            text = json.dumps(value, allow_nan=False)
        lines.append(f"  {json.dumps(key)}: {text}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


# ---------------------------------------------------------------------------- grids


def _parse_grid(text: str, source: str) -> npt.NDArray[np.bool_]:
    """The blocked cells of a ``.map`` grid, top row first."""
    # Only "\n" (with an optional "\r" before it) ends a line: form feeds, U+2028 and the
    # other characters str.splitlines() also breaks at are cells, and refused as such.
    lines = [line.removesuffix("\r") for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()

    def at(number: int) -> str:
        return f"{source}, line {number}"

    def header(number: int, key: str) -> tuple[str, int]:
        if number > len(lines):
            _fail(f"{at(number)}: the file ends before the {key!r} header line")
        line = lines[number - 1]
        words = _WORDS.findall(line)
        shown = _shown(line)
        if not words or words[0] != key:
            _fail(f"{at(number)}: expected the header line {key!r}, got {shown}")
        if key == "map":
            if len(words) != 1:
                _fail(f"{at(number)}: expected 'map' alone, got {shown}")
            return "", 0
        if len(words) != 2:
            _fail(f"{at(number)}: expected '{key} <value>', got {shown}")
        return words[1], line.index(words[1], len(key)) + 1

    kind, _ = header(1, "type")
    if kind != "octile":
        _fail(f"{at(1)}: unsupported map type {_shown(kind)} (only 'octile' is read)")
    # Benchmark files put height before width; the other order is read as well.
    sizes: dict[str, int] = {}
    for number in (2, 3):
        words = _WORDS.findall(lines[number - 1]) if number <= len(lines) else []
        key = words[0] if words and words[0] in ("height", "width") else ""
        if not key or key in sizes:
            key = "width" if "height" in sizes else "height"
        value, column = header(number, key)
        # ASCII digits only: int() would also read other scripts' digits ("٣" as 3).
        if not _SIDE.fullmatch(value) or not 0 < int(value) <= MAX_GRID_SIDE:
            _fail(
                f"{at(number)}: {key} must be an integer from 1 to {MAX_GRID_SIDE} in the"
                f" digits 0-9, got {_shown(value)} (column {column})"
            )
        sizes[key] = int(value)
    header(4, "map")
    height, width = sizes["height"], sizes["width"]
    rows = lines[4:]
    while rows and not rows[-1].strip(" \t"):
        rows.pop()
    if len(rows) != height:
        _fail(
            f"{source}: expected {height} map rows after line 4 (height {height}),"
            f" found {len(rows)}"
        )
    return _grid_cells([row.rstrip(" \t") for row in rows], source, 5, width)


#: Words of a header line: separated by ASCII spaces and tabs only.
_WORDS = re.compile(r"[^ \t]+")
#: A side of a grid as a ``.map`` header writes it: ASCII digits, no more than a side can have.
_SIDE = re.compile(r"[0-9]{1,6}")
#: Longest piece of a line quoted in a message.
_SHOWN_CHARACTERS = 40


def _shown(text: str) -> str:
    """A piece of a file, quoted for a message and cut short."""
    if len(text) > _SHOWN_CHARACTERS:
        return repr(text[:_SHOWN_CHARACTERS]) + "..."
    return repr(text)


#: Cell characters, and for each byte whether it is a blocked cell.
_GRID_CELLS = re.compile(r"[^.GS@OTW]")
_BLOCKED_BYTES = np.zeros(256, dtype=np.bool_)
_BLOCKED_BYTES[list(b"@OTW")] = True


def _grid_cells(
    rows: list[str], source: str, first_line: int | None, width: int | None = None
) -> npt.NDArray[np.bool_]:
    """The blocked cells of grid rows of text, top row first; ``first_line`` is the file's line
    of the first row, or None for rows given in Python."""

    def where(r: int, c: int | None = None) -> str:
        if first_line is not None:
            column = "" if c is None else f", column {c + 1}"
            return f"{source}, line {first_line + r}{column}"
        return f"{source} row {r}" + ("" if c is None else f", column {c}")

    if not rows:
        _fail(f"{source}: has no rows")
    if width is None:
        width = len(rows[0]) if isinstance(rows[0], str) else 0
    if len(rows) > MAX_GRID_SIDE or width > MAX_GRID_SIDE:
        _fail(f"{source}: {len(rows)} x {width} cells is more than {MAX_GRID_SIDE} on a side")
    if width == 0:
        _fail(f"{source}: rows are empty")
    blocked = np.zeros((len(rows), width), dtype=np.bool_)
    for r, row in enumerate(rows):
        if not isinstance(row, str):
            _fail(f"{where(r)}: expected a string, got {type(row).__name__}")
        if len(row) != width:
            _fail(f"{where(r)}: expected {width} characters, got {len(row)}")
        odd = _GRID_CELLS.search(row)
        if odd is not None:
            c = odd.start()
            _fail(f"{where(r, c)}: unknown cell {row[c]!r} (free: . G S; blocked: @ O T W)")
        blocked[r] = _BLOCKED_BYTES[np.frombuffer(row.encode("ascii"), dtype=np.uint8)]
    return blocked


# -------------------------------------------------------------------- bundled worlds


def _bundle() -> Any:
    return resources.files("tessaroid") / "worlds"


def bundled_worlds() -> list[str]:
    """The names of the worlds shipped with the package, sorted (e.g. ``"bugtrap"``)."""
    names = []
    for entry in _bundle().iterdir():
        stem, dot, suffix = entry.name.rpartition(".")
        if dot and f".{suffix}" in _BUNDLED_SUFFIXES:
            names.append(stem)
    return sorted(names)
