"""Batch runs: many planning problems on many processes or machines, one Parquet row per run.

Problems come from grid scenario files (``.scen``) or experiment files (YAML or JSON);
:func:`run_batch` runs them on local worker processes or a Dask cluster, resumes a stopped run
and keeps every finished row; :func:`write_report` draws an HTML page of the results. Needs
the ``batch`` extra (pyarrow, pyyaml), and ``dask`` for clusters.
"""

from tessaroid.batch.problems import (
    BatchInputError,
    Problem,
    WorldRef,
    experiment_problems,
    load_problems,
    scenario_problems,
)
from tessaroid.batch.report import summary_text, write_report
from tessaroid.batch.results import read_results
from tessaroid.batch.runner import BatchResult, rerun, run_batch

__all__ = [
    "BatchInputError",
    "BatchResult",
    "Problem",
    "WorldRef",
    "experiment_problems",
    "load_problems",
    "read_results",
    "rerun",
    "run_batch",
    "scenario_problems",
    "summary_text",
    "write_report",
]
