"""Everything a change must pass, from a fresh clone, stopping at the first failure.

    python3 ci/check.py                  # every step, in order
    python3 ci/check.py lint test        # only the steps named

Steps:

- ``install``: a virtual environment in ``.venv`` with the package built from this tree
  (compiler warnings are errors here) and the ``test`` and ``dev`` extras;
- ``test``: the whole pytest suite against that build, spread over every core;
- ``lint``: ruff (lint and format), clang-format over ``src/`` and ``bench/``,
  ``mypy --strict`` over the package, the examples and this directory, the include rules
  of ``src/`` (see ``include_problems``) and the package's modules importing one another
  without a loop (see ``import_loops``);
- ``asan``: both native modules rebuilt with AddressSanitizer and UndefinedBehaviorSanitizer
  into ``.venv-asan``, and the whole suite again with the sanitizer runtime loaded first;
- ``tsan``: both native modules rebuilt with ThreadSanitizer into ``.venv-tsan``, and the
  thread tests (every call that releases the interpreter lock) run against them.

Both sanitizer builds differ only in the value of the CMake option ``TESSAROID_SANITIZE``
(``address`` or ``thread``); their build requirements are read from ``pyproject.toml``
(``build-system.requires``), the one list of them. ``python3 ci/check.py --build-requires``
prints that list, one requirement a line, for a development install by hand.

Builds go to ``build/ci``, ``build/asan`` and ``build/tsan`` and are kept, so a second run
recompiles only what changed. Needs Python 3.10+, a C++17 compiler and network or index access
for pip; CMake and Ninja are fetched by the build when missing.
"""

from __future__ import annotations

import argparse
import ast
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import venv
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VENV = ROOT / ".venv"
#: Directories whose Python code the linters and formatter check.
PYTHON_TREES = ["python", "tests", "bench", "examples", "ci"]
#: Flags of the sanitizer builds: -O1 keeps the run quick and the stack traces honest; NDEBUG
#: stays undefined, so Eigen's own index checks are on as well.
SANITIZER_CXX_FLAGS = "-O1 -g"
#: The sanitizers stop the interpreter at their first report. The interpreter's own allocations
#: are never freed at exit, so leak detection would only report those.
ASAN_OPTIONS = "detect_leaks=0:halt_on_error=1:abort_on_error=1:strict_string_checks=1"
UBSAN_OPTIONS = "halt_on_error=1:print_stacktrace=1"
#: ThreadSanitizer stops at its first report with a status of its own. The interpreter is not
#: instrumented: ci/tsan.supp silences what it and numpy do, never tessaroid's own code.
TSAN_OPTIONS = (
    "halt_on_error=1 abort_on_error=0 exitcode=66 report_signal_unsafe=0 "
    f"second_deadlock_stack=1 history_size=4 suppressions={ROOT / 'ci' / 'tsan.supp'}"
)


@dataclass(frozen=True)
class Sanitizer:
    """One sanitizer pass: a build with ``TESSAROID_SANITIZE=<option>`` and the tests to run."""

    option: str  # the value of the CMake option TESSAROID_SANITIZE
    runtime: str  # the runtime library preloaded into the uninstrumented interpreter
    symbol: bytes  # found in every instrumented module
    tests: tuple[str, ...]  # pytest arguments: what runs under this sanitizer

    @property
    def venv(self) -> Path:
        return ROOT / f".venv-{self.option[0]}san"

    @property
    def build_dir(self) -> str:
        return f"build/{self.option[0]}san"


ASAN = Sanitizer("address", "libasan.so", b"__asan_init", ())
#: The thread tests: every call that releases the interpreter lock, with readers and writers.
TSAN = Sanitizer("thread", "libtsan.so", b"__tsan_init", ("tests/package/test_threads.py",))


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


def build_requirements() -> list[str]:
    """The build requirements, as ``pyproject.toml`` lists them in ``build-system.requires``."""
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    if sys.version_info >= (3, 11):
        import tomllib

        requires = tomllib.loads(text)["build-system"]["requires"]
    else:  # no TOML reader: the list is a plain literal in its own table
        table = text.split("[build-system]", 1)[1].split("\n[", 1)[0]
        value = table.split("requires", 1)[1].split("=", 1)[1]
        requires = ast.literal_eval(value[: value.index("]") + 1].strip())
    if not (isinstance(requires, list) and all(isinstance(item, str) for item in requires)):
        raise SystemExit(f"pyproject.toml: build-system.requires is not a list: {requires}")
    return list(requires)


def install() -> None:
    make_venv(VENV)
    pip_install(VENV, ".[test,dev]", "build-dir=build/ci", "cmake.define.TESSAROID_WERROR=ON")
    # The batch report's test looks at the page in a headless browser; as root we can add it.
    if shutil.which("chromium") is None and os.geteuid() == 0 and shutil.which("apt-get"):
        run("apt-get", "update", "-q")
        run("apt-get", "install", "-q", "-y", "--no-install-recommends", "chromium")


#: Folders of src/ that bind a native module, each for one module alone.
BINDING_FOLDERS = ("module", "planning")
#: Plumbing that both binding folders share; it belongs to neither.
SHARED_BINDING_FOLDER = "bindings"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


def include_problems(src: Path) -> list[str]:
    """Includes that break the layout of ``src``, one line each; empty when there are none.

    Every folder of ``src`` other than the binding folders and their shared plumbing is a core:
    plain C++ that includes nothing from a binding folder, nor pybind11, nor Python's own
    header. A binding folder includes nothing from the other binding folder, and the shared
    plumbing nothing from either, so that each module can change without touching the other.
    """
    folders = {path.name for path in src.iterdir() if path.is_dir()}
    binding = {*BINDING_FOLDERS, SHARED_BINDING_FOLDER}
    problems = []
    for source in sorted(src.rglob("*")):
        if source.suffix not in {".hpp", ".cpp", ".h", ".cc"} or not source.is_file():
            continue
        relative = source.relative_to(src)
        home = relative.parts[0] if len(relative.parts) > 1 else ""
        text = source.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            name = match.group(1)
            where = f"src/{relative.as_posix()}:{number}: #include {name}"
            folder = _included_folder(src, source, name, folders)
            if home in binding:
                if folder in BINDING_FOLDERS and folder != home:
                    owner = (
                        "the shared binding plumbing"
                        if home == SHARED_BINDING_FOLDER
                        else (f"binding folder {home}")
                    )
                    problems.append(f"{where}: {owner} includes from binding folder {folder}")
            elif folder in binding:
                problems.append(f"{where}: a core includes from binding folder {folder}")
            elif name.split("/")[0] == "pybind11" or name == "Python.h":
                problems.append(f"{where}: a core includes {name.split('/')[0]}")
    return problems


def _included_folder(src: Path, source: Path, name: str, folders: set[str]) -> str | None:
    """The folder of ``src`` an include names, whether written from ``src`` or from the
    including file; None for anything outside ``src``."""
    for base in (source.parent, src):
        target = Path(os.path.normpath(base / name))
        if target.is_file() and target.is_relative_to(src):
            parts = target.relative_to(src).parts
            return parts[0] if len(parts) > 1 else None
    first = name.split("/")[0]
    return first if "/" in name and first in folders else None


def check_includes() -> None:
    print("+ include_problems(src)", flush=True)
    problems = include_problems(ROOT / "src")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        raise SystemExit(f"check failed: {len(problems)} include(s) break the layout of src/")


#: The package whose modules must not import one another in a loop.
PACKAGE = ROOT / "python" / "tessaroid"


def import_loops(package: Path) -> list[str]:
    """The loops in which the modules of ``package`` import one another, one line each, naming
    the modules along the loop; empty when there are none.

    Every import counts wherever it stands, at the top, in a function or under
    ``if TYPE_CHECKING:``: a module in a loop cannot be read, moved or tested without the
    others. ``from package import name`` names the module ``name`` where there is one, else the
    package's ``__init__``. The ``__init__`` of the package a named module stands in is not
    counted: Python runs it first whichever module is named, and it only hands names on.
    """
    modules = _package_modules(package)
    imports = {name: _imported(name, path, modules) for name, path in modules.items()}
    reached = {name: _reachable(name, imports) for name in modules}
    loops = []
    seen: set[str] = set()
    for name in sorted(modules):
        if name in seen or name not in reached[name]:
            continue
        members = {other for other in reached[name] if name in reached[other]}
        seen |= members
        loop = _shortest_loop(name, imports)
        loops.append(f"{' -> '.join(loop)}: {len(members)} modules import one another in a loop")
    return loops


def _package_modules(package: Path) -> dict[str, Path | None]:
    """Every module of ``package`` by its dotted name: its source, or None for a native module,
    known by its stub."""
    modules: dict[str, Path | None] = {}
    for path in sorted(package.rglob("*.py*")):
        if path.suffix not in {".py", ".pyi"} or not path.is_file():
            continue
        parts = path.relative_to(package.parent).with_suffix("").parts
        dotted = ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
        if path.suffix == ".py":
            modules[dotted] = path
        else:
            modules.setdefault(dotted, None)
    return modules


def _imported(name: str, path: Path | None, modules: dict[str, Path | None]) -> set[str]:
    """The modules of the package that the module ``name`` imports anywhere in its source."""
    if path is None:
        return set()
    found = set()
    is_package = path.name == "__init__.py"
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"), str(path))):
        if isinstance(node, ast.Import):
            found |= {alias.name for alias in node.names if alias.name in modules}
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                # "from . import x" in a package's __init__ means the package itself.
                parts = name.split(".")
                here = parts[: len(parts) + is_package - node.level]
                base = ".".join([*here, *([base] if base else [])])
            for alias in node.names:
                inner = f"{base}.{alias.name}"
                found.add(inner if inner in modules else base)
    return {module for module in found if module in modules and module != name}


def _reachable(start: str, imports: dict[str, set[str]]) -> set[str]:
    """The modules ``start`` imports, directly or through others (itself only through a loop)."""
    reached: set[str] = set()
    waiting = list(imports[start])
    while waiting:
        module = waiting.pop()
        if module not in reached:
            reached.add(module)
            waiting.extend(imports[module])
    return reached


def _shortest_loop(start: str, imports: dict[str, set[str]]) -> list[str]:
    """The fewest imports that lead from ``start`` round to itself, the modules in order."""
    parents: dict[str, str] = {}
    frontier = [start]
    while frontier:
        following = []
        for module in frontier:
            for target in sorted(imports[module]):
                if target == start:
                    way = [module]
                    while way[-1] != start:
                        way.append(parents[way[-1]])
                    return [*reversed(way), start]
                if target not in parents:
                    parents[target] = module
                    following.append(target)
        frontier = following
    raise ValueError(f"_shortest_loop: no import leads from {start} round to itself")


def check_import_loops() -> None:
    print("+ import_loops(python/tessaroid)", flush=True)
    loops = import_loops(PACKAGE)
    for loop in loops:
        print(loop, file=sys.stderr)
    if loops:
        raise SystemExit(f"check failed: {len(loops)} loop(s) of imports in python/tessaroid")


def lint() -> None:
    check_includes()
    check_import_loops()
    run(bin_of(VENV, "ruff"), "check", *PYTHON_TREES)
    run(bin_of(VENV, "ruff"), "format", "--check", *PYTHON_TREES)
    sources = sorted(
        path.relative_to(ROOT)
        for tree in ("src", "bench")
        for pattern in ("*.hpp", "*.cpp")
        for path in (ROOT / tree).rglob(pattern)
    )
    run(bin_of(VENV, "clang-format"), "--dry-run", "--Werror", *sources)
    run(bin_of(VENV, "mypy"), "--strict", "python/tessaroid")
    run(bin_of(VENV, "mypy"), "--strict", "examples")
    run(bin_of(VENV, "mypy"), "--strict", "ci")


#: pytest's arguments that spread the tests over every core: the suite runs twice (plain and
#: under the address sanitizer), and the sanitized run alone took half the command's time.
PARALLEL = ("-n", "auto")


def test() -> None:
    run(bin_of(VENV, "python"), "-m", "pytest", *PARALLEL)


def runtime_path(name: str) -> str:
    compiler = os.environ.get("CXX", "g++")
    found = subprocess.run(
        [compiler, f"-print-file-name={name}"], capture_output=True, text=True, check=True
    ).stdout.strip()
    if not os.path.isabs(found):
        raise SystemExit(f"{compiler} has no {name}")
    return os.path.realpath(found)


def sanitizer_preload(sanitizer: Sanitizer) -> str:
    """The libraries to preload: the sanitizer runtime must come before anything the interpreter
    allocates. For AddressSanitizer libstdc++ must be there when it starts, too, or it cannot
    wrap the C++ throw of a module loaded later and aborts at the first exception."""
    names = [sanitizer.runtime, "libstdc++.so"] if sanitizer is ASAN else [sanitizer.runtime]
    return " ".join(runtime_path(name) for name in names)


def build_instrumented(sanitizer: Sanitizer) -> None:
    """Both native modules built with the sanitizer, into a virtual environment of their own.

    The build requirements are installed into that environment once and the build runs
    without isolation, so that its CMake cache stays valid and a second run recompiles only
    what changed.
    """
    environment = sanitizer.venv
    make_venv(environment)
    run(
        bin_of(environment, "python"),
        "-m",
        "pip",
        "install",
        "-q",
        *build_requirements(),
        # scikit-build-core fetches these itself only in an isolated build.
        *([] if shutil.which("ninja") else ["ninja"]),
        *([] if shutil.which("cmake") else ["cmake>=3.15"]),
    )
    settings = [
        f"build-dir={sanitizer.build_dir}",
        "cmake.build-type=RelWithDebInfo",
        f"cmake.define.CMAKE_CXX_FLAGS_RELWITHDEBINFO={SANITIZER_CXX_FLAGS}",
        f"cmake.define.TESSAROID_SANITIZE={sanitizer.option}",
        # Warnings are the install step's business: GCC's flow-based ones (maybe-uninitialized)
        # misfire on instrumented code, as they did on a std::optional member here.
        "cmake.define.TESSAROID_WERROR=OFF",
    ]
    run(
        bin_of(environment, "python"),
        "-m",
        "pip",
        "install",
        "--no-build-isolation",
        *[f"--config-settings={setting}" for setting in settings],
        ".[test]",
    )
    check_instrumented(sanitizer)


def check_instrumented(sanitizer: Sanitizer) -> None:
    """A build dir left from another configuration would test an uninstrumented module while
    looking green; make sure both modules really carry the sanitizer."""
    site = next((sanitizer.venv / "lib").glob("python3*/site-packages"))
    modules = [*site.glob("_tessaroid*.so"), *site.glob("tessaroid/_planning*.so")]
    if len(modules) != 2:
        raise SystemExit(f"expected both native modules in {site}, found {modules}")
    for module in modules:
        if sanitizer.symbol not in module.read_bytes():
            raise SystemExit(f"{module} was built without TESSAROID_SANITIZE={sanitizer.option}")


def asan() -> None:
    build_instrumented(ASAN)
    # pytest captures stderr, and loses it when the sanitizer aborts the interpreter: reports
    # go to files instead, shown at the end and failing the run even if a child process wrote
    # them.
    reports = ROOT / "build" / "asan-reports"
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir(parents=True)
    log = f"log_path={reports / 'report'}"
    env = dict(os.environ)
    env.update(
        LD_PRELOAD=sanitizer_preload(ASAN),
        ASAN_OPTIONS=f"{ASAN_OPTIONS}:{log}",
        UBSAN_OPTIONS=f"{UBSAN_OPTIONS}:{log}",
        # Python objects come from malloc too, so a binding that frees one too early is caught.
        PYTHONMALLOC="malloc",
        TESSAROID_SANITIZED="1",
    )
    try:
        run(
            bin_of(ASAN.venv, "python"),
            "-m",
            "pytest",
            "-p",
            "no:cacheprovider",
            *PARALLEL,
            env=env,
        )
    finally:
        found = sorted(reports.iterdir())
        for report in found:
            print(f"--- {report.name}\n{report.read_text(errors='replace')}", file=sys.stderr)
    if found:
        raise SystemExit(f"the sanitizers reported {len(found)} problem(s), see above")


def tsan() -> None:
    """The thread tests, against both modules built with ThreadSanitizer."""
    build_instrumented(TSAN)
    env = dict(os.environ)
    env.update(LD_PRELOAD=sanitizer_preload(TSAN), TSAN_OPTIONS=TSAN_OPTIONS)
    run(
        bin_of(TSAN.venv, "python"),
        "-m",
        "pytest",
        "-q",
        "-p",
        "no:cacheprovider",
        *TSAN.tests,
        env=env,
    )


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
    parser.add_argument(
        "--build-requires",
        action="store_true",
        help="print the build requirements from pyproject.toml, one a line, and stop",
    )
    arguments = parser.parse_args(argv)
    if arguments.build_requires:
        print("\n".join(build_requirements()))
        return
    chosen = arguments.steps or list(STEPS)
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
