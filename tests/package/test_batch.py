"""Batch runs: scenario and experiment files, local processes and a Dask cluster, workers that
die, resumed and interrupted runs, single rows run again alone."""

from __future__ import annotations

import json
import math
import os
import signal
from pathlib import Path
from typing import Any

import networkx as nx
import numpy as np
import pytest
from batch_helpers import MAPS, QUERIES, SQRT2, octile_astar, path_is_clear, write_scenario

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pytest.importorskip("yaml")

from tessaroid import World  # noqa: E402
from tessaroid.batch import (  # noqa: E402
    BatchInputError,
    load_problems,
    read_results,
    rerun,
    run_batch,
    runner,
)
from tessaroid.cli import main  # noqa: E402

#: Roadmaps small enough for a quick suite, large enough to find most paths in these maps.
PARAMETERS = {"nodes": 300, "k": 12}
#: Columns that hold measured times, the only ones allowed to differ between equal runs.
TIMINGS = ("time", "build_time")


def _scenario(folder: Path) -> list[Any]:
    return load_problems(write_scenario(folder), planners=[("prm", PARAMETERS)], seeds=[3, 4])


#: Depends on how many queries the worker's roadmap answered before (later searches on an
#: unchanged roadmap use its landmark bounds and expand fewer nodes), not on the answer.
HISTORY = ("nodes_expanded",)


def _rows(table: Any) -> list[dict[str, Any]]:
    """Rows sorted by run, times and search effort left out: the answers must agree."""
    rows = table.drop_columns([*TIMINGS, *HISTORY]).to_pylist()
    return sorted(rows, key=lambda row: row["run_id"])


def _networkx_length(rows: list[str], start: tuple[int, int], goal: tuple[int, int]) -> float:
    """A second oracle: Dijkstra over the 8-connected grid graph, corners not cut."""
    graph = nx.Graph()
    height, width = len(rows), len(rows[0])
    free = {(x, y) for y in range(height) for x in range(width) if rows[y][x] == "."}
    for x, y in free:
        for dx, dy in ((1, 0), (0, 1), (1, 1), (1, -1)):
            if (x + dx, y + dy) not in free:
                continue
            if dx and dy and not ((x + dx, y) in free and (x, y + dy) in free):
                continue
            graph.add_edge((x, y), (x + dx, y + dy), weight=SQRT2 if dx and dy else 1.0)
    try:
        return float(nx.dijkstra_path_length(graph, start, goal))
    except nx.NetworkXNoPath:
        return math.inf


#: Tests that start worker processes, each of which would load the sanitizer runtime again.
spawns_processes = pytest.mark.not_under_sanitizer(
    "starts worker processes, which would each load the sanitizer runtime"
)

# ------------------------------------------------------------------------------ scenarios


def test_scenario_reference_lengths_and_cell_centres(tmp_path: Path) -> None:
    problems = load_problems(write_scenario(tmp_path))
    assert len(problems) == len(QUERIES)
    for problem, (name, sx, sy, gx, gy) in zip(problems, QUERIES):
        rows = MAPS[name]
        height = len(rows)
        expected = _networkx_length(rows, (sx, sy), (gx, gy))
        assert problem.reference_length == pytest.approx(expected, rel=1e-8)
        assert problem.start == (sx + 0.5, height - sy - 0.5)
        assert problem.goal == (gx + 0.5, height - gy - 0.5)
        world = problem.world.load()
        # The world agrees with the map about which cells the points are in.
        assert world.is_free(problem.start) == (rows[sy][sx] == ".")
        assert world.is_free(problem.goal) == (rows[gy][gx] == ".")
    # Corner cutting would cross the diagonal wall in one step; the reference goes round.
    cut = next(p for p in problems if p.problem.endswith(f":{QUERIES.index(QUERIES[5]) + 2}"))
    assert cut.reference_length > 4 * SQRT2


@pytest.mark.parametrize("workers", [0, pytest.param(2, marks=spawns_processes)])
def test_rows_are_complete_valid_and_repeatable(tmp_path: Path, workers: int) -> None:
    problems = _scenario(tmp_path)
    out = tmp_path / "results.parquet"
    paths_out = tmp_path / "paths.parquet"
    result = run_batch(problems, out, workers=workers, chunk_size=3, save_paths=paths_out)
    assert result.ran == len(problems) and result.skipped == 0
    table = pq.read_table(out)
    rows = table.to_pylist()
    assert sorted(row["run_id"] for row in rows) == sorted(p.run_id for p in problems)
    assert not (tmp_path / "results.parquet.parts").exists()
    paths = {row["run_id"]: row for row in pq.read_table(paths_out).to_pylist()}
    assert set(paths) == {row["run_id"] for row in rows}
    found = 0
    for row in rows:
        assert row["error"] is None
        assert row["planner"] == "prm" and json.loads(row["parameters"]) == PARAMETERS
        path = np.column_stack([paths[row["run_id"]]["path_x"], paths[row["run_id"]]["path_y"]])
        name = row["world"]
        if row["found"]:
            found += 1
            assert path_is_clear(path, MAPS[name])
            np.testing.assert_array_equal(path[0], [row["start_x"], row["start_y"]])
            np.testing.assert_array_equal(path[-1], [row["goal_x"], row["goal_y"]])
            segments = np.diff(path, axis=0)
            assert row["length"] == pytest.approx(np.hypot(*segments.T).sum())
            assert row["ratio"] == pytest.approx(row["length"] / row["reference_length"])
            assert row["time"] > 0 and row["nodes"] == PARAMETERS["nodes"]
            assert row["status"] == "found" and row["nodes_expanded"] > 0
        else:
            assert row["length"] is None and path.shape[0] == 0
            assert row["status"] != "found"
    assert found >= len(rows) // 2
    # Any row, run again alone from its seed, gives the same path bit for bit; rows late in a
    # chunk were answered by a roadmap that had served other queries before.
    for row in rows:
        again_found, again = rerun(row)
        saved = paths[row["run_id"]]
        assert again_found == row["found"]
        np.testing.assert_array_equal(again[:, 0], saved["path_x"])
        np.testing.assert_array_equal(again[:, 1], saved["path_y"])
    # The same rows, timings aside, in this process, in one chunk per group.
    inline = run_batch(problems, tmp_path / "inline.parquet", workers=0, chunk_size=100)
    assert _rows(inline.table) == _rows(table)


@spawns_processes
def test_dask_local_cluster_gives_the_same_rows(tmp_path: Path) -> None:
    distributed = pytest.importorskip("distributed")
    problems = _scenario(tmp_path)
    local = run_batch(problems, tmp_path / "local.parquet", workers=0)
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        clustered = run_batch(problems, tmp_path / "dask.parquet", client=client, chunk_size=4)
        # The scheduler's address works the same way.
        again = run_batch(
            problems[:5], tmp_path / "address.parquet", scheduler=cluster.scheduler_address
        )
    assert _rows(clustered.table) == _rows(local.table)
    first = {problem.run_id for problem in problems[:5]}
    assert _rows(again.table) == [row for row in _rows(local.table) if row["run_id"] in first]


class _KillingPool(runner._LocalPool):
    """Kills one of its workers when the third chunk is handed to it, once."""

    killed = 0

    def submit(self, chunk: runner.Chunk) -> Any:
        future = super().submit(chunk)
        self.submitted = getattr(self, "submitted", 0) + 1
        if self.submitted == 3 and _KillingPool.killed == 0:
            pids = self.pids()
            assert pids, "the pool has no worker to kill"
            os.kill(pids[0], signal.SIGKILL)
            _KillingPool.killed += 1
        return future


@spawns_processes
def test_killed_worker_loses_no_row_and_writes_none_twice(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    problems = _scenario(tmp_path)
    reference = run_batch(problems, tmp_path / "reference.parquet", workers=0)
    monkeypatch.setattr(runner, "_LocalPool", _KillingPool)
    _KillingPool.killed = 0
    out = tmp_path / "results.parquet"
    result = run_batch(problems, out, workers=2, chunk_size=2)
    assert _KillingPool.killed == 1
    ids = pq.read_table(out).column("run_id").to_pylist()
    assert len(ids) == len(set(ids)) == len(problems)
    assert _rows(result.table) == _rows(reference.table)


def test_resume_skips_recorded_runs_and_merges_leftover_parts(tmp_path: Path) -> None:
    problems = _scenario(tmp_path)
    out = tmp_path / "results.parquet"
    first = run_batch(problems[:7], out, workers=0)
    assert first.ran == 7
    # A run stopped hard after writing parts but before merging them leaves a parts folder.
    sink = runner.ResultSink(out, None)
    for chunk in runner._chunks(problems[7:10], 64, False):
        sink.add(runner.run_chunk(chunk))
    sink.flush()
    assert (tmp_path / "results.parquet.parts").is_dir()
    assert read_results(out).num_rows == 10
    second = run_batch(problems, out, workers=0)
    assert second.skipped == 10 and second.ran == len(problems) - 10
    whole = run_batch(problems, tmp_path / "whole.parquet", workers=0)
    assert _rows(pq.read_table(out)) == _rows(whole.table)
    assert not (tmp_path / "results.parquet.parts").exists()
    # Nothing left to do: nothing runs, nothing changes.
    third = run_batch(problems, out, workers=0)
    assert third.ran == 0 and _rows(third.table) == _rows(whole.table)


def test_ctrl_c_keeps_finished_rows(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    problems = _scenario(tmp_path)
    out = tmp_path / "results.parquet"
    real = runner.run_chunk
    calls = 0

    def interrupted(chunk: runner.Chunk) -> list[dict[str, Any]]:
        nonlocal calls
        calls += 1
        if calls == 3:
            raise KeyboardInterrupt
        return real(chunk)

    monkeypatch.setattr(runner, "run_chunk", interrupted)
    with pytest.raises(KeyboardInterrupt):
        run_batch(problems, out, workers=0, chunk_size=2)
    kept = pq.read_table(out)
    assert kept.num_rows == 4
    monkeypatch.setattr(runner, "run_chunk", real)
    resumed = run_batch(problems, out, workers=0, chunk_size=2)
    assert resumed.skipped == 4 and resumed.table.num_rows == len(problems)


# --------------------------------------------------------------------------- experiments


def test_experiment_file_runs_every_combination(tmp_path: Path) -> None:
    write_scenario(tmp_path)
    World.from_grid(MAPS["rooms.map"], name="rooms").save(tmp_path / "rooms.json")
    experiment = tmp_path / "experiment.yaml"
    experiment.write_text(
        "worlds:\n"
        "  - bugtrap\n"
        "  - {path: rooms.json, name: drawn}\n"
        "  - {scen: small.scen}\n"
        "planners:\n"
        "  - {planner: prm, parameters: {nodes: [150, 300], k: 10}}\n"
        "seeds: [1, 2]\n"
        "queries: 3\n"
        "query_seed: 9\n"
    )
    problems = load_problems(experiment)
    # (3 random queries in each of 2 worlds + the scenario's) x 2 parameter sets x 2 seeds.
    assert len(problems) == (3 + 3 + len(QUERIES)) * 2 * 2
    assert len({p.run_id for p in problems}) == len(problems)
    drawn = [p for p in problems if p.world.key == "drawn"]
    world = drawn[0].world.load()
    assert all(world.is_free(p.start) and world.is_free(p.goal) for p in drawn)
    # Every planner setting and seed is asked the same queries.
    assert len({(p.start, p.goal) for p in drawn}) == 3
    # JSON experiments read the same.
    as_json = tmp_path / "experiment.json"
    as_json.write_text(
        json.dumps(
            {
                "worlds": [
                    "bugtrap",
                    {"path": "rooms.json", "name": "drawn"},
                    {"scen": "small.scen"},
                ],
                "planners": [{"planner": "prm", "parameters": {"nodes": [150, 300], "k": 10}}],
                "seeds": [1, 2],
                "queries": 3,
                "query_seed": 9,
            }
        )
    )
    assert [p.run_id for p in load_problems(as_json)] == [p.run_id for p in problems]


SCEN_FAULTS = [
    ("version 2\n", 1, "expected 'version 1'"),
    ("", 1, "empty file"),
    ("version 1\n0\trooms.map\t12\t9\t0\t0\t11\n", 2, "expected 9 TAB-separated fields"),
    ("version 1.0\n0\trooms.map\t12\t9\t0\t0\t11\t8\t14.5\n0 rooms.map 12 9 0 0 1 1 1\n", 3, "TAB"),
    ("version 1\n\n0\trooms.map\t12\t9\tx\t0\t11\t8\t14.5\n", 3, "start x must be a whole number"),
    ("version 1\n0\tnone.map\t12\t9\t0\t0\t11\t8\t14.5\n", 2, "is not beside it"),
    ("version 1\n0\trooms.map\t9\t12\t0\t0\t11\t8\t14.5\n", 2, "is 12 wide and 9 high"),
    ("version 1\n0\trooms.map\t12\t9\t12\t0\t11\t8\t14.5\n", 2, "outside the 12 x 9 map"),
    ("version 1\n0\trooms.map\t12\t9\t1\t1\t11\t8\t14.5\n", 2, "start cell is blocked"),
    ("version 1\n0\trooms.map\t12\t9\t0\t0\t11\t8\tnan\n", 2, "must be finite"),
]


@pytest.mark.parametrize(("text", "line", "message"), SCEN_FAULTS)
def test_malformed_scenario_names_the_line(
    tmp_path: Path, text: str, line: int, message: str
) -> None:
    write_scenario(tmp_path)
    scen = tmp_path / "bad.scen"
    scen.write_text(text)
    with pytest.raises(BatchInputError) as caught:
        load_problems(scen)
    assert f"bad.scen, line {line}:" in str(caught.value)
    assert message in str(caught.value)


EXPERIMENT_FAULTS = [
    ("worlds: [bugtrap]\nplanners: [prm]\nseeds: [1\n", 4, "not valid YAML"),
    ("worlds: [bugtrap]\n\nplanners:\n  - {planner: rrt}\n", 4, "unknown planner 'rrt'"),
    (
        "worlds: [bugtrap]\nplanners:\n  - prm\n  - {planner: prm, parameters: {nodez: 3}}\n",
        4,
        "has no parameter 'nodez'",
    ),
    ("worlds: [bugtrap]\nplanners: [prm]\nseeds: [1, -2]\n", 3, "seeds are whole numbers"),
    ("worlds:\n  - bugtrap\n  - nowhere.json\nplanners: [prm]\n", 3, "no world file"),
    ("worlds: [bugtrap]\nplanners: [prm]\nrobots: [point, arm]\n", 3, "unknown robot 'arm'"),
    ("worlds: [bugtrap]\nplanners: [prm]\nqueries: 0\n", 3, "'queries' must be"),
    ("worlds: [bugtrap]\nplaners: [prm]\n", 2, "unknown key 'planers'"),
    ("- bugtrap\n", 1, "expected a mapping"),
    (
        '{"worlds": ["bugtrap"],\n "planners": [{"planner": "prm",\n "parameters": {"k": 0}}]}\n',
        2,
        "must be a whole number >= 1",
    ),
]


@pytest.mark.parametrize(("text", "line", "message"), EXPERIMENT_FAULTS)
def test_malformed_experiment_names_the_line(
    tmp_path: Path, text: str, line: int, message: str
) -> None:
    experiment = tmp_path / "bad.yaml"
    experiment.write_text(text)
    with pytest.raises(BatchInputError) as caught:
        load_problems(experiment)
    assert f"bad.yaml, line {line}:" in str(caught.value)
    assert message in str(caught.value)


# ----------------------------------------------------------------------------------- CLI


def test_command_runs_resumes_and_reports_errors(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    scen = write_scenario(tmp_path)
    out = tmp_path / "results.parquet"
    command = ["bench", str(scen), "--out", str(out), "--workers", "0", "--seeds", "1,2"]
    assert main([*command, "--set", "nodes=200"]) == 0
    printed = capsys.readouterr().out
    assert "rooms.map" in printed and "diagonal.map" in printed and "success" in printed
    table = pq.read_table(out)
    assert table.num_rows == 2 * len(QUERIES)
    assert set(table.column("seed").to_pylist()) == {1, 2}
    assert main([*command, "--set", "nodes=200"]) == 0
    assert f"0 runs made, {2 * len(QUERIES)} already in" in capsys.readouterr().out
    bad = tmp_path / "bad.scen"
    bad.write_text("version 1\n0\trooms.map\t12\t9\t0\t0\t11\n")
    assert main(["bench", str(bad), "--out", str(out)]) == 2
    error = capsys.readouterr().err
    assert error.startswith("tessaroid: error: ") and "bad.scen, line 2:" in error
    assert main(["bench", str(tmp_path / "none.scen"), "--out", str(out)]) == 2
    assert "no such file" in capsys.readouterr().err
    assert main(["bench", str(scen), "--out", str(out), "--set", "nodes"]) == 2
    assert "KEY=VALUE" in capsys.readouterr().err


def test_octile_oracles_agree() -> None:
    for name, rows in MAPS.items():
        cells = [(x, y) for y in range(len(rows)) for x in range(len(rows[0])) if rows[y][x] == "."]
        for start in cells[::5]:
            for goal in cells[::7]:
                assert octile_astar(rows, start, goal) == pytest.approx(
                    _networkx_length(rows, start, goal), rel=1e-12
                ), (name, start, goal)
