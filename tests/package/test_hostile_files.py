"""Hostile world files, grid maps and saved roadmaps: each gets a clear error, in bounded memory.

Truncated, bit-flipped, spliced and foreign files; JSON nested 100,000 deep or larger than any
world; coordinates of 1e308; grids declaring a billion rows; archives declaring 10^12 states,
edges to nodes that do not exist, or members that would unpack to terabytes. The readers must
refuse them with WorldError / RoadmapFileError (OSError for a path that cannot be opened), or
read a file that is still valid; never crash, hang, or allocate what the file merely declares.
"""

from __future__ import annotations

import io
import json
import os
import random
import struct
import subprocess
import sys
import textwrap
import zipfile
from pathlib import Path

import numpy as np
import pytest
from strategies import HANG_GUARD

import tessaroid
from tessaroid import Roadmap, RoadmapFileError, World, WorldError, load_roadmap, save_roadmap

WORLD_DIR = Path(tessaroid.__file__).parent / "worlds"
#: Address space allowed to a reader in the memory test: far below what the hostile files
#: declare, comfortably above what the interpreter, numpy and tessaroid need.
ADDRESS_SPACE = 1536 * 1024 * 1024
FUZZ_ROUNDS = 60


def mutations(data: bytes, seed: int, rounds: int = FUZZ_ROUNDS) -> list[bytes]:
    """Seeded damage to ``data``: flipped bits and bytes, truncations, splices, duplications."""
    rng = random.Random(seed)
    result = []
    for _ in range(rounds):
        damaged = bytearray(data)
        kind = rng.choice(["flip", "byte", "truncate", "splice", "duplicate"])
        at = rng.randrange(len(damaged))
        if kind == "flip":
            for _ in range(rng.randint(1, 4)):
                damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
        elif kind == "byte":
            damaged[at] = rng.choice([0, 0xFF, ord("["), ord("9"), ord("-"), ord("e")])
        elif kind == "truncate":
            del damaged[at:]
        elif kind == "splice":
            other = rng.randrange(len(data))
            damaged[at:at] = data[other : other + rng.randint(1, 64)]
        else:
            end = min(len(damaged), at + rng.randint(1, 200))
            damaged[end:end] = damaged[at:end] * rng.randint(1, 5)
        result.append(bytes(damaged))
    return result


def in_limited_process(code: str, tmp_path: Path) -> subprocess.CompletedProcess[str]:
    """Run ``code`` in a fresh interpreter whose address space is capped at ADDRESS_SPACE.

    A sanitizer runtime reserves terabytes of address space, so under one the cap is left off
    (the reader must still refuse cleanly).
    """
    sanitized = (
        os.environ.get("TESSAROID_SANITIZED") == "1"
        or "ASAN_OPTIONS" in os.environ
        or "san" in os.environ.get("LD_PRELOAD", "")
    )
    prelude = textwrap.dedent(
        f"""
        import resource
        if not {sanitized}:
            resource.setrlimit(resource.RLIMIT_AS, ({ADDRESS_SPACE}, {ADDRESS_SPACE}))
        """
    )
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    return subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(code)],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=HANG_GUARD,
    )


def assert_world_refused(path: Path, *, allow_valid: bool = False) -> None:
    try:
        world = World.load(path)
    except (WorldError, OSError) as error:
        assert str(error)
        return
    assert allow_valid, f"{path.name} was read"
    # A mutation that is still a valid file must give a usable world.
    assert world.bounds and all(np.isfinite(np.asarray(world.bounds)).ravel())
    for polygon in world.polygons():
        assert polygon.n_points >= 3


# ------------------------------------------------------------------------------- worlds


@pytest.mark.parametrize("name", sorted(p.name for p in WORLD_DIR.iterdir()))
def test_damaged_world_files_are_refused_or_read_whole(tmp_path, name) -> None:
    data = (WORLD_DIR / name).read_bytes()
    target = tmp_path / name
    for damaged in mutations(data, sum(name.encode())):
        target.write_bytes(damaged)
        assert_world_refused(target, allow_valid=True)


def world_json(**changes: object) -> str:
    document = tessaroid.load_world("maze").to_dict()
    document.update(changes)
    return json.dumps(document)


@pytest.mark.parametrize(
    ("what", "content"),
    [
        ("empty", b""),
        ("a byte order mark alone", b"\xef\xbb\xbf"),
        ("NUL bytes", b"\0" * 64),
        ("a PNG image", b"\x89PNG\r\n\x1a\n" + bytes(range(256))),
        ("a zip archive", b"PK\x03\x04" + b"\0" * 60),
        ("not UTF-8", b'{"format": "\xff\xfe"}'),
        ("UTF-16 text", world_json().encode("utf-16")),
        ("100,000 nested lists", b"[" * 100_000 + b"]" * 100_000),
        ("100,000 nested objects", b'{"a":' * 100_000 + b"1" + b"}" * 100_000),
        ("nested bounds", world_json(bounds=[[[[[[0]]]]]]).encode()),
        ("a 1e308 coordinate", world_json(start=[1e308, 1]).encode()),
        ("a -1e308 bound", world_json(bounds={"x": [-1e308, 10], "y": [0, 10]}).encode()),
        ("an overflowing number", world_json().replace("10", "1e400", 1).encode()),
        ("NaN", world_json().replace("10", "NaN", 1).encode()),
        ("Infinity", world_json().replace("10", "-Infinity", 1).encode()),
        ("a 5000-digit integer", world_json().replace("10", "1" * 5000, 1).encode()),
        (
            "5e-324 sized obstacle",
            world_json(obstacles=[[[0, 0], [5e-324, 0], [0, 5e-324]]]).encode(),
        ),
        (
            "a million-number bound",
            world_json(bounds={"x": list(range(10**6)), "y": [0, 1]}).encode(),
        ),
        ("a duplicate key", b'{"format": 1, "format": 2}'),
        ("a bare number", b"1e308"),
        ("an octile header alone", b"type octile\n"),
        ("a grid of 10^9 rows", b"type octile\nheight 1000000000\nwidth 4\nmap\n....\n"),
        ("a grid of 10^9 columns", b"type octile\nheight 1\nwidth 1000000000\nmap\n.\n"),
        ("a grid of 10^20 rows", b"type octile\nheight 100000000000000000000\nwidth 1\nmap\n."),
        ("a negative grid side", b"type octile\nheight -5\nwidth 4\nmap\n....\n"),
        ("a grid with too few rows", b"type octile\nheight 3\nwidth 4\nmap\n....\n"),
        ("a grid with ragged rows", b"type octile\nheight 2\nwidth 4\nmap\n....\n..\n"),
        ("a grid with unknown cells", b"type octile\nheight 1\nwidth 4\nmap\n.?..\n"),
        ("a fully blocked grid", b"type octile\nheight 2\nwidth 2\nmap\n@@\n@@\n"),
    ],
)
def test_hostile_world_files_are_refused(tmp_path, what, content) -> None:
    for suffix in (".json", ".map"):
        path = tmp_path / f"world{suffix}"
        path.write_bytes(content)
        assert_world_refused(path)


def test_unreadable_and_oversized_world_paths_are_refused(tmp_path) -> None:
    assert_world_refused(tmp_path / "missing.json")
    assert_world_refused(tmp_path)  # a directory
    huge = tmp_path / "huge.json"
    with open(huge, "wb") as stream:  # sparse: a size on disk is not needed to be refused
        stream.truncate(10**12)
    with pytest.raises(WorldError, match="bytes"):
        World.load(huge)


@pytest.mark.parametrize(
    "content",
    [
        "type octile\nheight 1000000000\nwidth 1000000000\nmap\n" + "." * 1000 + "\n",
        "type octile\nheight 9999\nwidth 9999\nmap\n" + ("." * 9999 + "\n") * 3,
        '{"format": "tessaroid-world", "version": 1, "bounds": '
        + "[" * 200_000
        + "]" * 200_000
        + "}",
    ],
    ids=["grid of 10^18 cells", "grid declaring 10^8 cells with 3 rows", "nested 200,000 deep"],
)
def test_world_readers_refuse_before_allocating_what_a_file_declares(tmp_path, content) -> None:
    path = tmp_path / "hostile.map" if content.startswith("type") else tmp_path / "hostile.json"
    path.write_text(content)
    done = in_limited_process(
        f"""
        from tessaroid import World, WorldError
        try:
            World.load({str(path)!r})
        except WorldError as error:
            print("refused:", error)
        """,
        tmp_path,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("refused:"), done.stdout


# ----------------------------------------------------------------------------- roadmaps


@pytest.fixture(scope="module")
def saved(tmp_path_factory) -> tuple[Path, Roadmap]:
    roadmap = tessaroid.build_roadmap(
        tessaroid.world_space(tessaroid.load_world("maze"), seed=4), 120, 6
    )
    path = tmp_path_factory.mktemp("roadmaps") / "map.npz"
    save_roadmap(path, roadmap)
    return path, roadmap


def assert_roadmap_refused(path: Path, *, allow_valid: bool = False) -> None:
    try:
        roadmap = load_roadmap(path)
    except (RoadmapFileError, OSError) as error:
        assert str(error)
        return
    assert allow_valid, f"{path.name} was read"
    if roadmap.n_states:
        states = roadmap.states
        assert states.shape == (roadmap.n_states, roadmap.state_size)
        roadmap.k_states_nearest(states[0], 3)


def test_damaged_roadmap_files_are_refused_or_read_whole(tmp_path, saved) -> None:
    data = saved[0].read_bytes()
    target = tmp_path / "damaged.npz"
    for damaged in mutations(data, 17, rounds=3 * FUZZ_ROUNDS):
        target.write_bytes(damaged)
        assert_roadmap_refused(target, allow_valid=True)


def npz(members: dict[str, bytes]) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in members.items():
            archive.writestr(name, content)
    return buffer.getvalue()


def npy(array: np.ndarray) -> bytes:
    buffer = io.BytesIO()
    np.save(buffer, array, allow_pickle=False)
    return buffer.getvalue()


def forged_header(shape: tuple[int, ...], dtype: str = "<f8") -> bytes:
    """An .npy header declaring ``shape`` with a few bytes of data behind it."""
    header = f"{{'descr': '{dtype}', 'fortran_order': False, 'shape': {shape!r}, }}"
    header += " " * (-(len(header) + 11) % 64) + "\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode() + b"\0" * 64


def roadmap_members(saved_path: Path, **changes: bytes) -> dict[str, bytes]:
    with zipfile.ZipFile(saved_path) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    members.update({f"{k}.npy": v for k, v in changes.items()})
    return members


@pytest.mark.parametrize(
    ("what", "changes"),
    [
        ("10^12 states", {"states": forged_header((10**12, 2))}),
        ("10^12 edges", {"neighbor_rows": forged_header((10**12, 2))}),
        ("a negative shape", {"states": forged_header((-1, 2))}),
        ("2^63 offsets", {"row_offsets": forged_header((2**63 - 1,), "<i8")}),
        (
            "object arrays",
            {
                "states": b"\x93NUMPY\x01\x00"
                + struct.pack("<H", 118)
                + (
                    "{'descr': '|O', 'fortran_order': False, 'shape': (2, 2), }".ljust(117) + "\n"
                ).encode()
            },
        ),
        ("offsets past the rows", {"row_offsets": npy(np.arange(121, dtype=np.int64) * 1000)}),
        ("decreasing offsets", {"row_offsets": npy(np.arange(121, dtype=np.int64)[::-1].copy())}),
        ("offsets beyond 2^62", {"cost_offsets": npy(np.full(121, 2**62, dtype=np.int64))}),
        ("edges to missing nodes", {"neighbor_rows": npy(np.full((500, 2), 1e6))}),
        ("a row-less node 2^62 wide", {"empty_widths": npy(np.full(120, 2**62, dtype=np.int64))}),
        ("NaN states", {"states": npy(np.full((120, 2), np.nan))}),
        ("1e308 states", {"states": npy(np.full((120, 2), 1e308))}),
        ("states of 3 columns", {"states": npy(np.zeros((120, 3)))}),
        ("a state size of 2^40", {"state_size": npy(np.array(2**40))}),
        ("a negative state size", {"state_size": npy(np.array(-(2**63)))}),
        ("a string version", {"version": npy(np.array("1"))}),
        ("another format", {"format": npy(np.array("tessaroid-world"))}),
        ("a text member", {"states": b"not an array"}),
        ("an empty member", {"costs": b""}),
    ],
)
def test_forged_roadmap_archives_are_refused(tmp_path, saved, what, changes) -> None:
    path = tmp_path / "forged.npz"
    path.write_bytes(npz(roadmap_members(saved[0], **changes)))
    assert_roadmap_refused(path)


@pytest.mark.parametrize(
    "content",
    [b"", b"PK\x05\x06" + b"\0" * 18, b"\x89PNG\r\n\x1a\n" + b"\0" * 100, b"\x93NUMPY"],
    ids=["empty", "empty zip", "png", "npy magic"],
)
def test_foreign_files_are_not_roadmaps(tmp_path, content) -> None:
    path = tmp_path / "foreign.npz"
    path.write_bytes(content)
    assert_roadmap_refused(path)
    with pytest.raises(RoadmapFileError):
        load_roadmap(io.BytesIO(content))
    with pytest.raises(OSError):
        load_roadmap(tmp_path / "missing.npz")


def test_a_zip_bomb_is_refused_before_it_is_unpacked(tmp_path, saved) -> None:
    members = roadmap_members(saved[0])
    path = tmp_path / "bomb.npz"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in members.items():
            if name != "states.npy":
                archive.writestr(name, content)
        # A header declaring 4 GiB and 512 MiB of zeros behind it: a thousandfold compression.
        with archive.open("states.npy", "w", force_zip64=True) as member:
            member.write(forged_header((2**28, 2))[:-64])
            zeros = bytes(64 * 1024 * 1024)
            for _ in range(8):
                member.write(zeros)
    done = in_limited_process(
        f"""
        from tessaroid import RoadmapFileError, load_roadmap
        try:
            load_roadmap({str(path)!r})
        except RoadmapFileError as error:
            print("refused:", error)
        """,
        tmp_path,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("refused:"), done.stdout


def test_a_member_that_lies_about_its_size_is_refused(tmp_path, saved) -> None:
    # Patch the central directory's uncompressed size of one member to 2^40 bytes.
    data = bytearray(npz(roadmap_members(saved[0])))
    at = data.find(b"PK\x01\x02")
    assert at >= 0
    data[at + 24 : at + 28] = struct.pack("<I", 0xFFFFFFFE)
    path = tmp_path / "liar.npz"
    path.write_bytes(bytes(data))
    done = in_limited_process(
        f"""
        from tessaroid import RoadmapFileError, load_roadmap
        try:
            load_roadmap({str(path)!r})
        except RoadmapFileError as error:
            print("refused:", error)
        """,
        tmp_path,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("refused:"), done.stdout
