"""What the command writes: pictures in the format their suffix names, a quiet end when stdout
is closed early, nothing raw sent to a terminal, and one-line refusals of hostile counts."""

from __future__ import annotations

import io
import json
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from tessaroid.cli import EXIT_BAD_INPUT, EXIT_STDOUT_CLOSED, main
from tessaroid.roadmap_io import save_roadmap

pytest.importorskip("matplotlib")
os.environ.setdefault("MPLBACKEND", "Agg")

MAGIC = {
    "png": b"\x89PNG\r\n\x1a\n",
    "svg": b"<?xml",
    "pdf": b"%PDF-",
    "jpg": b"\xff\xd8\xff",
    "jpeg": b"\xff\xd8\xff",
    "PNG": b"\x89PNG\r\n\x1a\n",
}


def _env() -> dict[str, str]:
    # A development install may rebuild on import and say so on stdout; that is not the command.
    env = dict(os.environ, MPLBACKEND="Agg", SKBUILD_EDITABLE_VERBOSE="0")
    env.pop("DISPLAY", None)
    return env


@pytest.mark.parametrize("suffix", sorted(MAGIC))
def test_out_writes_the_format_its_suffix_names(
    suffix: str, tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    if suffix.lower() in ("jpg", "jpeg"):
        pytest.importorskip("PIL")
    picture = tmp_path / f"plan.{suffix}"
    status = main(["plan", "maze", "--nodes", "200", "--seed", "1", "--out", str(picture)])
    capsys.readouterr()
    assert status == 0
    head = picture.read_bytes()[:16]
    assert head.startswith(MAGIC[suffix]), head


# .gif and .mp4 are animations now (see test_cli_robots.py); .bmp is written by nothing.
@pytest.mark.parametrize("name", ["plan.bmp", "plan", "plan.png.txt"])
def test_out_refuses_a_suffix_it_cannot_write(
    name: str, tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    picture = tmp_path / name
    status = main(["plan", "maze", "--nodes", "50", "--seed", "1", "--out", str(picture)])
    err = capsys.readouterr().err
    assert status == EXIT_BAD_INPUT and err.count("\n") == 1 and ".png" in err
    assert not picture.exists()


@pytest.mark.not_under_sanitizer("runs the command in a child interpreter")
@pytest.mark.parametrize(
    "argv", [["plan", "maze", "--nodes", "300", "--seed", "1"], ["worlds"], ["plan", "--json"]]
)
def test_a_closed_stdout_ends_the_command_quietly(argv: list[str]) -> None:
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader is gone before anything is written
    try:
        child = subprocess.run(
            [sys.executable, "-m", "tessaroid", *argv],
            stdout=write_end,
            stderr=subprocess.PIPE,
            env=_env(),
            timeout=300,
            check=False,
        )
    finally:
        os.close(write_end)
    assert child.stderr == b""
    assert child.returncode == EXIT_STDOUT_CLOSED


@pytest.mark.parametrize(
    "name", ["evil\u001b[2J\u001b]0;pwned\u0007", "lone \ud800 surrogate", "bell\u0007\u009b31m"]
)
def test_world_names_reach_the_terminal_escaped(
    name: str, tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    world = {
        "format": "tessaroid-world",
        "version": 1,
        "name": name,
        "bounds": {"x": [0, 10], "y": [0, 10]},
        "start": [1, 1],
        "goal": [9, 9],
    }
    path = tmp_path / "evil.json"
    path.write_text(json.dumps(world), encoding="utf-8")
    status = main(["plan", str(path), "--nodes", "50", "--seed", "1"])
    out = capsys.readouterr().out
    assert status == 0
    assert out.isprintable() or all(line.isprintable() for line in out.splitlines())
    assert "\u001b" not in out and "\u0007" not in out and "\ud800" not in out
    out.encode("utf-8")  # no lone surrogate left


@pytest.mark.parametrize(
    ("option", "value"),
    [
        ("--nodes", "2147483648"),
        ("--nodes", "2.5"),
        ("--nodes", "\u0663\u0663"),  # Arabic-Indic digits
        ("--nodes", "\u00b3"),
        ("--nodes", "true"),
        ("--nodes", "9" * 5000),
        ("--k", "0"),
        ("--k", "4294967296"),
        ("--seed", "18446744073709551616"),
        ("--seed", "-1"),
        ("--workers", "257"),
        ("--workers", "2147483647"),
        ("--time-limit", "inf"),
        ("--time-limit", "nan"),
        ("--time-limit", "-1"),
    ],
)
def test_hostile_counts_are_refused_in_one_line(
    option: str, value: str, capsys: pytest.CaptureFixture[str]
) -> None:
    status = main(["plan", "maze", option, value])
    err = capsys.readouterr().err
    assert status == EXIT_BAD_INPUT
    assert err.count("\n") == 1 and option in err and len(err) < 300


def test_an_encrypted_roadmap_entry_is_refused_in_one_line(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    from tessaroid import load_world, plan

    stream = io.BytesIO()
    save_roadmap(stream, plan(load_world("maze"), nodes=50, seed=1).roadmap)
    data = bytearray(stream.getvalue())
    # Flag one entry encrypted in the central directory, which is what readers consult.
    entry = data.index(b"PK\x01\x02")
    while not data[entry + 46 :].startswith(b"states.npy"):
        entry = data.index(b"PK\x01\x02", entry + 4)
    data[entry + 8] |= 0x1
    forged = tmp_path / "encrypted.npz"
    forged.write_bytes(bytes(data))
    assert zipfile.ZipFile(forged).getinfo("states.npy").flag_bits & 0x1
    status = main(["plan", "maze", "--roadmap", str(forged)])
    err = capsys.readouterr().err
    assert status == EXIT_BAD_INPUT and err.count("\n") == 1 and "encrypted" in err
