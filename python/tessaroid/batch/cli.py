"""The ``tessaroid bench`` command: run a batch of problems, or report on its results.

``tessaroid bench INPUT --out results.parquet [--workers N | --scheduler ADDRESS]`` runs the
problems of a ``.scen`` scenario file or an experiment file; ``tessaroid bench report RESULTS
--out report.html`` writes the HTML report of a results file.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path
from typing import Any

__all__ = ["add_bench_command"]

#: The word that makes ``bench`` write a report instead of running a batch.
REPORT = "report"
INSTALL_BATCH = "pip install 'tessaroid[batch]'"
INSTALL_DASK = "pip install 'tessaroid[dask]'"


class _Usage(ValueError):
    """Bad input found after parsing, reported in one line with exit status 2."""


def add_bench_command(commands: Any) -> None:
    """Add ``bench`` to the subcommands of the ``tessaroid`` parser."""
    bench = commands.add_parser(
        "bench",
        help="run many problems (scenario or experiment file) and record the results",
        description=(
            "Run the problems of a grid scenario file (.scen) or an experiment file (YAML or"
            " JSON) on local worker processes or a Dask cluster, one Parquet row per run."
            " Runs already in --out are skipped, so a stopped batch resumes."
            f" '{REPORT} RESULTS --out PAGE.html' writes an HTML report of a results file."
        ),
        epilog="Exit status: 0 done, 2 bad input, 130 interrupted (finished rows are kept).",
    )
    bench.add_argument(
        "input", metavar="INPUT", help=f"a .scen file, an experiment file, or '{REPORT}'"
    )
    bench.add_argument(
        "results", nargs="?", metavar="RESULTS", help=f"the results file (with '{REPORT}')"
    )
    bench.add_argument(
        "--out", type=Path, required=True, metavar="FILE", help="results file (.parquet) or page"
    )
    where = bench.add_mutually_exclusive_group()
    where.add_argument(
        "--workers",
        type=_count,
        metavar="N",
        help="local worker processes (default: all cores; 0: run in this process)",
    )
    where.add_argument(
        "--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler"
    )
    bench.add_argument(
        "--planner", default=None, metavar="NAME", help="planner for a .scen file (default: prm)"
    )
    bench.add_argument(
        "--set",
        action="append",
        default=[],
        metavar="KEY=VALUE",
        help="a planner parameter for a .scen file, e.g. --set nodes=4000 (repeatable)",
    )
    bench.add_argument(
        "--seeds",
        type=_seeds,
        default=None,
        metavar="S[,S...]",
        help="seeds for a .scen file, each run on every problem (default: 0)",
    )
    bench.add_argument(
        "--chunk-size", type=_positive, metavar="N", help="problems per task (default: automatic)"
    )
    bench.add_argument(
        "--save-paths", type=Path, metavar="FILE", help="also store every path in FILE (Parquet)"
    )
    bench.add_argument(
        "--no-progress", action="store_true", help="draw no progress bar even on a terminal"
    )
    bench.set_defaults(run=_run_bench)


def _positive(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, not {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a number of at least 1, not {value}")
    return value


def _count(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, not {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a number of at least 0, not {value}")
    return value


def _seeds(text: str) -> list[int]:
    try:
        seeds = [int(part, 10) for part in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"seeds are whole numbers, not {text!r}") from None
    if any(not 0 <= seed < 2**64 for seed in seeds):
        raise argparse.ArgumentTypeError(f"seeds are from 0 to 2**64 - 1, not {text!r}")
    return seeds


def _parameter(text: str) -> tuple[str, Any]:
    key, equals, value = text.partition("=")
    if not equals or not key:
        raise _Usage(f"--set {text}: expected KEY=VALUE")
    try:
        return key, json.loads(value)
    except json.JSONDecodeError:
        return key, value


def _require(module: str, hint: str, what: str) -> None:
    try:
        __import__(module)
    except ImportError:
        raise _Usage(f"{what} needs {module}: {hint}") from None


def _run_bench(arguments: argparse.Namespace) -> int:
    if arguments.input == REPORT:
        return _run_report(arguments)
    if arguments.results is not None:
        raise _Usage(f"unexpected argument {arguments.results!r} (only '{REPORT}' takes two)")
    _require("pyarrow", INSTALL_BATCH, "bench")
    if arguments.scheduler is not None:
        _require("distributed", INSTALL_DASK, "--scheduler")
    source = Path(arguments.input)
    if not source.is_file():
        raise _Usage(f"{source}: no such file")
    from tessaroid.batch.problems import load_problems
    from tessaroid.batch.report import summary_text
    from tessaroid.batch.runner import run_batch

    is_scen = source.suffix.lower() == ".scen"
    if not is_scen and (arguments.planner or arguments.set or arguments.seeds):
        raise _Usage("--planner, --set and --seeds are for .scen files; experiments set their own")
    if is_scen:
        _require("yaml", INSTALL_BATCH, "bench")
        parameters = dict(_parameter(text) for text in arguments.set)
        problems = load_problems(
            source, planners=[(arguments.planner or "prm", parameters)], seeds=arguments.seeds
        )
    else:
        _require("yaml", INSTALL_BATCH, "an experiment file")
        problems = load_problems(source)
    progress = sys.stderr if sys.stderr.isatty() and not arguments.no_progress else None
    result = run_batch(
        problems,
        arguments.out,
        workers=arguments.workers,
        scheduler=arguments.scheduler,
        chunk_size=arguments.chunk_size,
        save_paths=arguments.save_paths,
        progress=progress,
    )
    print(summary_text(result.table))
    print(
        f"\n{result.ran} runs made, {result.skipped} already in {result.out}"
        f" ({result.table.num_rows} rows)"
    )
    return 0


def _run_report(arguments: argparse.Namespace) -> int:
    if arguments.results is None:
        raise _Usage(f"bench {REPORT}: give the results file, then --out PAGE.html")
    _require("pyarrow", INSTALL_BATCH, f"bench {REPORT}")
    _require("matplotlib", "pip install 'tessaroid[plot]'", f"bench {REPORT}")
    from tessaroid.batch.report import write_report

    write_report(arguments.results, arguments.out)
    print(f"report written to {arguments.out}")
    return 0
