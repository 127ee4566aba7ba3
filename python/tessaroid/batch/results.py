"""The results file of a batch: one Parquet row per run, written so no stop can spoil it.

Finished rows are first written to part files in a folder beside the results file
(``results.parquet.parts``), each under a temporary name and then renamed into place, so a part
is either whole or absent. At the end, or on Ctrl-C, the results file and the parts are merged
into a new file that replaces the old one by renaming, and only then are the parts removed. A
stop at any moment leaves the old results file, whole parts, or the new file; a later run reads
whichever are there, and a run that appears twice is kept once.
"""

from __future__ import annotations

import os
import time
import uuid
from collections.abc import Iterable, Mapping
from pathlib import Path
from typing import Any

__all__ = ["PATH_COLUMNS", "RESULT_COLUMNS", "ResultSink", "done_run_ids", "read_results"]

#: Columns of the results file, with their Arrow types.
RESULT_COLUMNS: tuple[tuple[str, str], ...] = (
    ("run_id", "string"),
    ("problem", "string"),
    ("bucket", "int64"),
    ("world", "string"),
    ("world_source", "string"),
    ("robot", "string"),
    ("planner", "string"),
    ("parameters", "string"),
    ("seed", "uint64"),
    ("start_x", "float64"),
    ("start_y", "float64"),
    ("goal_x", "float64"),
    ("goal_y", "float64"),
    ("found", "bool"),
    ("status", "string"),
    ("length", "float64"),
    ("reference_length", "float64"),
    ("ratio", "float64"),
    ("time", "float64"),
    ("build_time", "float64"),
    ("nodes", "int64"),
    ("nodes_expanded", "int64"),
    ("checks", "int64"),
    ("version", "string"),
    ("error", "string"),
)
#: Columns of the paths file written with ``save_paths``.
PATH_COLUMNS: tuple[tuple[str, str], ...] = (
    ("run_id", "string"),
    ("problem", "string"),
    ("world", "string"),
    ("planner", "string"),
    ("parameters", "string"),
    ("seed", "uint64"),
    ("path_x", "list<float64>"),
    ("path_y", "list<float64>"),
)
#: A part file is written when this many rows wait, or ``FLUSH_SECONDS`` after the last one.
FLUSH_ROWS = 5000
FLUSH_SECONDS = 2.0


def _schema(columns: Iterable[tuple[str, str]]) -> Any:
    import pyarrow as pa

    types = {
        "string": pa.string(),
        "int64": pa.int64(),
        "uint64": pa.uint64(),
        "float64": pa.float64(),
        "bool": pa.bool_(),
        "list<float64>": pa.list_(pa.float64()),
    }
    return pa.schema([(name, types[kind]) for name, kind in columns])


def _parts_folder(path: Path) -> Path:
    return path.with_name(path.name + ".parts")


def _write_atomically(table: Any, path: Path) -> None:
    import pyarrow.parquet as pq

    temporary = path.with_name(f".{path.name}.{uuid.uuid4().hex}.tmp")
    try:
        pq.write_table(table, temporary)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


def _tables(path: Path, prefix: str, schema: Any) -> list[Any]:
    """The results file at ``path`` and its part files starting with ``prefix``."""
    import pyarrow.parquet as pq

    files = [path] if path.is_file() else []
    parts = _parts_folder(path)
    if parts.is_dir():
        files += sorted(p for p in parts.glob(f"{prefix}-*.parquet"))
    tables = []
    for file in files:
        try:
            table = pq.read_table(file)
        except Exception as error:
            raise ValueError(f"{file}: not a readable Parquet file: {error}") from None
        missing = [name for name in schema.names if name not in table.column_names]
        if missing:
            raise ValueError(f"{file}: not a batch results file (no {', '.join(missing)})")
        tables.append(table.select(schema.names).cast(schema))
    return tables


def read_results(path: str | os.PathLike[str]) -> Any:
    """The results of ``path`` as an Arrow table, with the rows of any unmerged parts."""
    import pyarrow as pa

    schema = _schema(RESULT_COLUMNS)
    tables = _tables(Path(path), "rows", schema)
    if not tables:
        raise ValueError(f"{path}: no such results file")
    return _unique(pa.concat_tables(tables))


def done_run_ids(path: str | os.PathLike[str]) -> set[str]:
    """Runs already recorded at ``path`` (or in its parts), which a resumed batch skips."""
    tables = _tables(Path(path), "rows", _schema(RESULT_COLUMNS))
    return {run for table in tables for run in table.column("run_id").to_pylist()}


def _unique(table: Any) -> Any:
    """``table`` with each run once (the first row of it)."""
    import pyarrow as pa

    seen: set[str] = set()
    keep = []
    for run in table.column("run_id").to_pylist():
        keep.append(run not in seen)
        seen.add(run)
    return table if all(keep) else table.filter(pa.array(keep))


class ResultSink:
    """Collects finished rows into part files and merges them into the results file."""

    def __init__(self, out: str | os.PathLike[str], paths: str | os.PathLike[str] | None) -> None:
        self.out = Path(out)
        self.paths_out = None if paths is None else Path(paths)
        self.schema = _schema(RESULT_COLUMNS)
        self.path_schema = _schema(PATH_COLUMNS)
        self.rows: list[Mapping[str, Any]] = []
        self.paths: list[Mapping[str, Any]] = []
        self.flushed_at = time.monotonic()
        self.seen = done_run_ids(self.out)
        self.written = 0

    def add(self, rows: Iterable[Mapping[str, Any]]) -> int:
        """Keep ``rows`` (dropping runs already kept); returns how many were new."""
        new = 0
        for row in rows:
            if row["run_id"] in self.seen:
                continue
            self.seen.add(row["run_id"])
            self.rows.append({name: row.get(name) for name in self.schema.names})
            if self.paths_out is not None:
                self.paths.append({name: row.get(name) for name in self.path_schema.names})
            new += 1
        if len(self.rows) >= FLUSH_ROWS or time.monotonic() - self.flushed_at >= FLUSH_SECONDS:
            self.flush()
        return new

    def flush(self) -> None:
        """Write the rows waiting into a new part file."""
        import pyarrow as pa

        self.flushed_at = time.monotonic()
        if not self.rows:
            return
        folder = _parts_folder(self.out)
        folder.mkdir(exist_ok=True)
        name = f"{time.time_ns():020d}-{uuid.uuid4().hex[:8]}.parquet"
        # Paths first: a row whose part exists is done, and its path must not be missing then.
        if self.paths_out is not None and self.paths:
            paths = pa.Table.from_pylist(self.paths, schema=self.path_schema)
            path_folder = _parts_folder(self.paths_out)
            path_folder.mkdir(exist_ok=True)
            _write_atomically(paths, path_folder / f"paths-{name}")
            self.paths = []
        table = pa.Table.from_pylist(self.rows, schema=self.schema)
        _write_atomically(table, folder / f"rows-{name}")
        self.written += len(self.rows)
        self.rows = []

    def finish(self) -> Any:
        """Flush, merge the parts into the results file (and paths file); the results table."""
        self.flush()
        if self.paths_out is not None:
            _merge(self.paths_out, "paths", self.path_schema)
        return _merge(self.out, "rows", self.schema)


def _merge(path: Path, prefix: str, schema: Any) -> Any:
    import pyarrow as pa

    parts = _parts_folder(path)
    part_files = sorted(parts.glob(f"{prefix}-*.parquet")) if parts.is_dir() else []
    tables = _tables(path, prefix, schema)
    table = _unique(pa.concat_tables(tables)) if tables else schema.empty_table()
    if part_files or not path.is_file():
        _write_atomically(table, path)
    for file in part_files:
        file.unlink(missing_ok=True)
    if parts.is_dir() and not any(parts.iterdir()):
        parts.rmdir()
    return table
