from __future__ import annotations

import json
import math
import pickle
from pathlib import Path

import numpy as np
import pytest

import _tessaroid as ts
import tessaroid.rings as rings_module
import tessaroid.world as world_module
from tessaroid.world import (
    MAX_FILE_BYTES,
    World,
    WorldError,
    bundled_worlds,
    load_world,
)

shapely = pytest.importorskip("shapely")
from shapely import geometry, ops  # noqa: E402

BOUNDS = ((0.0, 10.0), (0.0, 10.0))
SQUARE = [(2, 2), (4, 2), (4, 4), (2, 4)]  # counter-clockwise
L_SHAPE = [(1, 1), (5, 1), (5, 2), (2, 2), (2, 5), (1, 5)]  # concave, counter-clockwise
TRIANGLE = [(6, 6), (9, 6), (7, 9)]
WALL = [(0.5, 0.5), (9.5, 0.5), (9.5, 9.5), (0.5, 9.5)]


def rect(x0: float, x1: float, y0: float, y1: float) -> list[tuple[float, float]]:
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


# ---------------------------------------------------------------- orientation


@pytest.mark.parametrize("reverse", [False, True], ids=["ccw-input", "cw-input"])
@pytest.mark.parametrize(
    "ring",
    [
        pytest.param(SQUARE, id="square"),
        pytest.param(L_SHAPE, id="concave-L"),
        pytest.param(TRIANGLE, id="triangle"),
        pytest.param([*SQUARE, SQUARE[0]], id="closed-by-repeat"),
        pytest.param([SQUARE[0], SQUARE[1], SQUARE[1], SQUARE[2], SQUARE[3]], id="duplicate"),
        # The lowest-rightmost vertex is where the native code reads the orientation.
        pytest.param([(1, 5), (3, 1), (5, 5), (3, 3)], id="arrowhead"),
    ],
)
@pytest.mark.parametrize("role", ["obstacle", "boundary"])
def test_orientation_follows_role(
    ring: list[tuple[float, float]], reverse: bool, role: str
) -> None:
    given = ring[::-1] if reverse else ring
    if role == "obstacle":
        world = World(BOUNDS, [np.array(given, dtype=float)])
        (stored,) = world.obstacles
        (polygon,) = world.polygons()
        assert polygon.is_solid
    else:
        world = World(BOUNDS, boundary=given)
        stored = world.boundary
        assert stored is not None
        (polygon,) = world.polygons()
        assert polygon.is_hollow
    assert geometry.LinearRing(stored).is_ccw == (role == "obstacle")
    assert stored.dtype == np.float64 and stored.shape[1] == 2
    assert not stored.flags.writeable
    # No repeated vertices are left, and the region is the one given.
    assert len({tuple(v) for v in stored.tolist()}) == len(stored)
    assert geometry.Polygon(stored).symmetric_difference(geometry.Polygon(given)).area == 0
    np.testing.assert_array_equal(polygon.points, stored)


def test_polygons_put_boundary_first() -> None:
    world = World(BOUNDS, [SQUARE, TRIANGLE], boundary=WALL)
    orientations = [p.orientation for p in world.polygons()]
    assert orientations == [-1, 1, 1]
    np.testing.assert_array_equal(world.polygons()[2].points, world.obstacles[1])


# --------------------------------------------------------------- ring refusals


@pytest.mark.parametrize(
    ("ring", "fragment"),
    [
        pytest.param([(1, 1), (2, 2)], "2 distinct vertices", id="two-vertices"),
        pytest.param([(1, 1), (2, 2), (1, 1)], "2 distinct vertices", id="closed-two"),
        pytest.param([(1, 1), (1, 1), (1, 1), (1, 1)], "1 distinct", id="one-point"),
        pytest.param(np.zeros((0, 2)), "0 distinct", id="empty"),
        pytest.param([(1, 1), (2, 2), (3, 3), (4, 4)], "on one line", id="collinear"),
        pytest.param([(1, 1), (3, 1), (2, 1)], "on one line", id="collinear-back"),
        pytest.param([(1, 1), (3, math.nan), (2, 3)], "non-finite coordinate", id="nan"),
        pytest.param([(1, 1), (3, 1), (2, math.inf)], "non-finite coordinate", id="inf"),
        pytest.param([(1, 1), (3e200, 1), (2, 3)], "beyond 1e+150", id="huge"),
        pytest.param([1, 2, 3, 4], "shape (4,)", id="flat-list"),
        pytest.param([(1, 2, 3), (4, 5, 6), (7, 8, 9)], "shape (3, 3)", id="three-columns"),
        pytest.param([(1, "a"), (2, 2), (3, 1)], "array of numbers", id="not-numbers"),
        pytest.param([(1, 1), (2, 2, 2), (3, 1)], "array of numbers", id="ragged"),
        pytest.param(
            [(1, 1), (1e-9 + 1, 1), (1, 1 + 1e-9)], "too small or too thin", id="below-tolerance"
        ),
    ],
)
@pytest.mark.parametrize("role", ["obstacle", "boundary"])
def test_malformed_ring_refused(ring: object, fragment: str, role: str) -> None:
    with pytest.raises(WorldError) as caught:
        if role == "obstacle":
            World(BOUNDS, [SQUARE, ring])
        else:
            World(BOUNDS, boundary=ring)
    message = str(caught.value)
    assert ("obstacle 1" if role == "obstacle" else "boundary") in message
    assert fragment in message


CROSSING = [
    pytest.param([(1, 1), (5, 5), (5, 1), (1, 5)], id="bowtie"),
    pytest.param([(1, 1), (5, 1), (5, 5), (3, 1), (1, 5)], id="vertex-on-edge"),
    pytest.param([(1, 1), (5, 1), (3, 1), (3, 4)], id="adjacent-overlap"),
    pytest.param([(1, 1), (6, 1), (6, 3), (3, 3), (3, 1), (2, 4)], id="edges-overlap"),
    pytest.param([(1, 1), (4, 1), (4, 4), (2, 4), (2, 0), (1, 0)], id="crossing-near-start"),
    pytest.param([(0, 0), (4, 0), (4, 4), (2, 2), (0, 4), (2, 2)], id="pinched-vertex"),
]


@pytest.fixture(params=["plain", "numpy"])
def edge_check(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> str:
    """Runs a test with small rings checked in plain Python, then with numpy."""
    if request.param == "numpy":
        monkeypatch.setattr(rings_module, "_SMALL_RING", 0)
    return str(request.param)


@pytest.mark.parametrize("ring", CROSSING)
def test_self_intersecting_ring_refused(ring: list[tuple[float, float]], edge_check: str) -> None:
    assert not geometry.Polygon(ring).is_valid
    with pytest.raises(WorldError, match=r"obstacle 0 (is self-intersecting|doubles back)"):
        World(BOUNDS, [ring])


def test_simple_rings_agree_with_shapely(edge_check: str) -> None:
    """Small rings on an integer lattice: many touches, overlaps and near misses."""
    rng = np.random.default_rng(7)
    accepted = refused = 0
    for _ in range(1500):
        ring = rng.integers(0, 4, size=(int(rng.integers(3, 8)), 2)).astype(float)
        distinct = ring[np.any(ring != np.roll(ring, 1, axis=0), axis=1)]
        if len(distinct) < 3 or geometry.Polygon(distinct).area == 0:
            continue
        simple = geometry.LinearRing(distinct).is_simple
        try:
            World(((-1, 5), (-1, 5)), [ring])
        except WorldError as error:
            assert not simple, (ring.tolist(), str(error))
            refused += 1
        else:
            assert simple, ring.tolist()
            accepted += 1
    assert accepted > 50 and refused > 50


def star(n: int) -> np.ndarray:
    angles = np.linspace(0, 2 * np.pi, n, endpoint=False)
    radius = np.where(np.arange(n) % 2 == 0, 40.0, 30.0)
    return np.column_stack([50 + radius * np.cos(angles), 50 + radius * np.sin(angles)])


def test_large_ring_checked() -> None:
    ring = star(1000)
    world = World(((0, 100), (0, 100)), [ring])
    assert geometry.Polygon(world.obstacles[0]).is_valid
    crossed = ring.copy()
    crossed[[10, 500]] = crossed[[500, 10]]
    assert not geometry.Polygon(crossed).is_valid
    with pytest.raises(WorldError, match="self-intersecting"):
        World(((0, 100), (0, 100)), [crossed])


# --------------------------------------------------------------------- bounds


@pytest.mark.parametrize(
    ("bounds", "fragment"),
    [
        (((0, 1), (0, 1), (0, 1)), "shape (3, 2)"),
        ((0, 1), "shape (2,)"),
        (((1, 1), (0, 1)), "x range [1, 1] is empty or reversed"),
        (((0, 1), (5, -5)), "y range [5, -5] is empty or reversed"),
        (((0, math.inf), (0, 1)), "finite"),
        (((0, math.nan), (0, 1)), "finite"),
        (((0, 1e200), (0, 1)), "magnitude"),
        ((("a", 1), (0, 1)), "bounds must be"),
    ],
)
def test_bad_bounds_refused(bounds: object, fragment: str) -> None:
    with pytest.raises(WorldError, match="bounds") as caught:
        World(bounds)
    assert fragment in str(caught.value)


def test_obstacles_must_be_a_list_of_rings() -> None:
    with pytest.raises(WorldError, match=r"obstacle 0 .*shape \(2,\).*list of rings"):
        World(BOUNDS, np.array(SQUARE, dtype=float))
    with pytest.raises(WorldError, match="sequence of rings"):
        World(BOUNDS, 5)  # type: ignore[arg-type]


# ----------------------------------------------------------------- free room


@pytest.mark.parametrize(
    ("obstacles", "boundary", "fragment"),
    [
        ([rect(-1, 11, -1, 11)], None, "the obstacles leave no free room"),
        ([rect(-1, 5, -1, 11), rect(5, 11, -1, 11)], None, "the obstacles leave"),
        ([], rect(20, 30, 20, 30), "the boundary leave"),
        ([rect(-1, 11, -1, 6)], rect(0, 10, 0, 5), "the obstacles and the boundary"),
    ],
    ids=["one-block", "two-halves", "boundary-elsewhere", "both"],
)
def test_world_without_free_room_refused(
    obstacles: list[object], boundary: object, fragment: str
) -> None:
    with pytest.raises(WorldError, match=r"no free room in the bounds \[0, 10\] x \[0, 10\]") as e:
        World(BOUNDS, obstacles, boundary)
    assert fragment in str(e.value)


def test_free_fraction_matches_area() -> None:
    world = World(BOUNDS, [SQUARE, L_SHAPE, TRIANGLE], boundary=WALL)
    free = geometry.Polygon(WALL).difference(
        ops.unary_union([geometry.Polygon(r) for r in (SQUARE, L_SHAPE, TRIANGLE)])
    )
    assert world.estimate_free_fraction() == pytest.approx(free.area / 100, abs=0.005)
    assert world.estimate_free_fraction() == world.estimate_free_fraction()


@pytest.mark.parametrize(
    ("obstacles", "boundary", "step"),
    [
        pytest.param([SQUARE, L_SHAPE, TRIANGLE], WALL, 0.25, id="few-edges"),
        pytest.param([star(400) / 10, SQUARE], star(64) / 8.5 - 0.9, 0.125, id="many-edges"),
    ],
)
@pytest.mark.parametrize("block", [None, 1], ids=["all-at-once", "edge-by-edge"])
def test_vectorised_test_agrees_with_native_predicate(
    obstacles: list[object],
    boundary: object,
    step: float,
    block: int | None,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    """The sample that finds free room classifies points exactly as the sampler does,
    edges and corners included, whichever way the winding numbers are counted."""
    if block is not None:
        monkeypatch.setattr(rings_module, "_BLOCK_ELEMENTS", block)
    world = World(BOUNDS, obstacles, boundary=boundary)
    grid = np.stack(np.meshgrid(np.arange(0, 10 + step, step), np.arange(0, 10 + step, step)), -1)
    corners = np.concatenate([world.boundary, *world.obstacles])  # type: ignore[list-item]
    points = np.concatenate([grid.reshape(-1, 2), corners, (corners + corners[::-1]) / 2])
    mask = world_module._free_mask(points, world.boundary, world.obstacles)
    native = [not any(ts.inside_polygon(p, q) for q in world.polygons()) for p in points]
    np.testing.assert_array_equal(mask, native)
    # is_free follows the closed rule of the motion checks: stricter than the sampler's on
    # edges and corners, the same everywhere else.
    closed = [
        not any(ts.segment_intersects_polygon((p, p), q) for q in world.polygons()) for p in points
    ]
    assert [world.is_free(p) for p in points] == closed
    assert all(sampled or not free for sampled, free in zip(native, closed))
    assert 0 < mask.sum() < len(points)


# ------------------------------------------------------------ start and goal


@pytest.mark.parametrize(
    ("point", "fragment"),
    [
        ((11.0, 5.0), "start (11.0, 5.0) is outside the bounds [0, 10] x [0, 10]"),
        ((5.0, -0.5), "is outside the bounds"),
        ((3.0, 3.0), "start (3.0, 3.0) lies inside obstacle 0"),
        ((7.0, 7.0), "lies inside obstacle 2"),
        ((1.5, 3.0), "lies inside obstacle 1"),
        ((0.2, 5.0), "start (0.2, 5.0) lies outside the boundary"),
        ((math.nan, 1.0), "start (nan, 1.0) is not finite"),
        ((1.0, 2.0, 3.0), "shape (3,)"),
        ("ab", "two numbers"),
    ],
)
def test_occupied_start_refused(point: object, fragment: str) -> None:
    world = World(BOUNDS, [SQUARE, L_SHAPE, TRIANGLE], boundary=WALL)
    with pytest.raises(WorldError) as caught:
        World(BOUNDS, [SQUARE, L_SHAPE, TRIANGLE], boundary=WALL, start=point)
    assert fragment in str(caught.value)
    with pytest.raises(WorldError) as caught:
        world.check_point(point, "start")
    assert fragment in str(caught.value)
    with pytest.raises(WorldError, match="goal"):
        world.with_endpoints(goal=point)
    assert not world.is_free(point)


def test_endpoints() -> None:
    world = World(BOUNDS, [SQUARE], start=[1, 1], goal=np.array([9, 9]), name="w")
    assert world.start is not None and world.goal is not None
    assert world.start.dtype == np.float64 and not world.start.flags.writeable
    moved = world.with_endpoints(goal=(8, 1))
    assert moved.goal.tolist() == [8.0, 1.0]  # type: ignore[union-attr]
    assert moved.start.tolist() == [1.0, 1.0]  # type: ignore[union-attr]
    assert world.goal.tolist() == [9.0, 9.0]
    assert moved != world and moved.with_endpoints(goal=(9, 9)) == world
    np.testing.assert_array_equal(world.check_point([5, 5], "probe"), [5.0, 5.0])
    # Obstacles are closed: every edge and corner of a solid square is blocked.
    assert not world.is_free((3, 2)) and not world.is_free((2, 3))
    assert not world.is_free((4, 4)) and world.is_free((4 + 1e-6, 3))
    assert world.is_free((0, 0)) and world.is_free((10, 10))


def test_world_is_immutable() -> None:
    world = World(BOUNDS, [SQUARE], start=(1, 1))
    with pytest.raises(AttributeError):
        world.name = "x"  # type: ignore[misc]
    with pytest.raises(ValueError, match="read-only"):
        world.obstacles[0][0, 0] = 5
    with pytest.raises(ValueError, match="read-only"):
        world.start[0] = 5  # type: ignore[index]


def test_equality_hash_pickle_repr() -> None:
    world = World(BOUNDS, [SQUARE, TRIANGLE], boundary=WALL, start=(1, 1), goal=(9, 1), name="n")
    same = World(
        BOUNDS, [SQUARE[::-1], TRIANGLE], boundary=WALL[::-1], start=(1, 1), goal=(9, 1), name="n"
    )
    assert world == same and hash(world) == hash(same)
    assert world != World(BOUNDS, [SQUARE, TRIANGLE], boundary=WALL, start=(1, 1), goal=(9, 1))
    assert world != World(
        BOUNDS, [TRIANGLE, SQUARE], boundary=WALL, start=(1, 1), goal=(9, 1), name="n"
    )
    assert pickle.loads(pickle.dumps(world)) == world
    zero = World(((-1, 1), (-1, 1)), [[(0.0, 0.0), (0.5, 0), (0, 0.5)]], start=(-0.5, 0.0))
    negative = World(((-1, 1), (-1, 1)), [[(-0.0, -0.0), (0.5, 0), (0, 0.5)]], start=(-0.5, -0.0))
    assert zero == negative and hash(zero) == hash(negative)
    text = repr(world)
    assert "'n'" in text and "2 obstacles" in text and "start (1.0, 1.0)" in text


# ----------------------------------------------------------------- world files


def test_round_trip_exact(tmp_path: Path) -> None:
    rng = np.random.default_rng(3)
    ring = np.array(SQUARE, dtype=float) + rng.random((4, 2)) * 0.3
    world = World(
        ((0.1, 10.3), (-0.7, 9.9)),
        [ring, TRIANGLE],
        boundary=WALL,
        start=(0.5 + 0.1 + 0.2, 2 / 3),
        goal=(9.1, math.pi),
        name="exact",
    )
    path = tmp_path / "w.json"
    world.save(path)
    again = World.load(path)
    assert again == world
    assert again.start.tolist() == [0.5 + 0.1 + 0.2, 2 / 3]  # type: ignore[union-attr]
    data = json.loads(path.read_text())
    assert data["format"] == "tessaroid-world" and data["version"] == 1
    assert World.from_dict(world.to_dict()) == world
    bare = World(BOUNDS)
    bare.save(path)
    assert World.load(path) == bare


def good_document() -> dict[str, object]:
    return {
        "format": "tessaroid-world",
        "version": 1,
        "name": "doc",
        "bounds": {"x": [0, 10], "y": [0, 10]},
        "boundary": [list(p) for p in WALL],
        "obstacles": [[list(p) for p in SQUARE], [list(p) for p in TRIANGLE]],
        "start": [1, 1],
        "goal": [9, 1],
    }


def with_field(path: str, value: object) -> str:
    """The good document as JSON with one field replaced (or removed, for ...)."""
    document = good_document()
    *parents, last = path.split(".")
    target: object = document
    for key in parents:
        target = target[int(key)] if isinstance(target, list) else target[key]  # type: ignore[index]
    if isinstance(target, list):
        target[int(last)] = value
    elif value is Ellipsis:
        del target[last]  # type: ignore[attr-defined]
    else:
        target[last] = value  # type: ignore[index]
    return json.dumps(document)


MALFORMED = [
    pytest.param("", "not JSON: line 1, column 1", id="empty"),
    pytest.param(
        '{"format": "tessaroid-world",\n  "version": 1,,',
        "line 2, column 16: Expecting property name",
        id="syntax",
    ),
    pytest.param("[1, 2]", "must be a JSON object, got a list", id="top-level-list"),
    pytest.param('"world"', "got a string", id="top-level-string"),
    pytest.param(with_field("colour", "red"), "unknown key 'colour'", id="unknown-key"),
    pytest.param(with_field("bounds", ...), "missing key 'bounds'", id="missing-bounds"),
    pytest.param(with_field("format", ...), "missing key 'format'", id="missing-format"),
    pytest.param(with_field("format", "svg"), "format: expected 'tessaroid-world'", id="format"),
    pytest.param(with_field("version", 2), "version 2 is not understood (understood: 1)", id="v2"),
    pytest.param(with_field("version", "1"), "version: expected an integer", id="version-str"),
    pytest.param(with_field("name", 5), "name: expected a string", id="name"),
    pytest.param(with_field("bounds", [0, 10]), "bounds: expected an object", id="bounds-list"),
    pytest.param(with_field("bounds.z", [0, 1]), "bounds: unknown key 'z'", id="bounds-key"),
    pytest.param(with_field("bounds.y", ...), "bounds: missing key 'y'", id="bounds-missing"),
    pytest.param(with_field("bounds.x", [0]), "bounds.x: expected [min, max]", id="bounds-short"),
    pytest.param(with_field("bounds.x", [5, 1]), "x range [5, 1] is empty", id="reversed"),
    pytest.param(with_field("bounds.y", [0, "9"]), "bounds.y[1]: expected a number", id="b-str"),
    pytest.param(with_field("obstacles", {}), "obstacles: expected a list of rings", id="obs-obj"),
    pytest.param(with_field("obstacles.1", 3), "obstacles[1]: expected a list", id="ring-num"),
    pytest.param(
        with_field("obstacles.1.2", [1, 2, 3]), "obstacles[1][2]: expected a point", id="pt"
    ),
    pytest.param(
        with_field("obstacles.1.2", [1, None]), "obstacles[1][2][1]: expected a number", id="null"
    ),
    pytest.param(
        with_field("obstacles.1.0", [True, 1]),
        "obstacles[1][0][0]: expected a number, got a boolean",
        id="bool",
    ),
    pytest.param(
        with_field("obstacles.0.1", [1e301, 1]), "obstacles[0][1][0]: 1e+301 is beyond", id="huge"
    ),
    pytest.param(with_field("boundary.1", [2e150, 1]), "boundary[1][0]", id="huge-boundary"),
    pytest.param(with_field("start", [1]), "start: expected a point [x, y]", id="start-short"),
    pytest.param(
        with_field("goal", [3, 3]), "goal (3.0, 3.0) lies inside obstacle 0", id="goal-occ"
    ),
    pytest.param(
        with_field("obstacles.1", [[1, 1], [2, 2]]), "obstacle 1 has 2 distinct", id="geom"
    ),
    pytest.param(
        with_field("obstacles.1.0", "NaN"), "obstacles[1][0]: expected a point", id="str-nan"
    ),
    pytest.param(
        with_field("name", "NaN").replace('"start": [1, 1]', '"start": [1,\n NaN]'),
        "line 2, column 2: NaN is not a finite",
        id="nan",
    ),
    pytest.param(
        with_field("start", [1, 1]).replace("[1, 1]", "[-Infinity, 1]"),
        "-Infinity is not a finite",
        id="-inf",
    ),
    pytest.param(
        with_field("start", [1, 1]).replace("[1, 1]", "[1e999, 1]"),
        "start[0]: inf is not a finite",
        id="overflow",
    ),
    pytest.param(
        with_field("start", [1, 1]).replace("[1, 1]", "[" + "9" * 5000 + ", 1]"),
        "start[0]: inf is not a finite",
        id="long-int",
    ),
    pytest.param('{"format": 1, "format": 2}', "the key 'format' appears twice", id="duplicate"),
    pytest.param("[" * 100_000 + "]" * 100_000, "nested too deeply", id="deep"),
]


@pytest.mark.parametrize(("text", "fragment"), MALFORMED)
def test_malformed_file_refused(tmp_path: Path, text: str, fragment: str) -> None:
    path = tmp_path / "bad.json"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(WorldError) as caught:
        World.load(path)
    message = str(caught.value)
    assert message.startswith(f"{path}: ")
    assert fragment in message


def test_good_document_loads(tmp_path: Path) -> None:
    path = tmp_path / "good.json"
    path.write_text(with_field("name", "doc"), encoding="utf-8")
    world = World.load(path)
    assert world == World(BOUNDS, [SQUARE, TRIANGLE], WALL, (1, 1), (9, 1), name="doc")
    assert World.load(str(path)) == world == load_world(path)


def test_unreadable_files_refused(tmp_path: Path) -> None:
    with pytest.raises(WorldError, match=r"missing\.json: cannot read the file"):
        World.load(tmp_path / "missing.json")
    with pytest.raises(WorldError, match="cannot read the file"):
        World.load(tmp_path)
    binary = tmp_path / "binary.json"
    binary.write_bytes(b'{"name": "\xff"}')
    with pytest.raises(WorldError, match=r"binary\.json: not UTF-8"):
        World.load(binary)
    big = tmp_path / "big.json"
    with open(big, "wb") as stream:
        stream.truncate(MAX_FILE_BYTES + 1)
    with pytest.raises(WorldError, match=r"big\.json: the file has 67108865 bytes"):
        World.load(big)


def test_load_world_unknown_name() -> None:
    with pytest.raises(WorldError, match=r"no bundled world and no file named 'bugtrop'.*bugtrap"):
        load_world("bugtrop")


def test_from_dict_names_source() -> None:
    with pytest.raises(WorldError, match=r"^<dict>: missing key 'version'"):
        World.from_dict({"format": "tessaroid-world", "bounds": {"x": [0, 1], "y": [0, 1]}})
    with pytest.raises(WorldError, match=r"^mine: .*an object"):
        World.from_dict({"format": "tessaroid-world", "version": 1, "bounds": 3}, source="mine")


# ------------------------------------------------------------------ grid maps


def cells_union(rows: list[str]) -> object:
    height = len(rows)
    cells = [
        geometry.box(c, height - 1 - r, c + 1, height - r)
        for r, row in enumerate(rows)
        for c, char in enumerate(row)
        if char in "@OTW"
    ]
    return ops.unary_union(cells)


def assert_exact_cover(world: World, rows: list[str]) -> None:
    rectangles = [geometry.Polygon(ring) for ring in world.obstacles]
    union = ops.unary_union(rectangles)
    assert union.symmetric_difference(cells_union(rows)).area == 0
    # No two rectangles overlap: their areas add up to the number of blocked cells.
    assert sum(r.area for r in rectangles) == sum(ch in "@OTW" for row in rows for ch in row)
    assert all(len(ring) == 4 for ring in world.obstacles)


@pytest.mark.parametrize("density", [0.1, 0.4, 0.7])
def test_grid_rectangles_cover_blocked_cells(density: float) -> None:
    rng = np.random.default_rng(int(density * 10))
    blocked = rng.random((17, 23)) < density
    chars = np.where(
        blocked, rng.choice(list("@OTW"), blocked.shape), rng.choice(list(".GS"), blocked.shape)
    )
    rows = ["".join(row) for row in chars]
    world = World.from_grid(rows, name="random")
    assert world.bounds == ((0.0, 23.0), (0.0, 17.0))
    assert_exact_cover(world, rows)
    assert len(world.obstacles) < blocked.sum()


@pytest.mark.parametrize(
    ("rows", "count"),
    [
        (["....", ".@@.", ".@@.", "...."], 1),
        (["@@@@", "@@@@", "...."], 1),
        (["@@..", "@@..", "@@@@"], 2),
        (["@.@.", ".@.@"], 4),
        (["....", "...."], 0),
    ],
)
def test_grid_merges_blocks(rows: list[str], count: int) -> None:
    world = World.from_grid(rows)
    assert len(world.obstacles) == count
    assert_exact_cover(world, rows)


def test_grid_cell_coordinates() -> None:
    world = World.from_grid(["@..", "...", "..T"])
    assert world.bounds == ((0.0, 3.0), (0.0, 3.0))
    boxes = sorted(tuple(geometry.Polygon(r).bounds) for r in world.obstacles)
    assert boxes == [(0.0, 2.0, 1.0, 3.0), (2.0, 0.0, 3.0, 1.0)]
    assert not world.is_free((0.5, 2.5)) and world.is_free((0.5, 0.5))


@pytest.mark.parametrize(
    ("rows", "fragment"),
    [
        ([], "has no rows"),
        (["", ""], "rows are empty"),
        (["...", ".."], "grid row 1: expected 3 characters, got 2"),
        (["...", ".x."], "grid row 1, column 1: unknown cell 'x'"),
        (["@@", "@@"], "no free room"),
        ("....", "not one string"),
    ],
)
def test_bad_grid_refused(rows: list[str], fragment: str) -> None:
    with pytest.raises(WorldError) as caught:
        World.from_grid(rows)
    assert fragment in str(caught.value)


def map_text(rows: list[str], header: str | None = None) -> str:
    head = (
        header
        if header is not None
        else f"type octile\nheight {len(rows)}\nwidth {len(rows[0])}\nmap\n"
    )
    return head + "\n".join(rows) + "\n"


def test_map_file(tmp_path: Path) -> None:
    rows = ["@@@@@", "@..G@", "@S.@@", "@@@@@"]
    path = tmp_path / "small.map"
    path.write_text(map_text(rows).replace("\n", "\r\n"))
    world = World.load(path)
    assert world.name == "small" and world.start is None
    assert world.bounds == ((0.0, 5.0), (0.0, 4.0))
    assert_exact_cover(world, rows)
    # Recognised by its first line whatever the suffix.
    other = tmp_path / "small.txt"
    other.write_text(map_text(rows))
    assert World.load(other) == World.from_grid(rows, name="small") == world


@pytest.mark.parametrize(
    ("text", "fragment"),
    [
        ("", "line 1: the file ends before the 'type' header"),
        ("type grid\nheight 1\nwidth 1\nmap\n.\n", "line 1: unsupported map type 'grid'"),
        (
            "type octile\nheight x\nwidth 1\nmap\n.\n",
            "line 2: height must be an integer from 1 to 10000",
        ),
        ("type octile\nheight 0\nwidth 1\nmap\n", "line 2: height must be"),
        ("type octile\nheight 1\nwidth 20000\nmap\n", "line 3: width must be an integer"),
        ("type octile\nheight 1\nbreadth 1\nmap\n.\n", "line 3: expected the header line 'width'"),
        ("type octile\nheight 1\nwidth 1\n.\n", "line 4: expected the header line 'map'"),
        (
            "type octile\nheight 2\nwidth 3\nmap\n...\n",
            "expected 2 map rows after line 4 (height 2), found 1",
        ),
        ("type octile\nheight 1\nwidth 3\nmap\n...\n...\n", "found 2"),
        (
            "type octile\nheight 2\nwidth 3\nmap\n...\n....\n",
            "line 6: expected 3 characters, got 4",
        ),
        ("type octile\nheight 2\nwidth 3\nmap\n...\n..?\n", "line 6, column 3: unknown cell '?'"),
    ],
)
def test_bad_map_file_refused(tmp_path: Path, text: str, fragment: str) -> None:
    path = tmp_path / "bad.map"
    path.write_text(text)
    with pytest.raises(WorldError) as caught:
        World.load(path)
    assert str(caught.value).startswith(f"{path}")
    assert fragment in str(caught.value)


def test_map_width_before_height(tmp_path: Path) -> None:
    path = tmp_path / "swapped.map"
    path.write_text("type octile\nwidth 3\nheight 2\nmap\n@..\n...\n")
    assert World.load(path).bounds == ((0.0, 3.0), (0.0, 2.0))


# ------------------------------------------------------------ bundled worlds


def free_region(world: World) -> object:
    (xmin, xmax), (ymin, ymax) = world.bounds
    region = geometry.box(xmin, ymin, xmax, ymax)
    if world.boundary is not None:
        region = region.intersection(geometry.Polygon(world.boundary))
    return region.difference(ops.unary_union([geometry.Polygon(r) for r in world.obstacles]))


def test_bundled_names() -> None:
    names = bundled_worlds()
    assert names == sorted(names)
    assert {"open-field", "maze", "narrow-passage", "bugtrap", "rooms"} <= set(names)


@pytest.mark.parametrize("name", bundled_worlds())
def test_bundled_world_usable(name: str) -> None:
    world = load_world(name)
    region = free_region(world)
    if world.start is None:
        # The grid maps carry no endpoints.
        assert name in ("rooms", "office")
        # Every room is reachable from every other.
        assert region.geom_type == "Polygon"
        return
    assert world.bounds == ((0.0, 100.0), (0.0, 100.0))
    assert world.is_free(world.start) and world.is_free(world.goal)
    # Start and goal lie in the same connected piece of free space.
    pieces = list(getattr(region, "geoms", [region]))
    start, goal = geometry.Point(world.start), geometry.Point(world.goal)
    assert any(p.contains(start) and p.contains(goal) for p in pieces)
    assert world.name == name


def test_bundled_world_shapes() -> None:
    trap = load_world("bugtrap")
    (u,) = trap.obstacles
    shape = geometry.Polygon(u)
    assert shape.convex_hull.area > shape.area  # concave
    assert shape.convex_hull.contains(geometry.Point(trap.start))
    passage = load_world("narrow-passage")
    a, b = (geometry.Polygon(r) for r in passage.obstacles)
    assert a.distance(b) == pytest.approx(2.0, abs=0.5)
    assert load_world("maze").boundary is not None
