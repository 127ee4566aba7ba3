"""Runs every benchmark in this folder, one after another, in one process each."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

from common import QUIET_ENV

HERE = Path(__file__).resolve().parent
# bench_ompl prints the kd-tree table too when run alone; here bench_kd_tree has its own turn.
EXTRA_ARGUMENTS = {"bench_ompl": ["--skip-kd-tree"]}


def main() -> int:
    status = 0
    for script in sorted(HERE.glob("bench_*.py")):
        print(f"\n## {script.stem}", flush=True)
        command = [sys.executable, str(script), *EXTRA_ARGUMENTS.get(script.stem, [])]
        status |= subprocess.call(command, cwd=HERE, env=QUIET_ENV)
    return status


if __name__ == "__main__":
    sys.exit(main())
