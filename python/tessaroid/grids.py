"""Occupancy grids as worlds: numpy arrays, SLAM maps (image + YAML) and ``.map`` grids.

A grid world keeps its grid: points and motions are checked on the cells themselves, by the
native :class:`~tessaroid._planning.Raster`, and the grid is turned into polygons only when
asked (:meth:`tessaroid.World.to_polygons`, or reading ``world.obstacles``).

Conventions
-----------
- ``occupied[r, c]`` is row ``r``, column ``c``, row 0 being the TOP row (the highest y), as
  in an image and in the map-server convention.
- ``resolution`` is the side of a cell in map units (metres per cell) and ``origin`` the
  (x, y) of the lower-left corner of the lower-left cell, ``occupied[-1, 0]``. Cell (r, c)
  covers x in [x0 + c s, x0 + (c + 1) s] and y in [y0 + (H - 1 - r) s, y0 + (H - r) s].
- Blocked cells are CLOSED: their edges and corners are blocked, as the boundaries of
  polygons are. Outside the map's rectangle everything is blocked; the rectangle itself is
  closed.

SLAM maps
---------
A YAML file (read with ``yaml.safe_load``) names an image and says how to read it::

    image: office.pgm          # relative to the YAML file's folder
    resolution: 0.05           # metres per cell
    origin: [-10.0, -5.0, 0.0] # x, y of the lower-left corner; yaw (must be 0)
    negate: 0                  # 1: white is occupied
    occupied_thresh: 0.65
    free_thresh: 0.196
    mode: trinary              # optional: trinary (default), scale or raw

Images are PGM or PNG, 8 bits per channel (grey, grey with alpha, RGB, RGBA, palette or one
bit). A pixel of value x (colour channels averaged, 0 to 255) is occupied with probability
p = (255 - x) / 255, or x / 255 when ``negate`` is 1; in ``raw`` mode p = x / 100 and values
above 100 are unknown. Cells with p > occupied_thresh are occupied, cells with
p < free_thresh free, the rest (and fully transparent pixels) unknown. Unknown cells are
blocked unless ``unknown="free"`` is passed to :meth:`tessaroid.World.load`.

Everything is checked before anything large is allocated: the YAML's size, the image's
declared size (read from its header), the number of cells. Malformed or hostile files are
refused with a :class:`~tessaroid.world.WorldError` naming the file and the fault.
"""

from __future__ import annotations

import math
import os
import warnings
from collections.abc import Mapping
from pathlib import Path
from typing import Any, Literal, Protocol

import numpy as np
import numpy.typing as npt

from tessaroid._planning import Raster
from tessaroid.rings import _fail

__all__ = [
    "MAX_CELLS",
    "MAX_SIDE",
    "Grid",
    "Unknown",
    "save_map",
]

BoolArray = npt.NDArray[np.bool_]
FloatArray = npt.NDArray[np.float64]
Unknown = Literal["blocked", "free"]

#: Most cells a grid may have (64 Mi: an 8192 x 8192 map), checked before anything is allocated.
MAX_CELLS = 1 << 26
#: Longest side of a grid, in cells.
MAX_SIDE = 1 << 16
#: Largest map YAML read; real ones are a few hundred bytes.
MAX_YAML_BYTES = 1 << 20
#: Largest image file read.
MAX_IMAGE_BYTES = 1 << 30
#: Largest magnitude of the origin and of the map's far corner, as for world coordinates.
MAX_COORDINATE = 1e150
#: Most rectangles a grid's blocked cells may make: each becomes an obstacle, a few hundred
#: bytes and a little planning time each.
MAX_GRID_OBSTACLES = 250_000

_YAML_KEYS = (
    "image",
    "resolution",
    "origin",
    "negate",
    "occupied_thresh",
    "free_thresh",
    "mode",
)
_YAML_REQUIRED = ("image", "resolution", "origin", "occupied_thresh", "free_thresh")
_MODES = ("trinary", "scale", "raw")
_IMAGE_FORMATS = {"PPM": ".pgm", "PNG": ".png"}
_IMAGE_MODES = ("1", "L", "LA", "P", "PA", "RGB", "RGBA")
#: What a free and a blocked cell look like in an image written by :func:`save_map`.
_FREE_PIXEL = 254
_BLOCKED_PIXEL = 0


class Grid:
    """An occupancy grid placed in the plane: which cells are blocked, their size and place.

    Immutable. ``blocked`` is a read-only (rows, columns) boolean array, row 0 on top.
    """

    __slots__ = ("_blocked", "_corners", "_origin", "_raster", "_resolution")

    _blocked: BoolArray
    _resolution: float
    _origin: tuple[float, float]
    _raster: Raster
    # What the planner's corner sampler draws around, made on first use and kept: it costs a
    # few milliseconds on a large map, more than a query on a roadmap made for it.
    _corners: FloatArray | None

    def __init__(
        self,
        occupied: object,
        *,
        resolution: float = 1.0,
        origin: object = (0.0, 0.0),
        what: str = "from_grid",
    ) -> None:
        blocked = _as_blocked(occupied, what)
        resolution_value = _as_resolution(resolution, what)
        origin_value = _as_origin(origin, what)
        rows, columns = blocked.shape
        far = (
            origin_value[0] + columns * resolution_value,
            origin_value[1] + rows * resolution_value,
        )
        if not all(math.isfinite(v) and abs(v) <= MAX_COORDINATE for v in far):
            _fail(f"{what}: the map's far corner {far} lies beyond {MAX_COORDINATE:g}")
        if far[0] <= origin_value[0] or far[1] <= origin_value[1]:
            _fail(
                f"{what}: a resolution of {resolution_value!r} is too small to tell the cells"
                f" apart at the origin {origin_value}"
            )
        object.__setattr__(self, "_blocked", blocked)
        object.__setattr__(self, "_resolution", resolution_value)
        object.__setattr__(self, "_origin", origin_value)
        object.__setattr__(
            self, "_raster", Raster(blocked, resolution=resolution_value, origin=origin_value)
        )
        object.__setattr__(self, "_corners", None)

    def __setattr__(self, key: str, value: object) -> None:
        raise AttributeError(f"Grid is immutable: cannot set {key!r}")

    @property
    def blocked(self) -> BoolArray:
        """Which cells are blocked: a read-only (rows, columns) boolean array, row 0 on top."""
        return self._blocked

    @property
    def resolution(self) -> float:
        """The side of a cell, in map units."""
        return self._resolution

    @property
    def origin(self) -> tuple[float, float]:
        """(x, y) of the lower-left corner of the lower-left cell."""
        return self._origin

    @property
    def shape(self) -> tuple[int, int]:
        """(rows, columns)."""
        rows, columns = self._blocked.shape
        return int(rows), int(columns)

    @property
    def raster(self) -> Raster:
        """The native raster that answers every question about points and motions."""
        return self._raster

    @property
    def bounds(self) -> tuple[tuple[float, float], tuple[float, float]]:
        """((xmin, xmax), (ymin, ymax)) of the map's rectangle."""
        rows, columns = self.shape
        x0, y0 = self._origin
        return ((x0, x0 + columns * self._resolution), (y0, y0 + rows * self._resolution))

    @property
    def extent(self) -> tuple[float, float, float, float]:
        """(left, right, bottom, top), as matplotlib's ``imshow`` takes it."""
        (xmin, xmax), (ymin, ymax) = self.bounds
        return (xmin, xmax, ymin, ymax)

    def cell_of(self, point: object) -> tuple[int, int]:
        """(row, column) of the cell holding ``point`` (the one up and right on an edge; on the
        map's top or right border, the cell along it). A point off the map names the nearest
        cell on its edge."""
        x, y = np.asarray(point, dtype=np.float64).tolist()
        rows, columns = self.shape
        column = math.floor((x - self._origin[0]) / self._resolution)
        row = rows - 1 - math.floor((y - self._origin[1]) / self._resolution)
        return min(max(row, 0), rows - 1), min(max(column, 0), columns - 1)

    def rectangles(self) -> FloatArray:
        """The blocked cells merged into rectangles, as a (k, 4, 2) array of rings in map units.

        Maximal runs along each row, then runs with the same columns in consecutive rows, so a
        solid block is one rectangle; each ring runs counter-clockwise from its lower-left
        corner. A grid that would make more than :data:`MAX_GRID_OBSTACLES` is refused with a
        WorldError.
        """
        rows, _ = self.shape
        # Refused as soon as the count passes the most a world may hold (a checkerboard makes
        # one rectangle per blocked cell), before they are all made.
        merged = _merge_cells(self._blocked, "the grid's rectangles")
        cells = np.array(merged, dtype=np.float64).reshape(-1, 4)
        r0, r1, c0, c1 = cells.T
        s = self._resolution
        x0, y0 = self._origin
        left, right = x0 + c0 * s, x0 + c1 * s
        bottom, top = y0 + (rows - r1) * s, y0 + (rows - r0) * s
        corners = ((left, bottom), (right, bottom), (right, top), (left, top))
        return np.stack([np.column_stack(corner) for corner in corners], axis=1)

    def key(self) -> tuple[object, ...]:
        """What equal grids share: shape, cells, resolution and origin."""
        return (self.shape, np.packbits(self._blocked).tobytes(), self._resolution, self._origin)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Grid):
            return NotImplemented
        return self.key() == other.key()

    def __hash__(self) -> int:
        return hash(self.key())

    def __repr__(self) -> str:
        rows, columns = self.shape
        return (
            f"<Grid {rows} x {columns} cells of {self._resolution!r},"
            f" origin {self._origin}, {int(self._blocked.sum())} blocked>"
        )

    def __reduce__(self) -> tuple[Any, ...]:
        return (_grid_from_state, (self._blocked.copy(), self._resolution, self._origin))


def _grid_from_state(blocked: BoolArray, resolution: float, origin: tuple[float, float]) -> Grid:
    return Grid(blocked, resolution=resolution, origin=origin)


def _merge_cells(blocked: BoolArray, source: str) -> list[tuple[int, int, int, int]]:
    """Rectangles (first row, row past the last, first column, column past the last).

    Maximal runs along each row, then runs spanning the same columns in
    consecutive rows grow one rectangle downwards. A grid that would make more than
    :data:`MAX_GRID_OBSTACLES` rectangles is refused as soon as it passes that count, before
    they are all made (a checkerboard makes one per blocked cell).
    """
    rectangles = []
    open_runs: dict[tuple[int, int], int] = {}
    padded = np.zeros(blocked.shape[1] + 2, dtype=np.int8)
    for r in range(blocked.shape[0] + 1):
        runs: set[tuple[int, int]] = set()
        if r < blocked.shape[0]:
            padded[1:-1] = blocked[r]
            edges = np.flatnonzero(np.diff(padded))
            runs = {(int(a), int(b)) for a, b in zip(edges[::2], edges[1::2])}
        for run in [run for run in open_runs if run not in runs]:
            rectangles.append((open_runs.pop(run), r, run[0], run[1]))
        for run in runs:
            open_runs.setdefault(run, r)
        if len(rectangles) + len(open_runs) > MAX_GRID_OBSTACLES:
            _fail(
                f"{source}: the blocked cells of rows 1 to {r + 1} alone make more than"
                f" {MAX_GRID_OBSTACLES} rectangles, the most a grid may make; merge blocked"
                " cells into larger blocks, or use a smaller grid"
            )
    rectangles.sort()
    return rectangles


# ----------------------------------------------------------------------------- arguments


def _as_blocked(occupied: object, what: str) -> BoolArray:
    """A read-only C-ordered boolean copy, its size checked before anything is copied."""
    if isinstance(occupied, np.ndarray):
        array = occupied
    else:
        if isinstance(occupied, (str, bytes)):
            _fail(f"{what}: occupied must be a 2-D array of booleans, not a string")
        try:
            array = np.asarray(occupied)
        except (TypeError, ValueError) as error:
            _fail(f"{what}: occupied must be a 2-D array of booleans: {error}")
    if array.ndim != 2:
        _fail(f"{what}: occupied must be a 2-D array (rows, columns), got shape {array.shape}")
    rows, columns = (int(n) for n in array.shape)
    _check_size(rows, columns, what)
    if array.dtype == np.bool_:
        blocked = np.array(array, dtype=np.bool_, order="C", copy=True)
    elif array.dtype.kind in "iu":
        values = np.unique(array)
        if not np.isin(values, (0, 1)).all():
            bad = values[~np.isin(values, (0, 1))][0]
            _fail(f"{what}: occupied must hold booleans (or 0 and 1), found {bad.item()!r}")
        blocked = np.array(array != 0, dtype=np.bool_, order="C")
    else:
        _fail(f"{what}: occupied must be an array of booleans, not of {array.dtype}")
    blocked.flags.writeable = False
    return blocked


def _check_size(rows: int, columns: int, what: str) -> None:
    if rows < 1 or columns < 1:
        _fail(f"{what}: the grid has {rows} x {columns} cells; it needs at least one")
    if rows > MAX_SIDE or columns > MAX_SIDE or rows * columns > MAX_CELLS:
        _fail(
            f"{what}: {rows} x {columns} cells is more than allowed"
            f" ({MAX_SIDE} on a side, {MAX_CELLS} in all)"
        )


def _as_resolution(resolution: object, what: str) -> float:
    if isinstance(resolution, bool) or not isinstance(resolution, (int, float, np.number)):
        _fail(f"{what}: resolution must be a number, not {type(resolution).__name__}")
    value = float(resolution)
    if not (math.isfinite(value) and value > 0):
        _fail(f"{what}: resolution must be finite and positive, not {value!r}")
    return value


def _as_origin(origin: object, what: str) -> tuple[float, float]:
    try:
        array = np.asarray(origin, dtype=np.float64)
    except (TypeError, ValueError) as error:
        _fail(f"{what}: origin must be a point (x, y): {error}")
    if array.shape != (2,):
        _fail(f"{what}: origin must be a point (x, y), got shape {array.shape}")
    if not np.isfinite(array).all() or np.abs(array).max() > MAX_COORDINATE:
        _fail(f"{what}: origin must be finite and within {MAX_COORDINATE:g}, got {array.tolist()}")
    x, y = (float(v) + 0.0 for v in array)
    return (x, y)


# ------------------------------------------------------------------------------ SLAM maps


def _pillow() -> Any:
    try:
        from PIL import Image
    except ImportError:
        _fail("reading map images needs Pillow: pip install 'tessaroid[maps]'")
    return Image


def _yaml() -> Any:
    try:
        import yaml
    except ImportError:
        _fail("reading map YAML files needs PyYAML: pip install 'tessaroid[maps]'")
    return yaml


def _number(value: object, key: str, source: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        _fail(f"{source}: {key}: expected a number, got {value!r}")
    number = float(value)
    if not math.isfinite(number):
        _fail(f"{source}: {key}: {value!r} is not a finite number")
    return number


def _read_yaml(path: Path, source: str) -> Mapping[str, object]:
    yaml = _yaml()
    try:
        size = path.stat().st_size
        if size > MAX_YAML_BYTES:
            _fail(f"{source}: the file has {size} bytes, more than the {MAX_YAML_BYTES} allowed")
        with open(path, "rb") as stream:
            raw = stream.read(MAX_YAML_BYTES + 1)
    except OSError as error:
        _fail(f"{source}: cannot read the file: {error.strerror or error}")
    if len(raw) > MAX_YAML_BYTES:
        _fail(f"{source}: the file has more than the {MAX_YAML_BYTES} bytes allowed")
    try:
        text = raw.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        _fail(f"{source}: not UTF-8 text (byte {error.start}): {error.reason}")
    try:
        data = yaml.safe_load(text)
    except yaml.YAMLError as error:
        _fail(f"{source}: not a YAML map description: {str(error).splitlines()[0]}")
    except RecursionError:
        _fail(f"{source}: nested too deeply to be a map description")
    if not isinstance(data, dict):
        _fail(f"{source}: expected a YAML mapping of keys {', '.join(_YAML_KEYS)}")
    unknown = [key for key in data if key not in _YAML_KEYS]
    if unknown:
        _fail(f"{source}: unknown key {unknown[0]!r} (a map has the keys {', '.join(_YAML_KEYS)})")
    for key in _YAML_REQUIRED:
        if key not in data:
            _fail(f"{source}: missing key {key!r}")
    return data


def _read_map_yaml(path: str | os.PathLike[str], unknown: Unknown) -> Grid:
    """The grid of a SLAM map: a YAML description and the image it names (see the module);
    :func:`tessaroid.world.load_map_yaml` makes it a world.

    Raises:
        WorldError: the YAML, the image or the values in them cannot be used, and why.
    """
    if unknown not in ("blocked", "free"):
        _fail(f"load: unknown must be 'blocked' or 'free', not {unknown!r}")
    source = os.fspath(path)
    yaml_path = Path(source)
    data = _read_yaml(yaml_path, source)

    image_name = data["image"]
    if not isinstance(image_name, str) or not image_name:
        _fail(f"{source}: image: expected a file name, got {image_name!r}")
    resolution = _number(data["resolution"], "resolution", source)
    if resolution <= 0:
        _fail(f"{source}: resolution: must be positive, got {resolution!r}")
    origin = data["origin"]
    if not isinstance(origin, list) or len(origin) not in (2, 3):
        _fail(f"{source}: origin: expected [x, y, yaw], got {origin!r}")
    x0, y0, *rest = (_number(v, f"origin[{i}]", source) for i, v in enumerate(origin))
    if rest and rest[0] != 0.0:
        _fail(
            f"{source}: origin: a yaw of {rest[0]!r} would rotate the map; only maps aligned"
            " with the axes (yaw 0) are read"
        )
    negate = data.get("negate", 0)
    if negate not in (0, 1) or isinstance(negate, float):
        _fail(f"{source}: negate: expected 0 or 1, got {negate!r}")
    occupied = _number(data["occupied_thresh"], "occupied_thresh", source)
    free = _number(data["free_thresh"], "free_thresh", source)
    for key, value in (("occupied_thresh", occupied), ("free_thresh", free)):
        if not 0.0 <= value <= 1.0:
            _fail(f"{source}: {key}: must lie between 0 and 1, got {value!r}")
    if not free <= occupied:
        _fail(f"{source}: free_thresh ({free!r}) must not exceed occupied_thresh ({occupied!r})")
    mode = data.get("mode", "trinary")
    if mode not in _MODES:
        _fail(f"{source}: mode: expected one of {', '.join(_MODES)}, got {mode!r}")

    image_path = Path(image_name)
    if not image_path.is_absolute():
        image_path = yaml_path.parent / image_path
    probability, known = _read_image(image_path, source, bool(negate), str(mode))
    is_occupied = known & (probability > occupied)
    is_free = known & (probability < free)
    blocked = is_occupied | (~is_free if unknown == "blocked" else False)
    try:
        return Grid(blocked, resolution=resolution, origin=(x0, y0), what=source)
    except ValueError as error:
        _fail(f"{source}: {error}")


def _read_image(path: Path, source: str, negate: bool, mode: str) -> tuple[FloatArray, BoolArray]:
    """Each pixel's probability of being occupied, and whether it is known at all."""
    image_module = _pillow()
    where = f"{source}: image {os.fspath(path)!r}"
    try:
        size = path.stat().st_size
    except OSError as error:
        _fail(f"{where}: cannot read the file: {error.strerror or error}")
    if size > MAX_IMAGE_BYTES:
        _fail(f"{where}: the file has {size} bytes, more than the {MAX_IMAGE_BYTES} allowed")
    try:
        # The declared size is checked below, against a smaller limit than Pillow's warning.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", image_module.DecompressionBombWarning)
            opened = image_module.open(path)
        with opened as image:
            if image.format not in _IMAGE_FORMATS:
                _fail(f"{where}: a {image.format} image; maps are read from PGM or PNG images")
            columns, rows = image.size
            _check_size(int(rows), int(columns), where)
            if image.mode not in _IMAGE_MODES:
                _fail(
                    f"{where}: pixels of mode {image.mode!r}; maps are read from 8-bit grey,"
                    " grey with alpha, RGB, RGBA, palette or one-bit images"
                )
            image.load()
            colour = image.mode in ("RGB", "RGBA", "P", "PA")
            converted = image.convert("RGBA" if colour else "LA")
            pixels = np.asarray(converted)
    except image_module.DecompressionBombError:
        _fail(
            f"{where}: the image declares a size that is more than allowed"
            f" ({MAX_SIDE} on a side, {MAX_CELLS} in all)"
        )
    except (OSError, SyntaxError, ValueError) as error:
        _fail(f"{where}: cannot decode the image (truncated or corrupt?): {error}")
    if pixels.shape[-1] == 4:
        # Colours are averaged, as map servers do, rather than weighted to a luminance.
        value = pixels[..., :3].astype(np.float64).mean(axis=-1)
    else:
        value = pixels[..., 0].astype(np.float64)
    opaque = pixels[..., -1] > 0
    if mode == "raw":
        known = opaque & (value <= 100)
        probability = value / 100.0
    else:
        known = opaque
        probability = value / 255.0 if negate else (255.0 - value) / 255.0
    return probability, known


class GridHolder(Protocol):
    """What :func:`save_map` asks of a world: its grid, or None for a polygon world."""

    @property
    def grid(self) -> Grid | None:
        """The world's occupancy grid, or None."""
        ...


def save_map(world: GridHolder, path: str | os.PathLike[str], *, image: str | None = None) -> Path:
    """Writes a grid world as a SLAM map: the YAML at ``path`` and the image beside it.

    Args:
        world: a grid world (see :meth:`tessaroid.World.from_grid`).
        path: the YAML file to write.
        image: the image's file name, in the YAML's folder; ends in ``.pgm`` or ``.png``.
            The YAML's stem with ``.pgm`` when None.

    Returns:
        The path of the image written. Free cells are written 254 and blocked ones 0, with
        thresholds 0.65 and 0.196, so loading the pair gives the same grid back.
    """
    grid = world.grid
    if grid is None:
        _fail("save_map: the world is not a grid world; see World.from_grid")
    yaml_path = Path(path)
    image_name = image if image is not None else yaml_path.with_suffix(".pgm").name
    suffix = Path(image_name).suffix.lower()
    if suffix not in (".pgm", ".png"):
        _fail(f"save_map: the image must be a .pgm or .png file, not {image_name!r}")
    image_path = yaml_path.parent / image_name
    pixels = np.where(grid.blocked, _BLOCKED_PIXEL, _FREE_PIXEL).astype(np.uint8)
    _pillow().fromarray(pixels, mode="L").save(image_path)
    x0, y0 = grid.origin
    yaml_path.write_text(
        f"image: {image_name}\n"
        f"resolution: {grid.resolution!r}\n"
        f"origin: [{x0!r}, {y0!r}, 0.0]\n"
        "negate: 0\n"
        "occupied_thresh: 0.65\n"
        "free_thresh: 0.196\n"
        "mode: trinary\n",
        encoding="utf-8",
    )
    return image_path
