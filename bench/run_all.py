"""Runs every benchmark in this folder, one after another, in one process each."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# numpy's BLAS threads keep spinning after array operations and would compete with the code
# being measured on a small machine.
QUIET_ENV = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}


def main() -> int:
    status = 0
    for script in sorted(HERE.glob("bench_*.py")):
        print(f"\n## {script.stem}", flush=True)
        status |= subprocess.call([sys.executable, str(script)], cwd=HERE, env=QUIET_ENV)
    return status


if __name__ == "__main__":
    sys.exit(main())
