"""Saved roadmaps, pickling and copying: identical round trips and clear refusals."""

from __future__ import annotations

import copy
import io
import pickle
import zipfile
from pathlib import Path
from typing import Any

import numpy as np
import pytest

import tessaroid
from tessaroid import KD_Tree, Polygon, Roadmap, RoadmapFileError, load_roadmap, save_roadmap


def assert_same_roadmap(a: Roadmap, b: Roadmap) -> None:
    """Same states, neighbour rows and costs in the same order, bit for bit, and same ties."""
    assert (a.state_size, a.n_states) == (b.state_size, b.n_states)
    if a.n_states == 0:
        return
    assert a.states.tobytes() == b.states.tobytes()
    for x, y in zip(a.nodes, b.nodes):
        assert x.state.tobytes() == y.state.tobytes()
        assert x.neighbors.shape == y.neighbors.shape
        assert x.neighbors.tobytes() == y.neighbors.tobytes()
        assert x.costs.tobytes() == y.costs.tobytes()
    # Queries on a grid of equidistant points exercise the kd-tree's tie order.
    rng = np.random.default_rng(0)
    for query in rng.integers(-2, 12, size=(50, a.state_size)).astype(float):
        assert a.k_states_nearest(query, 7).tobytes() == b.k_states_nearest(query, 7).tobytes()


@pytest.fixture(scope="module")
def built() -> Roadmap:
    return tessaroid.plan(tessaroid.load_world("maze"), nodes=1500, seed=11).roadmap


def corner_case_roadmap() -> Roadmap:
    """Rows given with zeros of the other sign, more costs than rows, repeated neighbours,
    a node without rows but with columns, and ties on an integer grid."""
    roadmap = Roadmap(-1)
    roadmap.add_node(np.array([0.0, 0.0]), np.zeros((0, 5)), np.array([9.0, 8.0]))
    roadmap.add_node(np.array([1.0, 0.0]), np.array([[-0.0, -0.0]]), np.array([1.5, 7.0, 6.0]))
    roadmap.add_node(np.array([0.0, 1.0]), np.array([[0.0, 0.0], [0.0, 0.0]]), np.array([2, 3]))
    for x in range(3, 8):
        for y in range(3, 8):
            roadmap.add_node(np.array([x, y], float), np.array([[1.0, 0.0]]), np.array([x * y]))
    return roadmap


@pytest.mark.parametrize(
    "make",
    [corner_case_roadmap, lambda: Roadmap(3), lambda: Roadmap(-1)],
    ids=["corner-cases", "empty-sized", "empty-unsized"],
)
def test_round_trips_are_identical(make, tmp_path: Path) -> None:  # type: ignore[no-untyped-def]
    roadmap = make()
    path = tmp_path / "roadmap.npz"
    save_roadmap(path, roadmap)
    for again in (load_roadmap(path), pickle.loads(pickle.dumps(roadmap)), copy.deepcopy(roadmap)):
        assert_same_roadmap(roadmap, again)


def test_built_roadmap_round_trips_and_answers_queries_alike(built: Roadmap, tmp_path) -> None:  # type: ignore[no-untyped-def]
    path = tmp_path / "maze.npz"
    save_roadmap(path, built)
    again = load_roadmap(path)
    assert_same_roadmap(built, again)
    start, goal = built.states[0], built.states[-1]
    assert tessaroid.dijkstra(built, start, goal).tobytes() == (
        tessaroid.dijkstra(again, start, goal).tobytes()
    )


def test_a_copy_is_independent(built: Roadmap) -> None:
    twin = copy.deepcopy(built)
    twin.add_node(np.array([50.5, 50.25]), np.zeros((0, 2)), np.zeros(0))
    assert twin.n_states == built.n_states + 1


@pytest.mark.parametrize(
    "points",
    [[[0, 0], [1, 0], [1, 1]], [[0, 0], [0, 1], [1, 1], [1, 0]]],
    ids=["solid", "hollow"],
)
def test_polygon_pickles_and_copies(points: list[list[int]]) -> None:
    polygon = Polygon(np.array(points, float))
    for again in (pickle.loads(pickle.dumps(polygon)), copy.deepcopy(polygon), copy.copy(polygon)):
        assert isinstance(again, Polygon)
        np.testing.assert_array_equal(again.points, polygon.points)
        assert again.orientation == polygon.orientation


def test_kd_tree_pickles_with_its_shape() -> None:
    rng = np.random.default_rng(3)
    tree = KD_Tree(rng.integers(0, 5, size=(200, 2)).astype(float))
    for state in rng.integers(0, 5, size=(50, 2)).astype(float):
        tree.append_state(state)
    for again in (pickle.loads(pickle.dumps(tree)), copy.deepcopy(tree)):
        assert again.count_states() == tree.count_states()
        for depth in range(30):
            assert again.at_depth(depth).tobytes() == tree.at_depth(depth).tobytes()
        for query in rng.integers(-1, 6, size=(30, 2)).astype(float):
            assert (
                again.k_nearest_neighbors(query, 9).tobytes()
                == tree.k_nearest_neighbors(query, 9).tobytes()
            )


def saved_bytes(roadmap: Roadmap) -> bytes:
    buffer = io.BytesIO()
    save_roadmap(buffer, roadmap)
    return buffer.getvalue()


def rewrite(original: bytes, replace: dict[str, np.ndarray | bytes]) -> bytes:
    """The archive with some entries replaced (arrays or raw member bytes) or, for None, dropped."""
    source = zipfile.ZipFile(io.BytesIO(original))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            key = info.filename.removesuffix(".npy")
            if key not in replace:
                target.writestr(info.filename, source.read(info))
            elif isinstance(replace[key], bytes):
                target.writestr(info.filename, replace[key])
            elif replace[key] is not None:
                member = io.BytesIO()
                np.save(member, replace[key])
                target.writestr(info.filename, member.getvalue())
    return out.getvalue()


def forged_header(shape: tuple[int, ...]) -> bytes:
    header = io.BytesIO()
    np.lib.format.write_array_header_1_0(
        header, {"descr": "<f8", "fortran_order": False, "shape": shape}
    )
    return np.lib.format.magic(1, 0) + header.getvalue()[8:] + b"\0" * 64


def test_corrupted_files_get_clear_errors(built: Roadmap, tmp_path: Path) -> None:
    good = saved_bytes(corner_case_roadmap())
    parts = tessaroid._planning.roadmap_parts(corner_case_roadmap())
    bad_offsets = parts["row_offsets"].copy()
    bad_offsets[-1] += 5
    cases = {
        "truncated": (good[: len(good) // 2], "not a roadmap file|truncated|corrupted"),
        "empty": (b"", "not a roadmap file"),
        "foreign zip": (rewrite(good, {"format": np.array("something-else")}), "not a roadmap"),
        "text": (b"hello, world\n" * 10, "not a roadmap file"),
        "newer version": (rewrite(good, {"version": np.array(3)}), "version 3"),
        "missing entry": (rewrite(good, {"costs": None}), "missing: costs"),  # type: ignore[dict-item]
        "wrong dtype": (rewrite(good, {"states": np.array(["a", "b"])}), "states"),
        "offsets past the end": (rewrite(good, {"row_offsets": bad_offsets}), "offset"),
        "10^12 states declared": (
            rewrite(good, {"states": forged_header((10**6, 10**6))}),
            "truncated",
        ),
        "missing neighbour": (
            rewrite(good, {"neighbor_rows": parts["neighbor_rows"] + 0.5}),
            "neighbo",
        ),
        "nan state": (rewrite(good, {"states": np.full_like(parts["states"], np.nan)}), "finite"),
    }
    for name, (data, message) in cases.items():
        path = tmp_path / f"{name}.npz"
        path.write_bytes(data)
        with pytest.raises(RoadmapFileError, match=message):
            load_roadmap(path)


def test_bit_flips_never_crash_or_half_load(tmp_path: Path) -> None:
    good = saved_bytes(corner_case_roadmap())
    rng = np.random.default_rng(5)
    path = tmp_path / "flipped.npz"
    for _ in range(300):
        data = bytearray(good)
        for position in rng.integers(0, len(data), size=3):
            data[position] ^= 1 << int(rng.integers(0, 8))
        path.write_bytes(bytes(data))
        try:
            again = load_roadmap(path)
        except RoadmapFileError:
            continue
        # A flip the archive's checksums do not catch must still give a consistent roadmap.
        assert again.n_states == len(again.nodes)


def test_missing_file_is_an_os_error(tmp_path: Path) -> None:
    with pytest.raises(OSError):
        load_roadmap(tmp_path / "nothing-here.npz")


def _parts_with(change: str) -> dict[str, Any]:
    roadmap = Roadmap(2)
    roadmap.add_node([0.0, 0.0], np.zeros((0, 2)), np.zeros(0))
    roadmap.add_node([1.0, 0.0], [[0.0, 0.0]], [1.0])
    roadmap.add_node([0.0, 1.0], [[0.0, 0.0], [1.0, 0.0]], [2.0, 3.0])
    parts = tessaroid._planning.roadmap_parts(roadmap)
    if change == "duplicate-state":
        parts["states"][2] = parts["states"][1]
    elif change == "nan-state":
        parts["states"][1, 0] = np.nan
    elif change == "unknown-row":
        parts["neighbor_rows"][0] = [5.0, 5.0]
    elif change == "nan-row":
        parts["neighbor_rows"][0, 1] = np.nan
    elif change == "offsets-decrease":
        parts["row_offsets"][1:3] = parts["row_offsets"][2:0:-1]
    elif change == "offsets-overrun":
        parts["row_offsets"][-1] += 1
    elif change == "offsets-count":
        parts["row_offsets"] = parts["row_offsets"][:-1]
    elif change == "offsets-negative":
        parts["cost_offsets"][0] = -1
    elif change == "few-costs":
        parts["cost_offsets"] = np.array([0, 1, 2, 6])
    elif change == "state-size":
        parts["state_size"] = 3
    elif change == "state-size-huge":
        parts["state_size"] = 2**40
    elif change == "unsized-with-states":
        parts["state_size"] = -1
    elif change == "row-columns":
        parts["neighbor_rows"] = np.zeros((parts["neighbor_rows"].shape[0], 3))
    elif change == "width":
        parts["empty_widths"][1] = 5
    elif change == "negative-width":
        parts["empty_widths"][0] = -1
    elif change == "widths-count":
        parts["empty_widths"] = parts["empty_widths"][:2]
    return parts


@pytest.mark.parametrize(
    ("change", "message"),
    [
        ("duplicate-state", "stored twice"),
        ("nan-state", "finite"),
        ("unknown-row", "not a stored state"),
        ("nan-row", "not a stored state"),
        ("offsets-decrease", "must not decrease"),
        ("offsets-overrun", "row_offsets ends at"),
        ("offsets-count", "row_offsets has"),
        ("offsets-negative", "must start at 0"),
        ("few-costs", "fewer costs than rows"),
        ("state-size", "columns but the state size"),
        ("state-size-huge", "out of range"),
        ("unsized-with-states", "not fixed"),
        ("row-columns", "neighbor_rows have 3 columns"),
        ("width", "empty_widths entry 1"),
        ("negative-width", "empty_widths entry 0"),
        ("widths-count", "empty_widths has 2"),
    ],
)
def test_inconsistent_roadmap_parts_are_refused_by_name(change: str, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        tessaroid._planning.roadmap_from_parts(**_parts_with(change))


def test_unchanged_parts_rebuild_the_roadmap() -> None:
    rebuilt = tessaroid._planning.roadmap_from_parts(**_parts_with("nothing"))
    assert rebuilt.node_at([0.0, 0.0]).neighbors.tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert rebuilt.node_at([1.0, 0.0]).costs.tolist() == [1.0, 3.0]


def test_saving_with_the_arguments_swapped_says_so_and_writes_nothing(
    built: Roadmap, tmp_path: Path
) -> None:
    target = tmp_path / "swapped.npz"
    with pytest.raises(TypeError, match="the path comes first"):
        tessaroid.save_roadmap(built, target)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="roadmap must be a Roadmap, not str"):
        tessaroid.save_roadmap(target, "roadmap.npz")  # type: ignore[arg-type]
    assert list(tmp_path.iterdir()) == []
