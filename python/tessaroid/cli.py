"""The ``tessaroid`` command: plan through a world from the shell, list the bundled worlds.

Exit status: 0 when a path was found, 1 when there is none, 2 for bad input (with a one-line
message on stderr), 130 when interrupted with Ctrl-C, 141 when stdout was closed early (as by
``| head -1``; nothing is printed then).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import signal
import sys
import time
from collections.abc import Sequence
from pathlib import Path
from typing import IO, NoReturn

import numpy as np

from tessaroid import _checks
from tessaroid._version import __version__
from tessaroid.batch.cli import add_bench_command
from tessaroid.graph import RoadmapArrays, roadmap_arrays
from tessaroid.nearest import nearest
from tessaroid.planner import (
    CONNECT_CANDIDATES,
    DEFAULT_K,
    DEFAULT_MAX_NODES,
    ROBOT_K,
    SAMPLERS,
    Plan,
    plan,
    world_space,
)
from tessaroid.roadmap_io import load_roadmap, save_roadmap
from tessaroid.robot_texts import ROBOT_FORMS, configuration_text, parse_robot_text, robot_text
from tessaroid.robots import Disc, PlanarArm, RigidBody, RobotBase
from tessaroid.world import World, WorldError, bundled_worlds, load_world

__all__ = [
    "EXIT_BAD_INPUT",
    "EXIT_FOUND",
    "EXIT_INTERRUPTED",
    "EXIT_NO_PATH",
    "EXIT_STDOUT_CLOSED",
    "main",
]

PROG = "tessaroid"
#: A path was found.
EXIT_FOUND = 0
#: The plan ran, and there is no path.
EXIT_NO_PATH = 1
#: The command line, a file or a point could not be used.
EXIT_BAD_INPUT = 2
#: Stopped by Ctrl-C (128 + SIGINT, as shells report it).
EXIT_INTERRUPTED = 130
#: Stdout was closed before everything was written (128 + SIGPIPE, as shells report a reader
#: that went away).
EXIT_STDOUT_CLOSED = 128 + signal.SIGPIPE

#: The world planned through when none is named: its trap shows off what a roadmap is for.
DEFAULT_WORLD = "bugtrap"
#: Builds of at least this many nodes take about a second or more, worth a progress bar.
PROGRESS_MIN_NODES = 20_000
#: Shortest time between two redraws of the progress bar, in seconds.
PROGRESS_INTERVAL = 0.1
#: Width of the progress bar, in characters.
PROGRESS_WIDTH = 30
#: Size of the picture written by ``--out``: inches at ``PICTURE_DPI`` dots per inch.
PICTURE_INCHES = 8.0
PICTURE_DPI = 100
#: Paths with at most this many waypoints are listed point by point in the summary.
MAX_LISTED_WAYPOINTS = 12
#: Picture formats ``--out`` writes, by file suffix (lower case).
PICTURE_FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf", ".jpg": "jpeg", ".jpeg": "jpeg"}
#: Animation formats ``--out`` writes, by file suffix (lower case): the path played by
#: :func:`tessaroid.animate` (MP4 needs ffmpeg on the PATH).
ANIMATION_SUFFIXES = (".gif", ".mp4")


class UsageError(Exception):
    """Bad input found after parsing: reported in one line, exit status 2."""


class _StdoutClosed(Exception):
    """The reader of stdout went away: the command ends quietly."""


class _Parser(argparse.ArgumentParser):
    """Reports errors in one line (``tessaroid: error: ...``), with where to find help."""

    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_BAD_INPUT, f"{PROG}: error: {message} (see '{self.prog} --help')\n")


def _parse_count(text: str, name: str, caller: str, low: int, high: int) -> int:
    try:
        return _checks.count(_checks.parse_integer(text, name), name, caller, low=low, high=high)
    except (TypeError, ValueError) as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _nodes(text: str) -> int:
    return _parse_count(text, "nodes", "plan", 1, _checks.MAX_COUNT)


def _workers(text: str) -> int:
    return _parse_count(text, "workers", "plan", 1, _checks.MAX_WORKERS)


def _time_limit(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number of seconds, not {text!r}") from None
    if not value >= 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"expected 0 or more seconds, not {text}")
    return value


def _neighbours(text: str) -> int:
    return _parse_count(text, "k", "plan", 1, _checks.MAX_COUNT)


def _seed(text: str) -> int:
    return _parse_count(text, "seed", "plan", 0, _checks.MAX_SEED)


class RobotChoice:
    """A robot named by ``--robot``: the robot (None for a point) and the text as given."""

    __slots__ = ("robot", "text")

    def __init__(self, robot: RobotBase | None, text: str) -> None:
        self.robot = robot
        self.text = text


def _robot(text: str) -> RobotChoice:
    try:
        return RobotChoice(parse_robot_text(text), text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _coordinate(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Plan paths through planar polygon worlds with probabilistic roadmaps.",
        epilog="Exit status: 0 path found, 1 no path, 2 bad input, 130 interrupted.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True

    planning = commands.add_parser(
        "plan",
        help="plan a path through a world",
        description=(
            "Build a roadmap of a world, connect the start and the goal to it, find the"
            " shortest path and shorten it."
        ),
        epilog="Exit status: 0 path found, 1 no path, 2 bad input, 130 interrupted.",
    )
    planning.add_argument(
        "world",
        nargs="?",
        metavar="WORLD",
        help=(
            "a world file (JSON), a .map grid, or the name of a bundled world"
            f" (see '{PROG} worlds'); default: {DEFAULT_WORLD}"
        ),
    )
    planning.add_argument(
        "--robot",
        type=_robot,
        metavar="ROBOT",
        help=f"the robot: {', '.join(ROBOT_FORMS)} (default: the world's own robot, else a point)",
    )
    planning.add_argument(
        "--start",
        nargs="+",
        type=_coordinate,
        metavar="Q",
        help="the start: X Y for a point or a disc, X Y [THETA] for a box (THETA 0 when left"
        " out), one angle per joint (radians) for an arm",
    )
    planning.add_argument(
        "--goal", nargs="+", type=_coordinate, metavar="Q", help="the goal, as --start"
    )
    planning.add_argument(
        "--nodes",
        type=_nodes,
        metavar="N",
        help="build exactly N roadmap nodes, then search once (default: grow the roadmap in"
        " rounds until a path is found or the budget is spent)",
    )
    planning.add_argument(
        "--max-nodes",
        type=_nodes,
        metavar="N",
        help=f"node budget of the rounds (default: {DEFAULT_MAX_NODES} without --time-limit)",
    )
    planning.add_argument(
        "--time-limit",
        type=_time_limit,
        metavar="SECONDS",
        help="stop building after this long; the search runs on what was built",
    )
    planning.add_argument(
        "--planner",
        choices=("prm", "lazy-prm", "prm*"),
        default="prm",
        help="prm (default), lazy-prm (checks only the edges it needs) or prm*",
    )
    planning.add_argument(
        "--sampler",
        choices=SAMPLERS,
        default=None,
        help="where nodes are drawn: uniform, or bridge, gaussian or corners for narrow"
        " passages; by default corners for a point in a grid map, gaussian for a robot (uniform"
        " for an arm), uniform otherwise",
    )
    planning.add_argument(
        "--workers",
        type=_workers,
        default=1,
        metavar="N",
        help="threads that answer validity checks; the result is the same for any number",
    )
    planning.add_argument(
        "--k",
        type=_neighbours,
        default=None,
        metavar="K",
        help=f"nearest nodes each new node is offered (default: {DEFAULT_K}, {ROBOT_K} for a"
        " robot)",
    )
    planning.add_argument(
        "--seed",
        type=_seed,
        metavar="S",
        help="seed of the build; the same seed repeats a run exactly (default: a fresh one)",
    )
    planning.add_argument(
        "--roadmap",
        type=Path,
        metavar="FILE",
        help="reuse the roadmap saved in FILE instead of building one (--nodes, --k, --seed"
        " are then unused)",
    )
    planning.add_argument(
        "--save-roadmap",
        type=Path,
        metavar="FILE",
        help="save the roadmap (with the start and goal joined to it) to FILE",
    )
    planning.add_argument(
        "--out",
        type=Path,
        metavar="FILE",
        help="draw the world, roadmap and path into FILE, in the format its suffix names"
        f" ({', '.join(PICTURE_FORMATS)}), or play the path in an animation"
        f" ({', '.join(ANIMATION_SUFFIXES)}; .mp4 needs ffmpeg)",
    )
    planning.add_argument(
        "--json",
        action="store_true",
        help="print the result as one JSON object, and nothing else, on stdout",
    )
    planning.add_argument(
        "--no-simplify", action="store_true", help="keep the roadmap path as found, unshortened"
    )
    planning.set_defaults(run=_run_plan)

    listing = commands.add_parser(
        "worlds",
        help="list the bundled worlds",
        description="List the worlds shipped with tessaroid, usable by name with 'plan'.",
    )
    listing.set_defaults(run=_run_worlds)
    add_bench_command(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the ``tessaroid`` command with ``argv`` (the process's arguments when None).

    Returns:
        The exit status: 0 path found (or listing done), 1 no path, 2 bad input, 130 when
        interrupted with Ctrl-C, 141 when stdout was closed early (nothing is printed then).
    """
    parser = _parser()
    try:
        arguments = parser.parse_args(argv)
    except SystemExit as leaving:  # --help, --version and argparse's own errors
        return leaving.code if isinstance(leaving.code, int) else EXIT_BAD_INPUT
    try:
        status: int = arguments.run(arguments)
        _flush_stdout()
        return status
    except _StdoutClosed:
        # Whoever read stdout has all they wanted (``| head -1``); nothing is left to say.
        _silence_stdout()
        return EXIT_STDOUT_CLOSED
    except KeyboardInterrupt:
        _clear_line(sys.stderr)
        print(f"{PROG}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except (UsageError, ValueError, OSError) as error:
        # WorldError and the roadmap file's errors are ValueErrors; their messages name the
        # file and the fault already.
        print(f"{PROG}: error: {_printable(_one_line(error))}", file=sys.stderr)
        return EXIT_BAD_INPUT


def _emit(text: str) -> None:
    """Writes ``text`` and a newline to stdout, turning a closed stdout into _StdoutClosed."""
    try:
        sys.stdout.write(text + "\n")
    except BrokenPipeError:
        raise _StdoutClosed from None


def _flush_stdout() -> None:
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        raise _StdoutClosed from None


def _silence_stdout() -> None:
    """Points stdout at the null device, so the interpreter's last flush cannot fail again."""
    try:
        fd = sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):  # not a real file (captured in tests)
        return
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, fd)
    finally:
        os.close(null)


def _printable(text: str) -> str:
    """``text`` safe for a terminal: control characters, escapes and lone surrogates are shown
    as backslash escapes instead of being sent raw."""
    if text.isprintable():
        return text
    return "".join(char if char.isprintable() else _escape(char) for char in text)


def _escape(char: str) -> str:
    code = ord(char)
    if code < 0x100:
        return f"\\x{code:02x}"
    if code < 0x10000:
        return f"\\u{code:04x}"
    return f"\\U{code:08x}"


# ---------------------------------------------------------------------------------- plan


def _run_plan(arguments: argparse.Namespace) -> int:
    if arguments.out is not None:
        _picture_format(arguments.out)
        _require_matplotlib()
        if arguments.out.suffix.lower() == ".mp4":
            _require_ffmpeg()
        _require_directory(arguments.out, "--out")
    if arguments.save_roadmap is not None:
        _require_directory(arguments.save_roadmap, "--save-roadmap")

    world, label = _world(arguments.world)
    robot = arguments.robot.robot if arguments.robot is not None else world.robot
    arguments.robot_label = (
        arguments.robot.text if arguments.robot is not None else robot_text(robot)
    )
    start, goal = _endpoints(world, label, robot, arguments)

    roadmap = None
    if arguments.roadmap is not None:
        roadmap = load_roadmap(arguments.roadmap)

    if arguments.k is None:
        arguments.k = DEFAULT_K if robot is None else ROBOT_K
    bar = None
    if (
        roadmap is None
        and arguments.nodes is not None
        and arguments.nodes >= PROGRESS_MIN_NODES
        and sys.stderr.isatty()
    ):
        bar = _ProgressBar(arguments.nodes, sys.stderr)
    try:
        result = plan(
            world,
            start,
            goal,
            robot=robot,
            nodes=arguments.nodes,
            max_nodes=arguments.max_nodes,
            time_limit=arguments.time_limit,
            planner=arguments.planner,
            sampler=arguments.sampler,
            workers=arguments.workers,
            k=arguments.k,
            seed=arguments.seed,
            roadmap=roadmap,
            simplify=not arguments.no_simplify,
            progress=bar,
        )
        if arguments.save_roadmap is not None:
            if bar is not None:
                bar.status(f"saving the roadmap to {arguments.save_roadmap}")
            # Through an open file, so the name given is the name written (numpy would add
            # ".npz" to a bare name).
            with open(arguments.save_roadmap, "wb") as stream:
                save_roadmap(stream, result.roadmap)
        if bar is not None:
            bar.status("listing the roadmap's edges")
        arrays = roadmap_arrays(result.roadmap)
        if arguments.out is not None:
            if bar is not None:
                bar.status(f"drawing {arguments.out}")
            _write_picture(world, result, arrays, arguments.out, robot)
    finally:
        if bar is not None:
            bar.clear()

    edges = len(arrays.edges)
    if arguments.json:
        _emit(json.dumps(_report(label, result, edges, arguments), allow_nan=False))
    else:
        unjoined = (
            []
            if result.found or result.status == "unreachable"
            else _unjoined_endpoints(world, result, robot)
        )
        _emit(_summary(label, result, edges, arguments, unjoined))
    return EXIT_FOUND if result.found else EXIT_NO_PATH


def _world(name: str | None) -> tuple[World, str]:
    """The world named on the command line, and how to name it in messages."""
    if name is None:
        name = DEFAULT_WORLD
    bundled = bundled_worlds()
    if name not in bundled and not os.path.exists(name):
        if os.sep in name or Path(name).suffix:
            raise UsageError(f"{name}: no such file")
        raise UsageError(
            f"{name}: no such file, nor a bundled world (bundled: {', '.join(bundled)})"
        )
    world = load_world(name)
    if name in bundled or not world.name or world.name == Path(name).stem:
        return world, name
    return world, f"{world.name} ({name})"


def _endpoints(
    world: World, label: str, robot: RobotBase | None, arguments: argparse.Namespace
) -> tuple[np.ndarray, np.ndarray]:
    """The start and goal: as given on the command line, else as the world offers them to the
    robot; each checked against the robot's body, so a bad one is refused before planning."""
    offered = world.endpoints_for(robot)
    chosen = []
    missing = []
    for role, given, default in (
        ("start", arguments.start, offered[0]),
        ("goal", arguments.goal, offered[1]),
    ):
        value = _given_configuration(robot, arguments.robot_label, role, given)
        if value is None:
            value = default
        if value is None:
            missing.append(role)
        chosen.append(value)
    if missing:
        numbers = "X Y" if robot is None or isinstance(robot, Disc) else (
            "X Y [THETA]" if isinstance(robot, RigidBody)
            else " ".join(f"Q{i + 1}" for i in range(robot.dimension))
        )  # fmt: skip
        options = " and ".join(f"--{role} {numbers}" for role in missing)
        whose = "" if robot is None else f" for {arguments.robot_label}"
        raise UsageError(f"{label} has no {' or '.join(missing)}{whose}: give {options}")
    start, goal = chosen
    assert start is not None and goal is not None
    if robot is not None:
        start = world.check_configuration(robot, start, "start")
        goal = world.check_configuration(robot, goal, "goal")
    return start, goal


def _given_configuration(
    robot: RobotBase | None, text: str, role: str, given: list[float] | None
) -> np.ndarray | None:
    """A configuration typed on the command line, with as many numbers as the robot needs."""
    if given is None:
        return None
    if isinstance(robot, RigidBody) and len(given) == 2:
        given = [*given, 0.0]
    dimension = 2 if robot is None else robot.dimension
    if len(given) != dimension:
        counts = "2 or 3" if isinstance(robot, RigidBody) else str(dimension)
        raise UsageError(
            f"--{role} takes {counts} numbers ({configuration_text(robot)}) for {text},"
            f" got {len(given)}"
        )
    return np.array(given, dtype=np.float64)


def _picture_format(path: Path) -> str:
    """The format ``--out`` writes, named by the file's suffix (``gif`` or ``mp4`` for an
    animation)."""
    suffix = path.suffix.lower()
    if suffix in ANIMATION_SUFFIXES:
        return suffix[1:]
    if suffix not in PICTURE_FORMATS:
        shown = f"suffix {suffix!r}" if suffix else "no suffix"
        raise UsageError(
            f"--out {path}: {shown} names no picture or animation format this command writes"
            f" (use one of {', '.join((*PICTURE_FORMATS, *ANIMATION_SUFFIXES))})"
        )
    return PICTURE_FORMATS[suffix]


def _unjoined_endpoints(world: World, result: Plan, robot: RobotBase | None) -> list[str]:
    """The endpoints (by role) that no valid motion joins to any of their nearest roadmap
    states: when a plan finds nothing, these, not the roadmap's size, are the first suspects."""
    if result.roadmap.n_states == 0:
        return ["start", "goal"]
    space = world_space(world, seed=0) if robot is None else None
    unjoined = []
    for role, point in (("start", result.start), ("goal", result.goal)):
        found = nearest(result.roadmap, point, min(CONNECT_CANDIDATES, result.roadmap.n_states))
        states = np.array(
            [
                state
                for state in found.states[0]
                if np.all(np.isfinite(state)) and not np.array_equal(state, point)
            ]
        ).reshape(-1, point.shape[0])
        if space is not None:
            joined = any(space.valid_transition(point, state) for state in states)
        else:
            assert robot is not None
            starts = np.repeat(point[np.newaxis, :], len(states), axis=0)
            joined = (
                bool(np.any(robot.valid_motions(world, starts, states))) if len(states) else False
            )
        if not joined:
            unjoined.append(role)
    return unjoined


def _require_matplotlib() -> None:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        from tessaroid.plot import INSTALL_HINT

        raise UsageError(f"--out needs matplotlib: {INSTALL_HINT}") from None


def _require_ffmpeg() -> None:
    from matplotlib import animation

    if not animation.FFMpegWriter.isAvailable():
        raise UsageError("--out: writing .mp4 needs ffmpeg on the PATH; write a .gif instead")


def _require_directory(path: Path, option: str) -> None:
    """Refuses before planning, not after, a file that could not be written."""
    folder = path.parent if str(path.parent) else Path(".")
    if not folder.is_dir():
        raise UsageError(f"{option} {path}: no such directory: {folder}")
    if path.is_dir():
        raise UsageError(f"{option} {path}: is a directory")


def _write_picture(
    world: World, result: Plan, arrays: RoadmapArrays, path: Path, robot: RobotBase | None
) -> None:
    if path.suffix.lower() in ANIMATION_SUFFIXES:
        if not result.found:
            return  # nothing moves: the summary says no path was found
        from tessaroid.plot import animate

        animate(world, result, path, robot=robot)
        return
    # A bare Figure draws with Agg whatever the session's backend, never opens a window and
    # leaves nothing registered with pyplot.
    from matplotlib.figure import Figure

    from tessaroid.plot import plot

    figure = Figure(figsize=(PICTURE_INCHES, PICTURE_INCHES), dpi=PICTURE_DPI)
    axes = figure.add_subplot()
    plot(world, arrays, result, axes, robot=robot)
    figure.savefig(path, dpi=PICTURE_DPI, bbox_inches="tight", format=_picture_format(path))


def _finite(value: float) -> float | None:
    return value if math.isfinite(value) else None


def _report(
    label: str, result: Plan, edges: int, arguments: argparse.Namespace
) -> dict[str, object]:
    planar = result.planar_length
    return {
        "world": label,
        "robot": arguments.robot_label,
        "start": result.start.tolist(),
        "goal": result.goal.tolist(),
        "nodes": result.roadmap.n_states,
        "edges": edges,
        "k": None if arguments.roadmap is not None else arguments.k,
        "seed": result.seed,
        "build_time": result.build_time,
        "query_time": result.query_time,
        "simplify_time": result.simplify_time,
        "found": result.found,
        "cost": _finite(result.cost),
        "length": _finite(result.length),
        "planar_length": None if planar is None else _finite(planar),
        "waypoints": result.waypoints,
        "path": result.path.tolist(),
        "picture": None if arguments.out is None else str(arguments.out),
        "saved_roadmap": None if arguments.save_roadmap is None else str(arguments.save_roadmap),
    }


def _point(point: np.ndarray | Sequence[float]) -> str:
    return "(" + ", ".join(f"{float(value):.6g}" for value in point) + ")"


def _seconds(value: float) -> str:
    if value >= 1:
        return f"{value:.3g} s"
    if value >= 1e-3:
        return f"{value * 1e3:.3g} ms"
    return f"{value * 1e6:.3g} µs"


def _summary(
    label: str, result: Plan, edges: int, arguments: argparse.Namespace, unjoined: list[str]
) -> str:
    lines = [
        f"world      {_printable(label)}: from {_point(result.start)} to {_point(result.goal)}"
    ]
    robot = result.robot if isinstance(result.robot, RobotBase) else None
    if robot is not None:
        lines.append(f"robot      {arguments.robot_label} ({_robot_words(robot)})")
    if arguments.roadmap is not None:
        lines.append(
            f"roadmap    {result.roadmap.n_states} nodes, {edges} edges,"
            f" read from {arguments.roadmap}"
        )
    else:
        lines.append(
            f"roadmap    {result.roadmap.n_states} nodes, {edges} edges, built in"
            f" {_seconds(result.build_time)} (k = {arguments.k})"
        )
    lines.append(
        f"search     {_seconds(result.query_time)}; shortening {_seconds(result.simplify_time)}"
    )
    if result.found:
        planar = result.planar_length
        moved = (
            f", moving {planar:.6g} in the plane"
            if robot is not None and planar is not None
            else ""
        )
        lines.append(
            f"path       found: length {result.length:.6g}{moved}, cost {result.cost:.6g},"
            f" {result.waypoints} waypoints"
        )
        if result.waypoints <= MAX_LISTED_WAYPOINTS:
            lines.append("           " + " -> ".join(_point(p) for p in result.path))
    elif result.status == "unreachable":
        lines.append(
            "path       none exists: the start and the goal lie in different connected parts"
            " of the free room (proven on the grid; no roadmap was built)"
        )
    elif unjoined:
        points = " and ".join(
            f"the {role} {_point(result.start if role == 'start' else result.goal)}"
            for role in unjoined
        )
        lines.append(
            f"path       none found: no valid motion joins {points} to the nearest roadmap"
            " nodes (enclosed, or in a spot the roadmap does not reach)"
        )
    else:
        lines.append(
            f"path       none found ({result.status.replace('_', ' ')}: there may be none;"
            " a larger --max-nodes or --time-limit may find one)"
        )
    # A proof that no path exists draws nothing, so no seed could change the answer.
    if result.seed is not None and result.status != "unreachable":
        lines.append(f"seed       {result.seed} (repeat the run with --seed {result.seed})")
    if arguments.save_roadmap is not None:
        lines.append(f"saved      roadmap to {arguments.save_roadmap}")
    if arguments.out is not None:
        if arguments.out.suffix.lower() not in ANIMATION_SUFFIXES:
            lines.append(f"picture    {arguments.out}")
        elif result.found:
            lines.append(f"animation  {arguments.out}")
        else:
            lines.append(f"animation  none written to {arguments.out}: no path to play")
    return _printable_lines(lines)


def _robot_words(robot: RobotBase) -> str:
    """What a robot is and how far a configuration's numbers go, for the summary."""
    if isinstance(robot, Disc):
        return f"a disc of radius {robot.radius:g}; configurations (x, y)"
    if isinstance(robot, RigidBody):
        return (
            f"a rigid body of {len(robot.footprint)} vertices, reaching {robot.radius:.4g} from"
            " its origin; configurations (x, y, theta); length weighs theta by that reach"
        )
    if isinstance(robot, PlanarArm):
        return (
            f"an arm of {robot.dimension} links, {sum(robot.lengths):g} long; configurations"
            " are joint angles; length weighs each joint by the arm beyond it"
        )
    return type(robot).__name__


def _printable_lines(lines: list[str]) -> str:
    return "\n".join(_printable(line) for line in lines)


class _ProgressBar:
    """A one-line progress bar on a terminal: nodes built, percent, rate; redrawn in place, then
    the stages after the build, until cleared."""

    def __init__(self, total: int, stream: IO[str]) -> None:
        self.total = total
        self.stream = stream
        self.began = time.perf_counter()
        self.drawn_at = -math.inf
        self.shown = False

    def __call__(self, done: int) -> None:
        now = time.perf_counter()
        if now - self.drawn_at < PROGRESS_INTERVAL and done < self.total:
            return
        self.drawn_at = now
        share = min(max(done / self.total, 0.0), 1.0)
        filled = int(share * PROGRESS_WIDTH)
        elapsed = now - self.began
        rate = done / elapsed if elapsed > 0 else 0.0
        bar = "#" * filled + "-" * (PROGRESS_WIDTH - filled)
        speed = f"  {rate:,.0f} nodes/s" if done > 0 else ""
        after = "; searching" if done >= self.total else ""
        self.status(
            f"building roadmap [{bar}] {done}/{self.total} nodes {share:6.1%}{speed}{after}"
        )

    def status(self, text: str) -> None:
        """Replaces the line with ``text``."""
        self.stream.write(f"\r\x1b[2K{text}")
        self.stream.flush()
        self.shown = True

    def clear(self) -> None:
        """Erases the bar, leaving the cursor at the start of an empty line."""
        if self.shown:
            _clear_line(self.stream)
            self.shown = False


def _clear_line(stream: IO[str]) -> None:
    if stream.isatty():
        stream.write("\r\x1b[2K")
        stream.flush()


def _one_line(error: BaseException) -> str:
    text = str(error) or type(error).__name__
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        text = f"{error.filename}: {error.strerror}"
    return " ".join(text.split())


# -------------------------------------------------------------------------------- worlds


def _run_worlds(arguments: argparse.Namespace) -> int:
    del arguments
    names = bundled_worlds()
    width = max(len(name) for name in names)
    for name in names:
        try:
            described = _describe(load_world(name))
        except WorldError as error:
            # A world that needs an optional extra (a map's YAML needs PyYAML) should not hide
            # the rest of the list.
            described = f"cannot be read here: {error}"
        _emit(_printable(f"{name:<{width}}  {described}"))
    return EXIT_FOUND


def _describe(world: World) -> str:
    (xmin, xmax), (ymin, ymax) = world.bounds
    count = len(world.obstacles)
    parts = [
        f"{xmax - xmin:g} x {ymax - ymin:g}",
        f"{count} obstacle{'s' if count != 1 else ''}",
    ]
    if world.boundary is not None:
        parts.append("walled by a boundary")
    if world.start is not None and world.goal is not None:
        parts.append(f"from {_point(world.start)} to {_point(world.goal)}")
    else:
        parts.append("no start or goal (give --start and --goal)")
    if world.robot is not None:
        parts.append(f"for the robot {robot_text(world.robot)}")
    return ", ".join(parts)


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
