"""Everything a change must pass, from a fresh clone, stopping at the first failure.

    python3 ci/check.py                  # every step, in order
    python3 ci/check.py lint test        # only the steps named

Steps:

- ``install``: a virtual environment in ``.venv`` with the package built from this tree
  (compiler warnings are errors here) and the ``test`` and ``dev`` extras;
- ``test``: the whole pytest suite against that build;
- ``lint``: ruff (lint and format), clang-format over ``src/``, and ``mypy --strict`` over the
  package, the examples and this directory;
- ``asan``: both native modules rebuilt with AddressSanitizer and UndefinedBehaviorSanitizer
  into ``.venv-asan``, and the whole suite again with the sanitizer runtime loaded first;
- ``tsan``: both native modules rebuilt with ThreadSanitizer into ``.venv-tsan``, and the
  thread tests (every call that releases the interpreter lock) run against them.

Builds go to ``build/ci``, ``build/asan`` and ``build/tsan`` and are kept, so a second run
recompiles only what changed. Needs Python 3.10+, a C++17 compiler and network or index access
for pip; CMake and Ninja are fetched by the build when missing.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import time
import venv
from collections.abc import Callable, Sequence
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VENV = ROOT / ".venv"
ASAN_VENV = ROOT / ".venv-asan"
#: Directories whose Python code the linters and formatter check.
PYTHON_TREES = ["python", "tests", "bench", "examples", "ci"]
#: Flags the sanitizer build compiles with: -O1 keeps the run quick and the stack traces
#: honest; NDEBUG stays undefined, so Eigen's own index checks are on as well.
ASAN_CXX_FLAGS = "-O1 -g"
#: The sanitizers stop the interpreter at their first report. The interpreter's own allocations
#: are never freed at exit, so leak detection would only report those.
ASAN_OPTIONS = "detect_leaks=0:halt_on_error=1:abort_on_error=1:strict_string_checks=1"
UBSAN_OPTIONS = "halt_on_error=1:print_stacktrace=1"


def run(*command: str | Path, env: dict[str, str] | None = None) -> None:
    """Runs a command from the repository root; a failure ends the whole check."""
    print("+", " ".join(str(part) for part in command), flush=True)
    completed = subprocess.run([str(part) for part in command], cwd=ROOT, env=env, check=False)
    if completed.returncode != 0:
        raise SystemExit(f"check failed (exit status {completed.returncode}): {command[0]}")


def bin_of(environment: Path, tool: str) -> Path:
    return environment / "bin" / tool


def make_venv(environment: Path) -> None:
    if bin_of(environment, "python").exists():
        return
    if importlib.util.find_spec("ensurepip") is None:
        # Debian ships ensurepip, which venv needs, in a package of its own.
        if os.geteuid() != 0 or shutil.which("apt-get") is None:
            raise SystemExit("python3 cannot create virtual environments: install python3-venv")
        minor = f"python{sys.version_info.major}.{sys.version_info.minor}"
        run("apt-get", "update", "-q")
        run("apt-get", "install", "-q", "-y", f"{minor}-venv")
    print(f"+ {sys.executable} -m venv {environment.name}", flush=True)
    venv.create(environment, with_pip=True)


def pip_install(environment: Path, target: str, *config_settings: str) -> None:
    settings = [f"--config-settings={setting}" for setting in config_settings]
    run(bin_of(environment, "python"), "-m", "pip", "install", *settings, target)


def install() -> None:
    make_venv(VENV)
    pip_install(VENV, ".[test,dev]", "build-dir=build/ci", "cmake.define.TESSAROID_WERROR=ON")
    # The batch report's test looks at the page in a headless browser; as root we can add it.
    if shutil.which("chromium") is None and os.geteuid() == 0 and shutil.which("apt-get"):
        run("apt-get", "update", "-q")
        run("apt-get", "install", "-q", "-y", "--no-install-recommends", "chromium")


def lint() -> None:
    run(bin_of(VENV, "ruff"), "check", *PYTHON_TREES)
    run(bin_of(VENV, "ruff"), "format", "--check", *PYTHON_TREES)
    sources = sorted(
        path.relative_to(ROOT)
        for pattern in ("*.hpp", "*.cpp")
        for path in (ROOT / "src").rglob(pattern)
    )
    run(bin_of(VENV, "clang-format"), "--dry-run", "--Werror", *sources)
    run(bin_of(VENV, "mypy"), "--strict", "python/tessaroid")
    run(bin_of(VENV, "mypy"), "--strict", "examples")
    run(bin_of(VENV, "mypy"), "--strict", "ci")


def test() -> None:
    run(bin_of(VENV, "python"), "-m", "pytest")


def sanitizer_preload() -> str:
    """The libraries to preload: the ASan runtime must come before anything the interpreter
    allocates, and libstdc++ must be there when it starts, or it cannot wrap the C++ throw
    of a module loaded later and aborts at the first exception."""
    compiler = os.environ.get("CXX", "g++")
    libraries = []
    for name in ("libasan.so", "libstdc++.so"):
        found = subprocess.run(
            [compiler, f"-print-file-name={name}"], capture_output=True, text=True, check=True
        ).stdout.strip()
        if not os.path.isabs(found):
            raise SystemExit(f"{compiler} has no {name}")
        libraries.append(os.path.realpath(found))
    return " ".join(libraries)


def check_instrumented(environment: Path) -> None:
    """A build dir left from another configuration would test an uninstrumented module while
    looking green; make sure both modules really carry the sanitizers."""
    site = next((environment / "lib").glob("python3*/site-packages"))
    modules = [*site.glob("_tessaroid*.so"), *site.glob("tessaroid/_planning*.so")]
    if len(modules) != 2:
        raise SystemExit(f"expected both native modules in {site}, found {modules}")
    for module in modules:
        if b"__asan_init" not in module.read_bytes():
            raise SystemExit(f"{module} was built without AddressSanitizer")


def asan() -> None:
    make_venv(ASAN_VENV)
    pip_install(
        ASAN_VENV,
        ".[test]",
        "build-dir=build/asan",
        "cmake.build-type=RelWithDebInfo",
        f"cmake.define.CMAKE_CXX_FLAGS_RELWITHDEBINFO={ASAN_CXX_FLAGS}",
        "cmake.define.TESSAROID_SANITIZE=ON",
        # Warnings are the install step's business: GCC's flow-based ones (maybe-uninitialized)
        # misfire on instrumented code, as they did on a std::optional member here.
        "cmake.define.TESSAROID_WERROR=OFF",
    )
    check_instrumented(ASAN_VENV)
    # pytest captures stderr, and loses it when the sanitizer aborts the interpreter: reports
    # go to files instead, shown at the end and failing the run even if a child process wrote
    # them.
    reports = ROOT / "build" / "asan-reports"
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir(parents=True)
    log = f"log_path={reports / 'report'}"
    env = dict(os.environ)
    env.update(
        LD_PRELOAD=sanitizer_preload(),
        ASAN_OPTIONS=f"{ASAN_OPTIONS}:{log}",
        UBSAN_OPTIONS=f"{UBSAN_OPTIONS}:{log}",
        # Python objects come from malloc too, so a binding that frees one too early is caught.
        PYTHONMALLOC="malloc",
        TESSAROID_SANITIZED="1",
    )
    try:
        run(bin_of(ASAN_VENV, "python"), "-m", "pytest", "-p", "no:cacheprovider", env=env)
    finally:
        found = sorted(reports.iterdir())
        for report in found:
            print(f"--- {report.name}\n{report.read_text(errors='replace')}", file=sys.stderr)
    if found:
        raise SystemExit(f"the sanitizers reported {len(found)} problem(s), see above")


def tsan() -> None:
    """The thread tests, against both modules built with ThreadSanitizer."""
    run("sh", ROOT / "ci" / "tsan_pass.sh")


STEPS: dict[str, Callable[[], None]] = {
    "install": install,
    "test": test,
    "lint": lint,
    "asan": asan,
    "tsan": tsan,
}


def main(argv: Sequence[str]) -> None:
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        # A shell without job control starts background commands with Ctrl-C ignored, and
        # every child would inherit that: a Python child then never raises
        # KeyboardInterrupt, and the tests of Ctrl-C fail. Handling it here lets the
        # children start with the default action again.
        signal.signal(signal.SIGINT, signal.default_int_handler)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("steps", nargs="*", metavar="step", help=f"any of {', '.join(STEPS)}")
    chosen = parser.parse_args(argv).steps or list(STEPS)
    unknown = sorted(set(chosen) - set(STEPS))
    if unknown:
        parser.error(f"unknown steps: {', '.join(unknown)}")
    timings: list[tuple[str, float]] = []
    try:
        for name in STEPS:
            if name in chosen:
                started = time.monotonic()
                print(f"=== {name}", flush=True)
                STEPS[name]()
                timings.append((name, time.monotonic() - started))
    finally:
        for name, seconds in timings:
            print(f"{name:>8}: {seconds:7.1f} s")
    print("all checks passed")


if __name__ == "__main__":
    main(sys.argv[1:])
