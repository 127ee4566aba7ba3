"""Hostile arguments and files: counts, grid headers, huge grids and rings, many obstacles,
spaces whose overrides would be ignored; and the package's short reprs."""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np
import pytest

import _tessaroid as ts
import tessaroid
from tessaroid import _planning
from tessaroid import rings as rings_module
from tessaroid.world import World, WorldError

shapely = pytest.importorskip("shapely")
from shapely.geometry import LinearRing  # noqa: E402

# ---------------------------------------------------------------------------------- counts

BAD_COUNTS = [
    (2**31, ValueError, "must be at most 2147483647, not 2147483648"),
    (2**64, ValueError, "must be at most 2147483647"),
    (0, ValueError, "must be at least 1, not 0"),
    (2.5, TypeError, "must be an integer, not float"),
    (3.0, TypeError, "must be an integer, not float"),
    (True, TypeError, "must be an integer, not a bool"),
    (np.bool_(True), TypeError, "must be an integer, not a bool"),
    ("3", TypeError, "must be an integer, not str"),
]


@pytest.mark.parametrize(("value", "error", "message"), BAD_COUNTS)
@pytest.mark.parametrize("parameter", ["nodes", "k"])
def test_plan_refuses_bad_counts_with_one_message(
    parameter: str, value: object, error: type[Exception], message: str
) -> None:
    with pytest.raises(error, match=f"plan: {parameter} {re.escape(message)}"):
        tessaroid.plan(tessaroid.load_world("maze"), **{parameter: value})  # type: ignore[arg-type]


@pytest.mark.parametrize(("value", "error", "message"), BAD_COUNTS)
def test_builder_and_nearest_refuse_bad_counts(
    value: object, error: type[Exception], message: str
) -> None:
    space = tessaroid.world_space(tessaroid.load_world("maze"), seed=1)
    for parameter in ("nodes", "k", "batch_size"):
        arguments: dict[str, object] = {"nodes": 10, "k": 3, "batch_size": 5, parameter: value}
        with pytest.raises(error, match=f"build_roadmap: {parameter} {re.escape(message)}"):
            tessaroid.build_roadmap(space, **arguments)  # type: ignore[arg-type]
    tree = ts.KD_Tree(np.zeros((3, 2)))
    with pytest.raises(error, match=f"nearest: k {re.escape(message)}"):
        tessaroid.nearest(tree, np.zeros(2), value)  # type: ignore[arg-type]


def test_numpy_integers_are_counts() -> None:
    result = tessaroid.plan(tessaroid.load_world("maze"), nodes=np.int64(60), k=np.int32(5), seed=1)
    assert result.roadmap.n_states >= 60


def test_there_is_one_batch_size_default() -> None:
    from tessaroid import _checks, planner, spaces

    assert _checks.DEFAULT_BATCH_SIZE == _planning.DEFAULT_BATCH_SIZE == planner.BATCH_SIZE
    import inspect

    default = inspect.signature(spaces.build_roadmap).parameters["batch_size"].default
    assert default == _planning.DEFAULT_BATCH_SIZE


# ------------------------------------------------------------------------- CheckedSpace


class _LineSpace(ts.SearchSpace):
    def __init__(self) -> None:
        super().__init__(2)
        self.rng = np.random.default_rng(0)

    def sample_free_space(self, n: int) -> np.ndarray:
        return self.rng.random((n, 2))

    def valid_transition(self, start: np.ndarray, end: np.ndarray) -> bool:
        return True

    def transition_cost(self, start: np.ndarray, end: np.ndarray) -> float:
        return float(np.linalg.norm(end - start))


def test_checked_space_formats_nothing_on_the_happy_path(monkeypatch: pytest.MonkeyPatch) -> None:
    calls = []
    original = np.array2string

    def counting(*args: object, **kwargs: object) -> str:
        calls.append(1)
        return original(*args, **kwargs)  # type: ignore[arg-type]

    monkeypatch.setattr(np, "array2string", counting)
    roadmap = tessaroid.build_roadmap(_LineSpace(), 500, 5)
    assert roadmap.n_states == 500
    # Before, two per priced edge: thousands in this build.
    assert calls == []


def test_checked_space_still_names_the_call_when_it_refuses() -> None:
    class Negative(_LineSpace):
        def transition_cost(self, start: np.ndarray, end: np.ndarray) -> float:
            return -1.0

    with pytest.raises(ValueError, match=r"Negative\.transition_cost\(\[.*\]\) returned -1\.0"):
        tessaroid.build_roadmap(Negative(), 50, 3)


@pytest.mark.parametrize("base", ["WorldSpace", "PolygonSpace", "RasterSpace"])
def test_polygon_space_subclasses_with_overrides_are_refused(base: str) -> None:
    world = tessaroid.load_world("maze")
    if base == "RasterSpace":

        class Careful3(_planning.RasterSpace):
            def valid_transition(self, start: np.ndarray, end: np.ndarray) -> bool:
                return False

        raster = tessaroid.World.from_grid(np.zeros((8, 8), dtype=bool)).grid
        assert raster is not None
        space: ts.SearchSpace = Careful3(raster.raster, seed=1)
    elif base == "WorldSpace":

        class Careful(tessaroid.WorldSpace):
            def valid_transition(self, start: np.ndarray, end: np.ndarray) -> bool:
                return False

        space = Careful(world.polygons(), (0, 100), (0, 100), seed=1)
    else:

        class Careful2(ts.PolygonSpace):
            def valid_transition(self, start: np.ndarray, end: np.ndarray) -> bool:
                return False

        space = Careful2(world.polygons(), (0, 100), (0, 100))
    with pytest.raises(TypeError, match=r"overrides valid_transition.*ignored"):
        tessaroid.build_roadmap(space, 20, 3)

    class Plain(tessaroid.WorldSpace):
        pass

    plain = Plain(world.polygons(), (0, 100), (0, 100), seed=1)
    assert tessaroid.build_roadmap(plain, 20, 3).n_states == 20


# ------------------------------------------------------------------------------- grids


def _map(tmp_path: Path, text: str) -> Path:
    path = tmp_path / "hostile.map"
    path.write_text(text, encoding="utf-8")
    return path


@pytest.mark.parametrize(
    ("header", "where"),
    [
        ("height \u00b3", "line 2, column 8"),
        ("height \u0663", "line 2, column 8"),
        ("height " + "9" * 5000, "line 2, column 8"),
        ("height -3", "line 2, column 8"),
        ("height 3.0", "line 2, column 8"),
        ("height   0", "line 2, column 10"),
    ],
)
def test_grid_headers_take_ascii_digits_only(tmp_path: Path, header: str, where: str) -> None:
    path = _map(tmp_path, f"type octile\n{header}\nwidth 3\nmap\n...\n...\n...\n")
    with pytest.raises(
        WorldError, match=r"line 2: height must be an integer.*digits 0-9"
    ) as caught:
        World.load(path)
    assert f"({where.split(', ')[1]})" in str(caught.value)
    assert len(str(caught.value)) < 300


@pytest.mark.parametrize("breaker", ["\f", "\u2028", "\u2029", "\v", "\x1c", "\x85"])
def test_only_line_feeds_end_grid_rows(tmp_path: Path, breaker: str) -> None:
    path = _map(tmp_path, f"type octile\nheight 2\nwidth 3\nmap\n.@.{breaker}...\n...\n")
    with pytest.raises(WorldError, match="line 5"):
        World.load(path)
    # The same grid with the breaker as the line break it is not: read only with "\n".
    fine = _map(tmp_path, "type octile\nheight 2\nwidth 3\nmap\r\n.@.\r\n...\r\n")
    assert len(World.load(fine).obstacles) == 1


def test_a_grid_of_too_many_rectangles_is_refused_early(tmp_path: Path) -> None:
    side = 1200  # a checkerboard of 720,000 blocked cells, one rectangle each
    row = ("@." * side)[:side]
    rows = [row if r % 2 == 0 else row[1:] + row[0] for r in range(side)]
    path = _map(tmp_path, f"type octile\nheight {side}\nwidth {side}\nmap\n" + "\n".join(rows))
    # The grid itself loads and stays a grid; turning it into polygons is what is refused.
    world = World.load(path)
    assert world.grid is not None and world.grid.shape == (side, side)
    with pytest.raises(WorldError, match="more than 250000 rectangles"):
        world.to_polygons()
    with pytest.raises(WorldError, match="more than 250000 rectangles"):
        _ = world.obstacles


# ------------------------------------------------------------------------------- rings


def _random_ring(rng: np.random.Generator) -> np.ndarray:
    n = int(rng.integers(4, 40))
    kind = rng.integers(3)
    if kind == 0:
        return rng.integers(0, 6, size=(n, 2)).astype(float)
    if kind == 1:
        angles = np.sort(rng.random(n)) * 2 * np.pi
        radii = rng.integers(1, 4, size=n)
        return np.round(np.column_stack([radii * np.cos(angles), radii * np.sin(angles)]) * 2) / 2
    return rng.random((n, 2))


def test_the_sweep_finds_a_fault_exactly_when_shapely_does() -> None:
    rng = np.random.default_rng(7)
    checked = 0
    for _ in range(1500):
        ring = rings_module._drop_repeats(_random_ring(rng))
        if len(ring) < 4:
            continue
        if len(np.unique(ring, axis=0)) != len(ring):
            continue  # a repeated vertex: shapely calls such rings invalid, not unsimple
        try:
            found = rings_module._edge_fault_sweep(ring)
        except rings_module._SweepLost:
            continue
        spike = rings_module._edge_fault_small(ring.tolist())
        simple = LinearRing(ring).is_simple
        if spike is not None and (spike[1] - spike[0]) % len(ring) == 1:
            continue  # doubling back is found before the sweep runs
        assert (found is None) == simple, ring.tolist()
        checked += 1
    assert checked > 500


def test_a_star_of_many_long_edges_is_checked_by_the_sweep(monkeypatch: pytest.MonkeyPatch) -> None:
    n = 4000
    angles = np.arange(n) * 2 * np.pi / n
    radii = np.where(np.arange(n) % 2 == 0, 100.0, 1.0)
    star = np.column_stack([radii * np.cos(angles), radii * np.sin(angles)])
    used = []
    original = rings_module._edge_fault_sweep

    def spy(ring: np.ndarray) -> tuple[int, int] | None:
        used.append(len(ring))
        return original(ring)

    monkeypatch.setattr(rings_module, "_edge_fault_sweep", spy)
    world = World(((-100, 100), (-100, 100)), [star])
    assert len(world.obstacles[0]) == n and used == [n]
    broken = star.copy()
    broken[1001] = [-50.0, 5.0]  # a spike tip pulled across its neighbours
    with pytest.raises(WorldError, match="self-intersecting"):
        World(((-100, 100), (-100, 100)), [broken])


def test_many_small_obstacles_are_checked_together_with_the_same_verdicts() -> None:
    rng = np.random.default_rng(3)
    corners = rng.random((3000, 1, 2)) * 990
    shapes = corners + np.array([[0, 0], [5, 0], [5, 5], [0, 5]], dtype=float)
    squares = [ring if i % 2 else ring[::-1] for i, ring in enumerate(shapes)]
    world = World(((0, 1000), (0, 1000)), squares)
    for ring, given in zip(world.obstacles, squares):
        assert rings_module._signed_area2(ring) > 0 and not ring.flags.writeable
        assert set(map(tuple, ring)) == set(map(tuple, given))
    bow_tie = [(0, 0), (5, 5), (5, 0), (0, 5)]
    for bad, message in [(bow_tie, "obstacle 1500 is self-intersecting")]:
        broken = list(squares)
        broken[1500] = np.array(bad, dtype=float) + 10
        broken[2500] = np.array([(0, 0), (1, 1), (2, 2)], dtype=float)
        with pytest.raises(WorldError, match=message):
            World(((0, 1000), (0, 1000)), broken)


# ------------------------------------------------------------------------------- reprs


def test_reprs_are_short_and_say_what_matters() -> None:
    world = tessaroid.load_world("maze")
    result = tessaroid.plan(world, nodes=300, seed=2**63 + 12345)
    text = repr(result)
    assert text.startswith("<Plan: found, length ") and "waypoints" in text
    assert f"{result.roadmap.n_states} nodes" in text and "seed 0x80000000…" in text
    assert len(text) < 120
    answers = tessaroid.nearest(result.roadmap, np.zeros((4, 2)), 3)
    assert repr(answers) == "<Nearest: 4 queries x 3 neighbours of 2-D states>"
    assert len(repr(world)) < 300 and repr(world).startswith("<World 'maze'")
    assert "CheckedSpace of _LineSpace" in repr(tessaroid.CheckedSpace(_LineSpace()))


def test_worlds_and_plans_draw_themselves_in_notebooks() -> None:
    pytest.importorskip("matplotlib")
    world = tessaroid.load_world("maze")
    result = tessaroid.plan(world, nodes=200, seed=1)
    for picture in (world._repr_png_(), result._repr_png_()):
        assert picture is not None and picture.startswith(b"\x89PNG\r\n\x1a\n")


def test_without_matplotlib_notebooks_show_the_text(monkeypatch: pytest.MonkeyPatch) -> None:
    import sys

    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.figure", None)
    assert tessaroid.load_world("maze")._repr_png_() is None


@pytest.mark.parametrize("turns", [3, 40])
def test_a_long_spiral_is_swept_and_a_crossing_anywhere_in_it_found(turns: int) -> None:
    # A thin spiral band. With many turns its edges overlap on both axes by the hundred and
    # the sweep decides; with few, the pairing of overlapping edges does.
    n = 20_000
    t = np.linspace(0.0, 2 * np.pi * turns, n // 2)
    radius = 10.0 + 4.0 * t
    outer = np.column_stack([radius * np.cos(t), radius * np.sin(t)])
    inner = np.column_stack([(radius - 2) * np.cos(t), (radius - 2) * np.sin(t)])[::-1]
    spiral = np.vstack([outer, inner])
    side = float(np.abs(spiral).max()) + 1
    bounds = ((-side, side), (-side, side))
    assert LinearRing(spiral).is_simple
    assert len(World(bounds, [spiral]).obstacles[0]) == n
    rng = np.random.default_rng(turns)
    for _ in range(3):
        broken = spiral.copy()
        at = int(rng.integers(1, n // 2 - 1))
        broken[at] = inner[n // 2 - 1 - at] * 0.5  # pulled across the inner side of the band
        assert not LinearRing(broken).is_simple
        with pytest.raises(WorldError, match=r"self-intersecting|doubles back"):
            World(bounds, [broken])
