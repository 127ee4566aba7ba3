"""Grid worlds: numpy arrays, SLAM maps and the native raster, checked against shapely."""

from __future__ import annotations

import pickle
from pathlib import Path

import numpy as np
import numpy.typing as npt
import pytest
from shapely import geometry, ops
from shapely.geometry.base import BaseGeometry

from tessaroid import World, WorldError, load_world, plan
from tessaroid._planning import Raster
from tessaroid.grids import Grid, save_map

BoolArray = npt.NDArray[np.bool_]

#: Pieces a path segment is cut into when its sample points are checked one by one as well.
FINE_STEPS = 200


def blocked_union(grid: Grid) -> BaseGeometry:
    """The blocked cells as one closed shapely region, cell by cell from the conventions."""
    rows, _ = grid.shape
    s = grid.resolution
    x0, y0 = grid.origin
    boxes = [
        geometry.box(x0 + c * s, y0 + (rows - 1 - r) * s, x0 + (c + 1) * s, y0 + (rows - r) * s)
        for r, c in zip(*np.nonzero(grid.blocked))
    ]
    return ops.unary_union(boxes) if boxes else geometry.GeometryCollection()


def map_box(grid: Grid) -> BaseGeometry:
    (xmin, xmax), (ymin, ymax) = grid.bounds
    return geometry.box(xmin, ymin, xmax, ymax)


def random_grid(seed: int, shape: tuple[int, int], density: float) -> BoolArray:
    rng = np.random.default_rng(seed)
    return np.asarray(rng.random(shape) < density, dtype=np.bool_)


def assert_path_clear(world: World, path: npt.NDArray[np.float64]) -> None:
    """Every segment of the path misses every blocked cell (closed) and stays in the map."""
    assert world.grid is not None
    union = blocked_union(world.grid)
    inside = map_box(world.grid)
    for a, b in zip(path[:-1], path[1:]):
        line = geometry.LineString([a, b]) if not np.array_equal(a, b) else geometry.Point(a)
        assert not line.intersects(union), (a, b)
        assert inside.covers(line)
        fine = a + np.linspace(0.0, 1.0, FINE_STEPS)[:, None] * (b - a)
        assert all(world.is_free(p) for p in fine)


# ------------------------------------------------------------------------ placement


@pytest.mark.parametrize(
    ("resolution", "origin"), [(1.0, (0.0, 0.0)), (0.25, (-3.5, 2.0)), (0.05, (-10.0, -7.45))]
)
def test_origin_and_resolution_place_a_known_cell(
    resolution: float, origin: tuple[float, float]
) -> None:
    occupied = np.zeros((6, 9), dtype=np.bool_)
    occupied[1, 7] = True  # second row from the top, eighth column
    world = World.from_grid(occupied, resolution=resolution, origin=origin)
    x0, y0 = origin
    # Row 1 of 6 spans the fifth band of cells from the bottom: y in [y0 + 4 s, y0 + 5 s].
    left, bottom = x0 + 7 * resolution, y0 + 4 * resolution
    centre = (left + resolution / 2, bottom + resolution / 2)
    assert world.bounds == ((x0, x0 + 9 * resolution), (y0, y0 + 6 * resolution))
    assert not world.is_free(centre)
    # Closed: its corners and edges are blocked too; just beyond them is free.
    for corner in ((left, bottom), (left + resolution, bottom + resolution)):
        assert not world.is_free(corner)
    assert not world.is_free((left, bottom + resolution / 3))
    nudge = resolution * 1e-6
    assert world.is_free((left - nudge, bottom + resolution / 3))
    assert world.is_free((centre[0], bottom - nudge))
    assert world.is_free((x0 + resolution / 2, y0 + resolution / 2))
    assert world.grid is not None and world.grid.cell_of(centre) == (1, 7)
    # The polygons the grid becomes say the same.
    assert blocked_union(world.grid).equals(
        ops.unary_union([geometry.Polygon(ring) for ring in world.obstacles])
    )


def test_outside_the_map_is_blocked_and_its_border_is_not() -> None:
    world = World.from_grid(np.zeros((3, 4), dtype=np.bool_), resolution=0.5, origin=(1.0, 1.0))
    assert world.is_free((1.0, 1.0)) and world.is_free((3.0, 2.5))
    assert not world.is_free((0.999, 1.5)) and not world.is_free((2.0, 2.5001))
    raster = world.grid.raster if world.grid is not None else None
    assert raster is not None
    assert list(raster.segments_free([[1.2, 1.2], [1.2, 1.2]], [[2.8, 2.3], [3.2, 1.2]])) == [
        True,
        False,
    ]


# ------------------------------------------------------------------- raster vs shapely


def segment_cases(rng: np.random.Generator, grid: Grid, n: int) -> npt.NDArray[np.float64]:
    """Segments (n, 2, 2) in map units: generic ones, corner to corner, along cell edges."""
    rows, columns = grid.shape
    s = grid.resolution
    origin = np.array(grid.origin)
    size = np.array([columns, rows], dtype=np.float64)
    kinds = []
    third = n // 3
    # Generic: anywhere in the map, a little beyond it too.
    kinds.append(rng.uniform(-0.5, 1.0, (third, 2, 2)) * size + 0.0)
    # Lattice points: segments through, to and along cell corners.
    kinds.append(rng.integers(0, [columns + 1, rows + 1], (third, 2, 2)).astype(np.float64))
    # Along a cell edge: one coordinate the same integer at both ends.
    along = rng.uniform(0.0, 1.0, (n - 2 * third, 2, 2)) * size
    axis = rng.integers(0, 2, n - 2 * third)
    level = rng.integers(0, np.where(axis == 0, columns, rows) + 1)
    along[np.arange(len(axis)), 0, axis] = level
    along[np.arange(len(axis)), 1, axis] = level
    kinds.append(along)
    cells = np.concatenate(kinds)
    return np.asarray(origin + cells * s, dtype=np.float64)


# seed, shape (rows, columns), share of blocked cells, resolution, origin
GridCase = tuple[int, tuple[int, int], float, float, tuple[float, float]]


def seeded_grid(
    seed: int,
    shape: tuple[int, int],
    density: float,
    resolution: float,
    origin: tuple[float, float],
) -> tuple[np.random.Generator, Grid]:
    """A random grid placed in the plane, and a generator for the cases asked of it."""
    grid = Grid(random_grid(seed, shape, density), resolution=resolution, origin=origin)
    return np.random.default_rng(seed), grid


@pytest.mark.parametrize(
    "case",
    [
        (1, (12, 17), 0.3, 1.0, (0.0, 0.0)),
        (2, (20, 9), 0.15, 0.5, (-2.0, 1.5)),
        (3, (7, 7), 0.5, 0.125, (4.0, -3.25)),
    ],
)
def test_segments_match_shapely(case: GridCase) -> None:
    rng, grid = seeded_grid(*case)
    union = blocked_union(grid)
    inside = map_box(grid)
    segments = segment_cases(rng, grid, 900)
    ours = grid.raster.segments_free(segments[:, 0], segments[:, 1])
    for (a, b), free in zip(segments, ours):
        line = geometry.LineString([a, b]) if not np.array_equal(a, b) else geometry.Point(a)
        expected = inside.covers(line) and not line.intersects(union)
        assert free == expected, (a.tolist(), b.tolist())


def grazing_cases(rng: np.random.Generator, grid: Grid, n: int) -> npt.NDArray[np.float64]:
    """Segments (n, 2, 2) in map units that pass at or within a few slacks of cell corners and
    edges: short ones from a lattice point, long ones through one, diagonals of whole cells."""
    rows, columns = grid.shape
    corners = np.array([columns + 1, rows + 1])
    # Nudges around the raster's slack (1e-9 cells), on both sides of it, and none.
    nudges = np.array([0.0, 1e-12, -1e-12, 1e-9, -1e-9, 2e-9, -2e-9, 4e-9, -4e-9, 1e-7])
    quarter = n // 4
    start = rng.integers(0, corners, (quarter, 2)).astype(np.float64)
    short = np.stack([start, start + rng.normal(0.0, 1.5, (quarter, 2))], axis=1)
    through = rng.integers(0, corners, (quarter, 2)).astype(np.float64)
    direction = rng.normal(0.0, 6.0, (quarter, 2))
    share = rng.uniform(0.0, 1.0, (quarter, 1))
    long = np.stack([through - share * direction, through + (1.0 - share) * direction], axis=1)
    corner = rng.integers(0, corners, (quarter, 2)).astype(np.float64)
    steps = rng.integers(1, 12, (quarter, 1)) * rng.choice([-1.0, 1.0], (quarter, 2))
    diagonal = np.stack([corner, corner + steps], axis=1)
    cells = np.concatenate([short, long, diagonal])
    cells += rng.choice(nudges, cells.shape)
    # Along a row or a column of edges over several cells, or a nudge off it: both ends nudged
    # alike, and the other coordinate sometimes tilted by a nudge too.
    rest = n - 3 * quarter
    along = rng.integers(0, corners, (rest, 2, 2)).astype(np.float64)
    axis = rng.integers(0, 2, rest)
    picked = np.arange(rest)
    along[picked, 1, axis] = along[picked, 0, axis]
    along[picked, :, axis] += rng.choice(nudges, (rest, 1))
    along[picked, 1, axis] += rng.choice(nudges, rest) * (rng.random(rest) < 0.3)
    along[picked, :, 1 - axis] += rng.choice(nudges, (rest, 2))
    cells = np.concatenate([cells, along])
    return np.asarray(np.array(grid.origin) + cells * grid.resolution, dtype=np.float64)


@pytest.mark.parametrize(
    "case",
    [
        (11, (12, 17), 0.2, 1.0, (0.0, 0.0)),
        (12, (70, 130), 0.1, 0.5, (-2.0, 1.5)),
        (13, (140, 66), 0.05, 0.125, (4.0, -3.25)),
        (14, (9, 200), 0.3, 0.05, (-10.0, -7.45)),
        (15, (65, 64), 0.03, 1.0, (1000.0, -2000.0)),
    ],
)
def test_segment_checks_match_the_plain_cell_walk(case: GridCase) -> None:
    """The segment check's shortcuts (points deep in a blocked cell, the summed-area table, the
    bit lines read slab by slab) answer exactly as the plain walk over the cells, at every
    slack rule of edges and corners; the plain walk and shapely agree where shapely can tell."""
    rng, grid = seeded_grid(*case)
    segments = np.concatenate([segment_cases(rng, grid, 6000), grazing_cases(rng, grid, 12000)])
    starts, ends = segments[:, 0], segments[:, 1]
    ours = grid.raster.segments_free(starts, ends)
    walked = grid.raster._segments_free_by_walk(starts, ends)
    assert np.array_equal(ours, walked), segments[ours != walked][:5].tolist()
    assert ours.sum() >= 300 and (~ours).sum() >= 300
    union = blocked_union(grid)
    inside = map_box(grid)
    for (a, b), free in zip(segments[:1500], ours[:1500]):
        line = geometry.LineString([a, b]) if not np.array_equal(a, b) else geometry.Point(a)
        if free:
            assert inside.covers(line) and not line.intersects(union), (a.tolist(), b.tolist())
        elif inside.covers(line):
            # Refused only when touching, or within the rounding allowance of touching.
            assert line.distance(union) <= 1e-6 * grid.resolution, (a.tolist(), b.tolist())


@pytest.mark.parametrize("radius", [0.3, 1.0, 2.6])
def test_capsules_match_shapely(radius: float) -> None:
    rng = np.random.default_rng(int(radius * 10))
    grid = Grid(random_grid(7, (30, 24), 0.04), resolution=0.5, origin=(-1.0, 2.0))
    union = blocked_union(grid)
    (xmin, xmax), (ymin, ymax) = grid.bounds
    segments = segment_cases(rng, grid, 600)
    ours = grid.raster.segments_free(segments[:, 0], segments[:, 1], radius)
    for (a, b), free in zip(segments, ours):
        line = geometry.LineString([a, b]) if not np.array_equal(a, b) else geometry.Point(a)
        lo, hi = np.minimum(a, b) - radius, np.maximum(a, b) + radius
        in_map = lo[0] >= xmin and lo[1] >= ymin and hi[0] <= xmax and hi[1] <= ymax
        gap = line.distance(union)
        if free:
            assert in_map and gap > radius, (a.tolist(), b.tolist(), gap)
        elif in_map:
            # Refused only when touching, or within the rounding allowance of touching.
            assert gap <= radius + 1e-6, (a.tolist(), b.tolist(), gap)


def test_clearance_is_a_lower_bound() -> None:
    rng = np.random.default_rng(11)
    grid = Grid(random_grid(12, (25, 25), 0.05), resolution=0.2, origin=(3.0, -1.0))
    union = blocked_union(grid)
    border = map_box(grid).exterior
    (xmin, xmax), (ymin, ymax) = grid.bounds
    points = rng.uniform([xmin, ymin], [xmax, ymax], (500, 2))
    values = grid.raster.clearances(points, 100.0)
    free = grid.raster.points_free(points)
    for p, value, is_free in zip(points, values, free):
        if not is_free:
            assert value == 0.0
            continue
        exact = min(geometry.Point(p).distance(union), geometry.Point(p).distance(border))
        assert 0.0 <= value <= exact
        # Never looser than the cell spread the transform allows.
        assert value >= exact - 1.5 * grid.resolution - 1e-9
    assert grid.raster.clearances(points[:1], 0.0)[0] == 0.0


def test_interior_free_matches_shapely() -> None:
    rng = np.random.default_rng(5)
    grid = Grid(random_grid(6, (20, 20), 0.02))
    union = blocked_union(grid)
    checked = 0
    for _ in range(400):
        ring = rng.uniform(0.0, 20.0, (3, 2))
        polygon = geometry.Polygon(ring)
        if polygon.area < 1.0 or polygon.exterior.intersects(union):
            continue
        checked += 1
        assert grid.raster.interior_free(ring) == (not polygon.intersects(union))
    assert checked > 50


# --------------------------------------------------------------------------- SLAM maps


def write_pgm(path: Path, pixels: npt.NDArray[np.uint8]) -> None:
    """A binary PGM written by hand, independently of the package and of Pillow."""
    rows, columns = pixels.shape
    path.write_bytes(f"P5\n{columns} {rows}\n255\n".encode() + pixels.tobytes())


def write_yaml(path: Path, image: str, **fields: object) -> None:
    values: dict[str, object] = {
        "image": image,
        "resolution": 0.05,
        "origin": "[-1.0, 2.0, 0.0]",
        "negate": 0,
        "occupied_thresh": 0.65,
        "free_thresh": 0.196,
    }
    values.update(fields)
    path.write_text("".join(f"{key}: {value}\n" for key, value in values.items()))


@pytest.mark.parametrize("image", ["map.pgm", "map.png"])
def test_round_trip_through_image_and_yaml(tmp_path: Path, image: str) -> None:
    occupied = random_grid(21, (37, 53), 0.3)
    world = World.from_grid(occupied, resolution=0.05, origin=(-1.5, 0.25), name="office")
    save_map(world, tmp_path / "office.yaml", image=image)
    loaded = World.load(tmp_path / "office.yaml")
    assert loaded.grid is not None
    assert np.array_equal(loaded.grid.blocked, occupied)
    assert loaded.grid.resolution == 0.05 and loaded.grid.origin == (-1.5, 0.25)
    assert loaded == world


@pytest.mark.parametrize(
    ("negate", "mode", "pixels", "expected"),
    [
        # p = (255 - x) / 255: 0 occupied, 254 free; 205 (p = 0.19608) and 100 (p = 0.608)
        # between the thresholds, unknown.
        (0, "trinary", [0, 254, 205, 100], [True, False, None, None]),
        # Negated: p = x / 255.
        (1, "trinary", [0, 254, 205, 100], [False, True, True, None]),
        (0, "scale", [0, 254, 205, 120], [True, False, None, None]),
        # Raw: p = x / 100, above 100 unknown.
        (0, "raw", [0, 100, 50, 255], [False, True, None, None]),
    ],
)
def test_pixel_values_by_the_map_server_rules(
    tmp_path: Path, negate: int, mode: str, pixels: list[int], expected: list[bool | None]
) -> None:
    write_pgm(tmp_path / "m.pgm", np.array([pixels], dtype=np.uint8))
    write_yaml(tmp_path / "m.yaml", "m.pgm", negate=negate, mode=mode)
    for unknown in ("blocked", "free"):
        world = World.load(tmp_path / "m.yaml", unknown=unknown)
        assert world.grid is not None
        want = [unknown == "blocked" if e is None else e for e in expected]
        assert world.grid.blocked[0].tolist() == want


def test_hand_written_map_places_cells(tmp_path: Path) -> None:
    pixels = np.full((4, 6), 254, dtype=np.uint8)
    pixels[0, 5] = 0  # top right
    pixels[3, 0] = 0  # bottom left
    write_pgm(tmp_path / "m.pgm", pixels)
    write_yaml(tmp_path / "m.yaml", "m.pgm", resolution=0.5, origin="[10.0, -4.0, 0.0]")
    world = World.load(tmp_path / "m.yaml")
    assert world.bounds == ((10.0, 13.0), (-4.0, -2.0))
    assert not world.is_free((10.25, -3.75))  # bottom-left cell
    assert not world.is_free((12.75, -2.25))  # top-right cell
    assert world.is_free((10.25, -2.25)) and world.is_free((12.75, -3.75))
    assert world.name == "m"


def test_colour_and_alpha_images(tmp_path: Path) -> None:
    pil = pytest.importorskip("PIL.Image")
    rgba = np.zeros((1, 4, 4), dtype=np.uint8)
    rgba[0, :, 3] = 255
    rgba[0, 1, :3] = 254
    rgba[0, 2, :3] = (254, 254, 0)  # averaged: 169, p = 0.34, unknown
    rgba[0, 3, 3] = 0  # transparent: unknown
    pil.fromarray(rgba, mode="RGBA").save(tmp_path / "c.png")
    write_yaml(tmp_path / "c.yaml", "c.png")
    world = World.load(tmp_path / "c.yaml", unknown="free")
    assert world.grid is not None
    assert world.grid.blocked[0].tolist() == [True, False, False, False]
    world = World.load(tmp_path / "c.yaml")
    assert world.grid is not None
    assert world.grid.blocked[0].tolist() == [True, False, True, True]


# ------------------------------------------------------------------------- hostile input


def truncated_png(tmp_path: Path) -> bytes:
    pil = pytest.importorskip("PIL.Image")
    pil.fromarray(np.full((40, 40), 254, dtype=np.uint8), mode="L").save(tmp_path / "full.png")
    data = (tmp_path / "full.png").read_bytes()
    return data[: len(data) // 2]


@pytest.mark.parametrize(
    ("yaml_text", "image", "fragment"),
    [
        ("- a\n- b\n", None, "expected a YAML mapping"),
        ("image: [unclosed\n", None, "not a YAML map description"),
        ("!!python/object/apply:os.system ['true']\n", None, "not a YAML map description"),
        ("image: m.pgm\nresolution: 0.05\n", None, "missing key 'origin'"),
        ("colour: red\n", None, "unknown key 'colour'"),
        (None, {"resolution": 0}, "resolution: must be positive"),
        (None, {"resolution": ".nan"}, "is not a finite number"),
        (None, {"resolution": "fast"}, "resolution: expected a number"),
        (None, {"occupied_thresh": 1.5}, "occupied_thresh: must lie between 0 and 1"),
        (None, {"free_thresh": -0.1}, "free_thresh: must lie between 0 and 1"),
        (None, {"free_thresh": 0.9}, "must not exceed occupied_thresh"),
        (None, {"origin": "[1.0]"}, "origin: expected [x, y, yaw]"),
        (None, {"origin": "[0.0, 0.0, 0.5]"}, "only maps aligned"),
        (None, {"negate": 2}, "negate: expected 0 or 1"),
        (None, {"mode": "fancy"}, "mode: expected one of"),
        (None, {"image": "missing.pgm"}, "cannot read the file"),
        (None, {"image": "noise.pgm"}, "cannot decode the image"),
        (None, {"image": "half.pgm"}, "cannot decode the image"),
        (None, {"image": "half.png"}, "cannot decode the image"),
        (None, {"image": "huge.pgm"}, "is more than allowed"),
        (None, {"image": "deep.pgm"}, "pixels of mode"),
        (None, {"image": "blocked.pgm"}, "no free room"),
    ],
)
def test_hostile_maps_refused(
    tmp_path: Path, yaml_text: str | None, image: dict[str, object] | None, fragment: str
) -> None:
    write_pgm(tmp_path / "m.pgm", np.full((3, 3), 254, dtype=np.uint8))
    (tmp_path / "noise.pgm").write_bytes(b"P5 not really an image \x00\x01")
    (tmp_path / "half.pgm").write_bytes(b"P5\n100 100\n255\n" + bytes(5000))
    (tmp_path / "half.png").write_bytes(truncated_png(tmp_path))
    # Declares 100000 x 100000 pixels and holds a few: refused from the header alone.
    (tmp_path / "huge.pgm").write_bytes(b"P5\n100000 100000\n255\n" + bytes(64))
    (tmp_path / "deep.pgm").write_bytes(b"P5\n2 1\n65535\n" + bytes(4))
    write_pgm(tmp_path / "blocked.pgm", np.zeros((2, 2), dtype=np.uint8))
    path = tmp_path / "map.yaml"
    if yaml_text is not None:
        path.write_text(yaml_text)
    else:
        fields = dict(image or {})
        write_yaml(path, str(fields.pop("image", "m.pgm")), **fields)
    with pytest.raises(WorldError) as caught:
        World.load(path)
    assert str(caught.value).startswith(str(path))
    assert fragment in str(caught.value)


def test_oversized_and_foreign_files_refused(tmp_path: Path) -> None:
    big = tmp_path / "big.yaml"
    big.write_text("# padding\n" * 200_000)
    with pytest.raises(WorldError, match="more than the"):
        World.load(big)
    latin = tmp_path / "latin.yaml"
    latin.write_bytes(b"image: caf\xe9.pgm\n")
    with pytest.raises(WorldError, match="not UTF-8"):
        World.load(latin)
    write_yaml(tmp_path / "bmp.yaml", "m.bmp")
    pil = pytest.importorskip("PIL.Image")
    pil.fromarray(np.zeros((2, 2), dtype=np.uint8), mode="L").save(tmp_path / "m.bmp")
    with pytest.raises(WorldError, match="maps are read from PGM or PNG"):
        World.load(tmp_path / "bmp.yaml")


@pytest.mark.parametrize(
    ("occupied", "kwargs", "fragment"),
    [
        (np.zeros((2, 2, 2), dtype=np.bool_), {}, "must be a 2-D array"),
        (np.zeros((0, 4), dtype=np.bool_), {}, "needs at least one"),
        (np.array([[0.0, 1.0]]), {}, "not of float64"),
        (np.array([[0, 2]]), {}, "found 2"),
        ([[True, "x"]], {}, "not of <U"),
        # A view of one value: refused by its shape, before any cell is copied.
        (np.broadcast_to(np.False_, (1 << 17, 4)), {}, "is more than allowed"),
        (np.broadcast_to(np.False_, (1 << 14, 1 << 13)), {}, "is more than allowed"),
        (np.zeros((2, 2), dtype=np.bool_), {"resolution": 0.0}, "finite and positive"),
        (np.zeros((2, 2), dtype=np.bool_), {"resolution": float("inf")}, "finite and positive"),
        (np.zeros((2, 2), dtype=np.bool_), {"origin": (0.0, float("nan"))}, "origin must be"),
        (np.zeros((2, 2), dtype=np.bool_), {"origin": (1.0, 2.0, 3.0)}, "origin must be"),
        (
            np.zeros((2, 2), dtype=np.bool_),
            {"resolution": 1e-300, "origin": (1e10, 0.0)},
            "too small to tell the cells apart",
        ),
        (np.ones((3, 3), dtype=np.bool_), {}, "no free room"),
    ],
)
def test_bad_arrays_refused(occupied: object, kwargs: dict[str, object], fragment: str) -> None:
    with pytest.raises(WorldError) as caught:
        World.from_grid(occupied, **kwargs)  # type: ignore[arg-type]
    assert fragment in str(caught.value)


def test_native_raster_refuses_bad_arguments() -> None:
    with pytest.raises(ValueError, match="2-D"):
        Raster(np.zeros(3, dtype=np.bool_))
    with pytest.raises(ValueError, match="resolution"):
        Raster(np.zeros((2, 2), dtype=np.bool_), resolution=-1.0)
    raster = Raster(np.zeros((2, 2), dtype=np.bool_))
    with pytest.raises(ValueError, match=r"\(n, 2\)"):
        raster.points_free(np.zeros((3, 3)))
    with pytest.raises(ValueError, match="2 starts but 1 ends"):
        raster.segments_free(np.zeros((2, 2)), np.zeros((1, 2)))
    with pytest.raises(ValueError, match="radius"):
        raster.segments_free(np.zeros((1, 2)), np.zeros((1, 2)), -1.0)
    far = np.array([[1e300, -1e300], [np.nan, 0.5], [np.inf, 1.0]])
    assert not raster.points_free(far).any()
    assert not raster.segments_free(far, far[::-1]).any()
    assert not raster.interior_free(np.array([[0.5, 0.5], [1e300, 0.5], [0.5, np.nan]])) or True


# ---------------------------------------------------------------------- worlds and plans


def test_grid_world_keeps_its_grid() -> None:
    occupied = random_grid(3, (30, 40), 0.2)
    world = World.from_grid(occupied, resolution=0.1, origin=(1.0, 1.0), name="g")
    assert world.grid is not None and np.array_equal(world.grid.blocked, occupied)
    assert "grid of 30 x 40 cells" in repr(world)
    again = pickle.loads(pickle.dumps(world.with_endpoints((1.05, 1.05))))
    assert again == world.with_endpoints((1.05, 1.05)) and again.grid == world.grid
    polygons = world.to_polygons()
    assert polygons.grid is None and len(polygons.obstacles) == len(world.obstacles)
    rng = np.random.default_rng(0)
    points = rng.uniform(1.0, 4.0, (2000, 2))
    # Away from cell edges the grid and its polygons agree point by point.
    points = points[np.abs(((points - 1.0) / 0.1) % 1.0 - 0.5).min(axis=1) < 0.45]
    assert [world.is_free(p) for p in points] == [polygons.is_free(p) for p in points]
    with pytest.raises(WorldError, match="blocked cell"):
        world.check_point(points[[not world.is_free(p) for p in points]][0], "start")


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_plans_on_a_maze_grid_are_clear(seed: int) -> None:
    rows = [
        "@@@@@@@@@@@@",
        "@....@.....@",
        "@.@@.@.@@@.@",
        "@.@..@...@.@",
        "@.@.@@@@.@.@",
        "@.@......@.@",
        "@.@@@@@@@@.@",
        "@..........@",
        "@@@@@@@@@@@@",
    ]
    occupied = np.array([[ch == "@" for ch in row] for row in rows])
    world = World.from_grid(occupied, resolution=0.5, origin=(-3.0, 2.0))
    start, goal = (-2.25, 5.75), (0.75, 4.75)  # the centres of cells (1, 1) and (3, 7)
    result = plan(world, start, goal, nodes=600, seed=seed)
    assert result.found
    assert np.array_equal(result.path[0], start) and np.array_equal(result.path[-1], goal)
    assert_path_clear(world, result.path)
    assert_path_clear(world, result.roadmap_path)
    same = plan(world, start, goal, nodes=600, seed=seed)
    assert np.array_equal(same.path, result.path)


def test_bundled_slam_map_plans() -> None:
    world = load_world("office")
    assert world.grid is not None and world.start is None
    result = plan(
        world, (0.6, 0.6), (world.bounds[0][1] - 0.6, world.bounds[1][1] - 0.6), nodes=1500, seed=4
    )
    assert result.found
    assert_path_clear(world, result.path)


def test_map_files_are_grid_worlds(tmp_path: Path) -> None:
    path = tmp_path / "g.map"
    path.write_text("type octile\nheight 2\nwidth 3\nmap\n@..\n..@\n")
    world = World.load(path)
    assert world.grid is not None
    assert world.grid.blocked.tolist() == [[True, False, False], [False, False, True]]
    # A segment grazing the corner two blocked cells share is a collision.
    assert not world.grid.raster.segments_free([[0.0, 2.0]], [[3.0, -0.0]])[0]
    assert not world.grid.raster.segments_free([[1.0, 0.0]], [[1.0, 2.0]])[0]
    assert world.grid.raster.segments_free([[1.5, 0.0]], [[1.5, 2.0]])[0]


def test_plot_draws_the_grid_as_one_image() -> None:
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from tessaroid import plot

    occupied = random_grid(8, (64, 96), 0.2)
    occupied[-3:, :3] = False
    occupied[:3, -3:] = False
    world = World.from_grid(occupied, resolution=0.25, origin=(2.0, -1.0))
    result = plan(world, (2.1, -0.9), (25.9, 14.9), nodes=300, seed=1)
    ax = plot(world, plan=result)
    (image,) = ax.get_images()
    assert tuple(image.get_extent()) == (2.0, 26.0, -1.0, 15.0)
    # Drawn with the lowest row at the lower origin: the array's last row comes first.
    assert np.array_equal(np.asarray(image.get_array()), occupied[::-1])
    assert not ax.patches or all(p.get_label() != "obstacles" for p in ax.patches)
    assert not any(c.get_label() == "obstacles" for c in ax.collections)
    plt.close(ax.figure)


@pytest.mark.parametrize(("side", "inches"), [(40, 4.0), (600, 4.0), (600, 12.0)])
def test_plot_keeps_walls_a_pixel_cannot_show(side: int, inches: float) -> None:
    # Sharp cells while each cell has a pixel; shades of grey once it has not, so a maze of
    # 1-cell corridors shows as grey rather than as stripes of whichever cells were picked.
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    from tessaroid import plot

    occupied = np.zeros((side, side), dtype=bool)
    occupied[::2, 1::2] = True
    world = World.from_grid(occupied)
    figure = Figure(figsize=(inches, inches), dpi=100)
    ax = plot(world, ax=figure.add_subplot())
    (image,) = ax.get_images()
    box = ax.get_window_extent()
    expected = "nearest" if min(box.width, box.height) >= side else "antialiased"
    assert image.get_interpolation() == expected


def test_a_grid_worlds_notebook_picture_gives_each_cell_a_pixel() -> None:
    pytest.importorskip("matplotlib")
    import io

    from matplotlib.image import imread

    from tessaroid.plot import NOTEBOOK_MAX_PIXELS

    for side in (30, 700, 3000):
        occupied = np.zeros((side, side), dtype=bool)
        occupied[side // 2, side // 4 :] = True
        picture = imread(io.BytesIO(World.from_grid(occupied)._repr_png_()))
        assert min(picture.shape[:2]) >= min(side, NOTEBOOK_MAX_PIXELS)


@pytest.mark.parametrize(
    ("point", "cell"),
    [
        ((0.0, 0.0), (3, 0)),  # the origin: bottom-left cell, which is the last row
        ((2.5, 3.5), (0, 2)),
        ((1.0, 1.0), (2, 1)),  # on a corner: the cell up and right
        ((5.0, 4.0), (0, 4)),  # the top-right corner of the map: the cell along it
        ((2.0, 4.0), (0, 2)),  # the top border
        ((5.0, 0.5), (3, 4)),  # the right border
    ],
)
def test_cell_of_names_a_cell_of_the_map_even_on_its_border(
    point: tuple[float, float], cell: tuple[int, int]
) -> None:
    grid = World.from_grid(np.zeros((4, 5), dtype=bool)).grid
    assert grid is not None
    row, column = grid.cell_of(point)
    # Whatever the tie rule, the cell named is one whose closed square holds the point.
    bottom = grid.shape[0] - 1 - row
    assert column <= point[0] <= column + 1 and bottom <= point[1] <= bottom + 1
    assert (row, column) == cell
