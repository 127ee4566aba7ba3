"""The ``tessaroid`` command: exit statuses, messages, JSON results checked with shapely,
pictures, progress, Ctrl-C, and the console script."""

from __future__ import annotations

import io
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

shapely = pytest.importorskip("shapely")
pytest.importorskip("matplotlib")
os.environ.setdefault("MPLBACKEND", "Agg")

from shapely.geometry import LinearRing, LineString, Point  # noqa: E402
from shapely.geometry import Polygon as ShapelyPolygon  # noqa: E402
from strategies import HANG_GUARD, MOST_WORK_BEFORE_A_STOP  # noqa: E402

from tessaroid.cli import main  # noqa: E402
from tessaroid.world import World, WorldError, bundled_worlds, load_world  # noqa: E402

# A world cut in two by a wall that runs past the bounds on both sides: no path can exist.
WALLED = {
    "format": "tessaroid-world",
    "version": 1,
    "name": "walled",
    "bounds": {"x": [0, 10], "y": [0, 10]},
    "obstacles": [[[4, -1], [6, -1], [6, 11], [4, 11]]],
    "start": [1, 5],
    "goal": [9, 5],
}

PLANNABLE = [name for name in bundled_worlds() if load_world(name).start is not None]


def _subprocess_env() -> dict[str, str]:
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONUNBUFFERED="1")
    env.pop("DISPLAY", None)
    return env


def _run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    status = main(list(argv))
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.fixture
def walled_file(tmp_path: Path) -> Path:
    path = tmp_path / "walled.json"
    path.write_text(json.dumps(WALLED))
    return path


def _assert_valid_path(path: np.ndarray, world: World) -> None:
    """Every segment stays in the bounds and inside the boundary and never touches an obstacle,
    judged by shapely rather than by the planner's own geometry."""
    (xmin, xmax), (ymin, ymax) = world.bounds
    box = ShapelyPolygon([(xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax)])
    obstacles = [ShapelyPolygon(ring) for ring in world.obstacles]
    inside = None if world.boundary is None else ShapelyPolygon(world.boundary)
    wall = None if world.boundary is None else LinearRing(world.boundary)
    for a, b in zip(path[:-1], path[1:]):
        segment = LineString([a, b]) if not np.array_equal(a, b) else Point(a)
        assert box.covers(segment), f"segment {a} -> {b} leaves the bounds"
        for index, obstacle in enumerate(obstacles):
            assert not segment.intersects(obstacle), f"segment {a} -> {b} meets obstacle {index}"
        if inside is not None and wall is not None:
            assert inside.contains(segment), f"segment {a} -> {b} leaves the boundary"
            assert not segment.intersects(wall), f"segment {a} -> {b} touches the boundary"


class TestPlanJson:
    @pytest.mark.parametrize("name", PLANNABLE)
    def test_path_is_valid_and_consistent(
        self, capsys: pytest.CaptureFixture[str], name: str
    ) -> None:
        # A point, also in worlds that name a robot of their own.
        status, out, err = _run(
            capsys, "plan", name, "--robot", "point", "--json", "--seed", "7", "--nodes", "1500"
        )
        assert status == 0, err
        report = json.loads(out)  # one object and nothing else
        world = load_world(name)
        path = np.array(report["path"], dtype=np.float64)
        assert report["found"] is True
        assert report["world"] == name
        assert report["seed"] == 7
        assert path.shape == (report["waypoints"], 2)
        np.testing.assert_array_equal(path[0], world.start)
        np.testing.assert_array_equal(path[-1], world.goal)
        _assert_valid_path(path, world)
        length = float(np.sum(np.linalg.norm(np.diff(path, axis=0), axis=1)))
        assert report["length"] == pytest.approx(length, rel=1e-12)
        assert report["cost"] == pytest.approx(length, rel=1e-12)
        # The roadmap holds the built nodes; the start and the goal joined the search only.
        assert report["nodes"] == 1500
        assert report["edges"] > 0
        for key in ("build_time", "query_time", "simplify_time"):
            assert report[key] >= 0

    def test_given_start_and_goal_on_a_grid(
        self, capsys: pytest.CaptureFixture[str], tmp_path: Path
    ) -> None:
        grid = tmp_path / "grid.map"
        grid.write_text("type octile\nheight 4\nwidth 6\nmap\n......\n.@@@@.\n.@@@@.\n......\n")
        status, out, err = _run(
            capsys, "plan", str(grid), "--start", "0.5", "2", "--goal", "5.5", "2", "--json",
            "--seed", "3", "--nodes", "300",
        )  # fmt: skip
        assert status == 0, err
        report = json.loads(out)
        path = np.array(report["path"])
        np.testing.assert_array_equal(path[0], [0.5, 2])
        np.testing.assert_array_equal(path[-1], [5.5, 2])
        _assert_valid_path(path, World.load(grid))

    def test_seed_repeats_the_run(self, capsys: pytest.CaptureFixture[str]) -> None:
        first = json.loads(_run(capsys, "plan", "maze", "--json", "--nodes", "800")[1])
        again = json.loads(
            _run(capsys, "plan", "maze", "--json", "--nodes", "800", "--seed", str(first["seed"]))[
                1
            ]
        )
        assert again["path"] == first["path"]
        assert again["edges"] == first["edges"]

    def test_no_simplify_keeps_the_roadmap_path(self, capsys: pytest.CaptureFixture[str]) -> None:
        args = ("plan", "bugtrap", "--json", "--nodes", "1000", "--seed", "11")
        raw = json.loads(_run(capsys, *args, "--no-simplify")[1])
        short = json.loads(_run(capsys, *args)[1])
        assert raw["found"] and short["found"]
        assert short["length"] <= raw["length"]
        _assert_valid_path(np.array(raw["path"]), load_world("bugtrap"))

    def test_no_path_exits_1_with_nulls(
        self, capsys: pytest.CaptureFixture[str], walled_file: Path
    ) -> None:
        status, out, _ = _run(capsys, "plan", str(walled_file), "--json", "--nodes", "400")
        assert status == 1
        report = json.loads(out)
        assert report["found"] is False
        assert report["path"] == []
        assert report["waypoints"] == 0
        assert report["cost"] is None and report["length"] is None


class TestPlanText:
    def test_default_world_summary(self, capsys: pytest.CaptureFixture[str]) -> None:
        status, out, err = _run(capsys, "plan", "--seed", "5", "--nodes", "700")
        assert status == 0, err
        assert err == ""
        assert "bugtrap" in out
        assert "700 nodes" in out  # the endpoints join the search only
        assert "found" in out
        assert "--seed 5" in out

    def test_no_path_summary(self, capsys: pytest.CaptureFixture[str], walled_file: Path) -> None:
        status, out, _ = _run(capsys, "plan", str(walled_file), "--nodes", "300", "--seed", "1")
        assert status == 1
        assert "none found" in out

    def test_worlds_lists_every_bundled_world(self, capsys: pytest.CaptureFixture[str]) -> None:
        status, out, _ = _run(capsys, "worlds")
        assert status == 0
        lines = out.strip().splitlines()
        assert [line.split()[0] for line in lines] == bundled_worlds()
        for line in lines:
            world = load_world(line.split()[0])
            count = len(world.obstacles)
            assert f"{count} obstacle" in line

    def test_worlds_lists_the_rest_when_one_cannot_be_read(
        self, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
    ) -> None:
        import tessaroid.cli

        names = bundled_worlds()
        unreadable = names[-1]

        def load(name: str) -> World:
            if name == unreadable:
                raise WorldError("reading map YAML files needs PyYAML")
            return load_world(name)

        monkeypatch.setattr(tessaroid.cli, "load_world", load)
        status, out, _ = _run(capsys, "worlds")
        assert status == 0
        lines = out.strip().splitlines()
        assert [line.split()[0] for line in lines] == names
        assert "cannot be read here: reading map YAML files needs PyYAML" in lines[-1]
        assert all("obstacle" in line for line in lines[:-1])


class TestBadInput:
    @pytest.mark.parametrize(
        ("argv", "said"),
        [
            (["plan", "no-such-world.json"], "no-such-world.json: no such file"),
            (["plan", "nowhere"], "bundled"),
            (["plan", "bugtrap", "--start", "40", "27"], "start"),  # in the trap's wall
            (["plan", "bugtrap", "--goal", "500", "50"], "goal"),  # outside the bounds
            (["plan", "bugtrap", "--start", "one", "2"], "--start"),
            (["plan", "bugtrap", "--start", "nan", "2"], "--start"),
            (["plan", "bugtrap", "--start", "1"], "--start"),
            (["plan", "bugtrap", "--nodes", "0"], "--nodes"),
            (["plan", "bugtrap", "--nodes", "many"], "--nodes"),
            (["plan", "bugtrap", "--k", "-3"], "--k"),
            (["plan", "bugtrap", "--seed", "-1"], "--seed"),
            (["plan", "bugtrap", "--seed", str(2**64)], "--seed"),
            (["plan", "--frobnicate"], "--frobnicate"),
            (["fly"], "fly"),
            ([], "COMMAND"),
            (["plan", "rooms"], "--start X Y and --goal X Y"),
            (["plan", "rooms", "--start", "1.5", "1.5"], "--goal X Y"),
            (["plan", "--out", "/no/such/folder/x.png"], "/no/such/folder"),
        ],
    )
    def test_one_line_message_and_status_2(
        self, capsys: pytest.CaptureFixture[str], argv: list[str], said: str
    ) -> None:
        status, out, err = _run(capsys, *argv)
        assert status == 2
        assert out == ""
        assert err.startswith("tessaroid: error: ")
        assert err.endswith("\n") and err.count("\n") == 1, err
        assert said in err

    @pytest.mark.parametrize(
        ("content", "said"),
        [
            ("{not json", "walled"),
            ('{"format": "tessaroid-world", "version": 1}', "bounds"),
            (json.dumps({**WALLED, "obstacles": [[[0, 0], [1, 1]]]}), "obstacle 0"),
            (json.dumps({**WALLED, "start": [5, 5]}), "start"),  # inside the wall
        ],
    )
    def test_malformed_world_file(
        self, capsys: pytest.CaptureFixture[str], tmp_path: Path, content: str, said: str
    ) -> None:
        path = tmp_path / "walled.json"
        path.write_text(content)
        status, out, err = _run(capsys, "plan", str(path))
        assert status == 2
        assert out == ""
        assert err.startswith("tessaroid: error: ") and err.count("\n") == 1, err
        assert said in err

    def test_help_exits_0(self, capsys: pytest.CaptureFixture[str]) -> None:
        status, out, _ = _run(capsys, "plan", "--help")
        assert status == 0
        assert "--save-roadmap" in out


class TestRoadmapFiles:
    def test_saved_roadmap_is_reused(
        self, capsys: pytest.CaptureFixture[str], tmp_path: Path
    ) -> None:
        saved = tmp_path / "bugtrap.roadmap"  # no .npz: the name given is the name written
        status, out, err = _run(
            capsys, "plan", "bugtrap", "--nodes", "800", "--seed", "3", "--json",
            "--save-roadmap", str(saved),
        )  # fmt: skip
        assert status == 0, err
        first = json.loads(out)
        assert saved.is_file() and first["saved_roadmap"] == str(saved)
        status, out, err = _run(capsys, "plan", "bugtrap", "--roadmap", str(saved), "--json")
        assert status == 0, err
        again = json.loads(out)
        # The saved roadmap holds the start and goal already: nothing is built or added.
        assert again["nodes"] == first["nodes"] and again["edges"] == first["edges"]
        assert again["seed"] is None and again["build_time"] == 0
        _assert_valid_path(np.array(again["path"]), load_world("bugtrap"))

    def test_text_summary_names_the_roadmap_file(
        self, capsys: pytest.CaptureFixture[str], tmp_path: Path
    ) -> None:
        saved = tmp_path / "r.npz"
        assert _run(capsys, "plan", "--nodes", "300", "--save-roadmap", str(saved))[0] == 0
        status, out, _ = _run(capsys, "plan", "--roadmap", str(saved))
        assert status == 0
        assert f"read from {saved}" in out

    @pytest.mark.parametrize(
        ("content", "said"),
        [(None, "No such file"), (b"not a zip archive", "not a roadmap file")],
    )
    def test_unreadable_roadmap(
        self,
        capsys: pytest.CaptureFixture[str],
        tmp_path: Path,
        content: bytes | None,
        said: str,
    ) -> None:
        path = tmp_path / "r.npz"
        if content is not None:
            path.write_bytes(content)
        status, out, err = _run(capsys, "plan", "--roadmap", str(path))
        assert status == 2
        assert out == ""
        assert err.startswith("tessaroid: error: ") and err.count("\n") == 1, err
        assert said in err and str(path) in err


def _png_size(path: Path) -> tuple[int, int]:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13
    width, height = struct.unpack(">II", data[16:24])
    return width, height


class TestPicture:
    @pytest.mark.parametrize("world", ["bugtrap", "maze"])
    def test_out_writes_a_png(
        self, capsys: pytest.CaptureFixture[str], tmp_path: Path, world: str
    ) -> None:
        picture = tmp_path / "plan.png"
        status, out, err = _run(
            capsys, "plan", world, "--nodes", "500", "--seed", "2", "--out", str(picture)
        )
        assert status == 0, err
        width, height = _png_size(picture)
        assert 300 <= width <= 3000 and 300 <= height <= 3000
        assert str(picture) in out

    def test_out_without_path_still_draws(
        self, capsys: pytest.CaptureFixture[str], tmp_path: Path, walled_file: Path
    ) -> None:
        picture = tmp_path / "none.png"
        status, out, _ = _run(
            capsys, "plan", str(walled_file), "--nodes", "200", "--json", "--out", str(picture)
        )
        assert status == 1
        assert json.loads(out)["picture"] == str(picture)
        width, height = _png_size(picture)
        assert 300 <= width <= 3000 and 300 <= height <= 3000

    def test_out_without_matplotlib(
        self, capsys: pytest.CaptureFixture[str], tmp_path: Path, monkeypatch: pytest.MonkeyPatch
    ) -> None:
        monkeypatch.setitem(sys.modules, "matplotlib", None)  # import now raises ImportError
        picture = tmp_path / "x.png"
        status, _, err = _run(capsys, "plan", "--out", str(picture))
        assert status == 2
        assert "tessaroid[plot]" in err and err.count("\n") == 1
        assert not picture.exists()


class _Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


class TestProgress:
    def test_bar_on_a_terminal_is_drawn_and_cleared(
        self, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
    ) -> None:
        terminal = _Terminal()
        monkeypatch.setattr(sys, "stderr", terminal)
        status = main(["plan", "open-field", "--nodes", "20000", "--seed", "1", "--json"])
        out = capsys.readouterr().out
        shown = terminal.getvalue()
        assert status == 0
        json.loads(out)  # the bar never reaches stdout
        assert "building roadmap" in shown
        assert "20000/20000" in shown and "100.0%" in shown and "nodes/s" in shown
        assert shown.endswith("\r\x1b[2K")  # cleared at the end

    @pytest.mark.parametrize(("nodes", "tty"), [(20000, False), (1000, True)])
    def test_no_bar(
        self,
        capsys: pytest.CaptureFixture[str],
        monkeypatch: pytest.MonkeyPatch,
        nodes: int,
        tty: bool,
    ) -> None:
        stream = _Terminal() if tty else io.StringIO()
        monkeypatch.setattr(sys, "stderr", stream)
        status = main(["plan", "open-field", "--nodes", str(nodes), "--seed", "1"])
        capsys.readouterr()
        assert status == 0
        assert stream.getvalue() == ""


class TestProcess:
    def test_console_script(self) -> None:
        script = shutil.which("tessaroid", path=os.path.dirname(sys.executable))
        if script is None:
            pytest.skip("the console script is not installed next to this interpreter")
        done = subprocess.run(
            [script, "plan", "bugtrap", "--json", "--nodes", "500", "--seed", "9"],
            capture_output=True,
            text=True,
            env=_subprocess_env(),
            timeout=HANG_GUARD,
        )
        assert done.returncode == 0, done.stderr
        report = json.loads(done.stdout)
        assert report["found"] and report["seed"] == 9

    @pytest.mark.parametrize(
        ("argv", "status"),
        [
            (["worlds"], 0),
            (["plan", "--k"], 2),
        ],
    )
    def test_python_m(self, argv: list[str], status: int) -> None:
        done = subprocess.run(
            [sys.executable, "-m", "tessaroid", *argv],
            capture_output=True,
            text=True,
            env=_subprocess_env(),
            timeout=HANG_GUARD,
        )
        assert done.returncode == status
        assert "Traceback" not in done.stderr
        if status == 0:
            assert "bugtrap" in done.stdout
        else:
            assert done.stderr.startswith("tessaroid: error: ")

    @pytest.mark.skipif(os.name != "posix", reason="needs a pseudo-terminal and SIGINT")
    def test_ctrl_c_stops_the_build(self) -> None:
        import pty
        import select

        # stderr is a terminal, so the progress bar shows when the build is under way: the
        # signal is sent then, not while the interpreter is still starting.
        controller, terminal = pty.openpty()
        process = subprocess.Popen(
            [sys.executable, "-m", "tessaroid", "plan", "--nodes", "2000000", "--seed", "1"],
            stdout=subprocess.PIPE,
            stderr=terminal,
            env=_subprocess_env(),
        )
        os.close(terminal)
        shown = b""

        def read(wait: float) -> bool:
            nonlocal shown
            ready, _, _ = select.select([controller], [], [], wait)
            if not ready:
                return False
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the child closed the terminal
                return False
            shown += chunk
            return bool(chunk)

        try:
            # Only a guard against a child that never shows the bar.
            deadline = time.monotonic() + HANG_GUARD
            while b"building roadmap" not in shown and time.monotonic() < deadline:
                if not read(1.0) and process.poll() is not None:
                    break
            assert b"building roadmap" in shown, shown
            time.sleep(0.5)
            assert process.poll() is None, "finished before it could be interrupted"
            process.send_signal(signal.SIGINT)
            process.wait(timeout=HANG_GUARD)  # only guards a hang
            while read(0.2):
                pass
            out = process.stdout.read() if process.stdout else b""
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
            os.close(controller)
        assert process.returncode == 130, shown
        assert b"Traceback" not in shown
        assert shown.rstrip().endswith(b"tessaroid: interrupted"), shown[-200:]
        assert out == b""
        # The build stopped early: the bar, drawn again when the last node is built, never
        # got near the nodes asked for.
        built = [int(done) for done in re.findall(rb"(\d+)/2000000 nodes", shown)]
        assert built, shown[-200:]
        assert max(built) <= MOST_WORK_BEFORE_A_STOP * 2_000_000, built[-5:]


def test_importing_never_imports_matplotlib() -> None:
    code = (
        "import sys, tessaroid, tessaroid.cli, tessaroid.plot;"
        "assert 'matplotlib' not in sys.modules, 'matplotlib was imported'"
    )
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=_subprocess_env()
    )
    assert done.returncode == 0, done.stderr
