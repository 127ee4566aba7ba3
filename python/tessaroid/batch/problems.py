"""Problems to run in a batch, read from grid scenario files or from experiment files.

A problem is one query (start, goal) in one world, to be solved by one planner with one set of
parameters from one seed. Problems sharing a world, robot, planner, parameters and seed form a
group: a worker builds the group's roadmap once and answers all the group's queries with it.
"""

from __future__ import annotations

import functools
import hashlib
import itertools
import json
import math
import os
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np

from tessaroid.batch.adapter import DEFAULT_PLANNER, check_planner, check_robot
from tessaroid.fingerprint import fingerprint as world_fingerprint
from tessaroid.world import World, WorldError, bundled_worlds, load_world

__all__ = [
    "BatchInputError",
    "Problem",
    "WorldRef",
    "experiment_problems",
    "load_problems",
    "scenario_problems",
]

#: The first line of a scenario file, and the version numbers it may carry.
SCEN_VERSIONS = ("1", "1.0")
#: Fields of a scenario line: bucket, map, width, height, start x, y, goal x, y, reference.
SCEN_FIELDS = 9
#: Random queries per world when an experiment file names none.
DEFAULT_QUERIES = 10
#: Tries at drawing a free point before a world is declared too crowded for random queries.
MAX_POINT_DRAWS = 100_000
#: Experiment file keys.
_EXPERIMENT_KEYS = ("name", "worlds", "robots", "planners", "seeds", "queries", "query_seed")


class BatchInputError(ValueError):
    """A scenario or experiment file that cannot be used: which file, which line, and why."""


@dataclass(frozen=True)
class WorldRef:
    """A world as the workers get it: a stable key, where it came from, and the world itself.

    The world travels with every task that needs it, so workers need no copy of its file; a
    worker rebuilds it only the first time, and reuses it for every later task that carries
    the same world (recognised by a fingerprint of its contents).
    """

    key: str
    source: str | None
    world: World = field(repr=False, compare=False)
    fingerprint: str = field(default="", repr=False)

    def __post_init__(self) -> None:
        if not self.fingerprint:
            # The world's name is part of the key: rows name their world by it.
            text = f"{self.world.name!r}:{world_fingerprint(self.world)}"
            object.__setattr__(self, "fingerprint", hashlib.sha1(text.encode()).hexdigest())

    def load(self) -> World:
        return self.world

    def __reduce__(self) -> tuple[Any, ...]:
        # Worlds pickle by value (grid worlds by their cells), so any world kind travels.
        return (_restore_ref, (self.key, self.source, self.fingerprint, self.world))


#: Worlds this process has rebuilt from tasks, by fingerprint.
_known_worlds: dict[str, World] = {}
#: Worlds a worker keeps; they are small next to roadmaps, but a long batch may see many.
_KNOWN_WORLDS = 16


def _restore_ref(key: str, source: str | None, fingerprint: str, data: World) -> WorldRef:
    world = _known_worlds.get(fingerprint)
    if world is None:
        world = data
        if len(_known_worlds) >= _KNOWN_WORLDS:
            _known_worlds.pop(next(iter(_known_worlds)))
        _known_worlds[fingerprint] = world
    return WorldRef(key=key, source=source, world=world, fingerprint=fingerprint)


@dataclass(frozen=True)
class Problem:
    """One run of a batch: a query in a world, by a planner with its parameters and seed."""

    problem: str
    world: WorldRef
    start: tuple[float, float]
    goal: tuple[float, float]
    robot: str = "point"
    planner: str = DEFAULT_PLANNER
    parameters: str = "{}"
    seed: int = 0
    reference_length: float | None = None
    bucket: int | None = None

    @property
    def group(self) -> tuple[str, str, str, str, int]:
        """Problems with the same group share one roadmap."""
        return (self.world.fingerprint, self.robot, self.planner, self.parameters, self.seed)

    @functools.cached_property
    def run_id(self) -> str:
        """A stable name of this run, the same in every process and every session."""
        text = json.dumps(
            [
                self.problem,
                self.world.key,
                self.world.fingerprint,
                [float(v) for v in self.start],
                [float(v) for v in self.goal],
                self.robot,
                self.planner,
                self.parameters,
                self.seed,
            ]
        )
        return hashlib.sha1(text.encode()).hexdigest()[:20]


def canonical_parameters(parameters: Mapping[str, Any]) -> str:
    """Parameters as JSON text with sorted keys, so equal parameters give equal text."""
    return json.dumps(dict(parameters), sort_keys=True, separators=(",", ":"))


# -------------------------------------------------------------------------- scenarios


def scenario_problems(
    path: str | os.PathLike[str],
    *,
    planners: Sequence[tuple[str, Mapping[str, Any]]] = ((DEFAULT_PLANNER, {}),),
    seeds: Sequence[int] = (0,),
    robot: str = "point",
) -> list[Problem]:
    """The problems of a grid scenario file, for each planner and seed.

    The file starts with ``version 1``; each further line holds nine TAB-separated fields:
    bucket, map, map width, map height, start x, start y, goal x, goal y, reference length.
    The map is the file of that name beside the scenario file. x counts columns and y rows
    from the top; start and goal are placed at cell centres, in the world's coordinates, where
    y grows upwards (row r of a map of height H spans y from H - 1 - r to H - r).

    Raises:
        BatchInputError: the file cannot be read, a line is malformed (with its number), a map
            is missing or differs in size, or a start or goal is blocked.
    """
    source = Path(path)
    try:
        lines = source.read_text(encoding="utf-8").splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise BatchInputError(f"{source}: cannot read: {error}") from None
    if not lines:
        raise BatchInputError(f"{source}, line 1: empty file; expected 'version 1'")
    words = lines[0].split()
    if len(words) != 2 or words[0] != "version" or words[1] not in SCEN_VERSIONS:
        raise BatchInputError(f"{source}, line 1: expected 'version 1', got {lines[0]!r}")
    for name, _ in planners:
        check_planner(name)
    check_robot(robot)

    worlds: dict[str, tuple[WorldRef, int, int]] = {}
    queries: list[tuple[str, WorldRef, tuple[float, float], tuple[float, float], float, int]] = []
    for number, line in enumerate(lines[1:], start=2):
        if not line.strip():
            continue
        where = f"{source}, line {number}"
        fields = line.rstrip("\r\n").split("\t")
        if len(fields) != SCEN_FIELDS:
            raise BatchInputError(
                f"{where}: expected {SCEN_FIELDS} TAB-separated fields (bucket, map, width,"
                f" height, start x, start y, goal x, goal y, length), got {len(fields)}"
            )
        bucket = _integer(fields[0], "bucket", where)
        map_name = fields[1]
        width, height = (
            _integer(fields[i], name, where) for i, name in ((2, "width"), (3, "height"))
        )
        sx, sy, gx, gy = (
            _integer(fields[i], name, where)
            for i, name in ((4, "start x"), (5, "start y"), (6, "goal x"), (7, "goal y"))
        )
        reference = _number(fields[8], "reference length", where)
        if map_name not in worlds:
            worlds[map_name] = _scenario_map(source, map_name, where)
        ref, map_width, map_height = worlds[map_name]
        if (width, height) != (map_width, map_height):
            raise BatchInputError(
                f"{where}: the map {map_name} is {map_width} wide and {map_height} high,"
                f" not {width} x {height}"
            )
        start = _cell_centre(sx, sy, width, height, "start", where)
        goal = _cell_centre(gx, gy, width, height, "goal", where)
        for role, point in (("start", start), ("goal", goal)):
            if not ref.world.is_free(point):
                raise BatchInputError(f"{where}: the {role} cell is blocked in {map_name}")
        queries.append((f"{source.name}:{number}", ref, start, goal, reference, bucket))

    return [
        Problem(
            problem=name,
            world=ref,
            start=start,
            goal=goal,
            robot=robot,
            planner=planner,
            parameters=canonical_parameters(parameters),
            seed=seed,
            reference_length=reference,
            bucket=bucket,
        )
        for planner, parameters in planners
        for seed in seeds
        for name, ref, start, goal, reference, bucket in queries
    ]


def _scenario_map(source: Path, map_name: str, where: str) -> tuple[WorldRef, int, int]:
    # Scenario files name their maps with the folders of whoever made them: the map is looked
    # for beside the scenario, by file name alone.
    map_path = source.parent / Path(map_name.replace("\\", "/")).name
    if not map_path.is_file():
        raise BatchInputError(f"{where}: the map {map_name!r} is not beside it ({map_path})")
    try:
        world = World.load(map_path)
    except (WorldError, OSError) as error:
        raise BatchInputError(f"{where}: the map {map_path} cannot be read: {error}") from None
    (_, x_high), (_, y_high) = world.bounds
    ref = WorldRef(key=map_path.name, source=str(map_path.resolve()), world=world)
    return ref, int(x_high), int(y_high)


def _cell_centre(
    x: int, y: int, width: int, height: int, role: str, where: str
) -> tuple[float, float]:
    if not (0 <= x < width and 0 <= y < height):
        raise BatchInputError(
            f"{where}: the {role} cell ({x}, {y}) is outside the {width} x {height} map"
        )
    return (x + 0.5, height - y - 0.5)


def _integer(text: str, what: str, where: str) -> int:
    try:
        return int(text.strip(), 10)
    except ValueError:
        raise BatchInputError(f"{where}: the {what} must be a whole number, not {text!r}") from None


def _number(text: str, what: str, where: str) -> float:
    try:
        value = float(text.strip())
    except ValueError:
        raise BatchInputError(f"{where}: the {what} must be a number, not {text!r}") from None
    if not math.isfinite(value) or value < 0:
        raise BatchInputError(f"{where}: the {what} must be finite and at least 0, not {text!r}")
    return value


# ------------------------------------------------------------------------- experiments


def experiment_problems(path: str | os.PathLike[str]) -> list[Problem]:
    """The problems of an experiment file (YAML, or JSON, which YAML reads as well).

    The file holds one mapping::

        worlds: [bugtrap, {path: maps/arena.map}, {scen: maps/arena.scen}]
        robots: [point]
        planners:
          - {planner: prm, parameters: {nodes: [500, 2000], k: 15}}
        seeds: [1, 2, 3]
        queries: 20        # random queries per world (not for scenario files)
        query_seed: 7

    A world is a bundled name, a path (relative to the experiment file), or a mapping with
    ``path`` or ``scen`` and optionally ``name``. A parameter given as a list is varied: the
    planner runs with every combination. Every planner runs from every seed on every query.

    Raises:
        BatchInputError: the file cannot be read or parsed, or an entry is wrong; the message
            names the file and the line of the entry.
    """
    import yaml

    source = Path(path)
    try:
        text = source.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise BatchInputError(f"{source}: cannot read: {error}") from None
    try:
        node = yaml.compose(text, Loader=yaml.SafeLoader)
        data = yaml.safe_load(text)
    except yaml.YAMLError as error:
        mark = getattr(error, "problem_mark", None)
        line = f", line {mark.line + 1}" if mark is not None else ""
        problem = getattr(error, "problem", None) or str(error)
        raise BatchInputError(f"{source}{line}: not valid YAML or JSON: {problem}") from None
    lines = _LineFinder(source, node)
    if not isinstance(data, dict):
        raise BatchInputError(f"{lines.at(())}: expected a mapping with 'worlds' and 'planners'")
    for key in data:
        if key not in _EXPERIMENT_KEYS:
            raise BatchInputError(
                f"{lines.at((key,))}: unknown key {key!r} (known: {', '.join(_EXPERIMENT_KEYS)})"
            )
    for key in ("worlds", "planners"):
        if key not in data:
            raise BatchInputError(f"{lines.at(())}: the experiment has no {key!r}")

    seeds = _seeds(data.get("seeds", [0]), lines)
    robots = _list(data.get("robots", ["point"]), ("robots",), lines)
    for i, robot in enumerate(robots):
        try:
            check_robot(robot)
        except ValueError as error:
            raise BatchInputError(f"{lines.at(('robots', i))}: {error}") from None
    queries = data.get("queries", DEFAULT_QUERIES)
    if isinstance(queries, bool) or not isinstance(queries, int) or queries < 1:
        raise BatchInputError(f"{lines.at(('queries',))}: 'queries' must be a whole number >= 1")
    query_seed = data.get("query_seed", 0)
    if isinstance(query_seed, bool) or not isinstance(query_seed, int) or query_seed < 0:
        raise BatchInputError(f"{lines.at(('query_seed',))}: 'query_seed' must be >= 0")
    planners = _planners(data["planners"], lines)

    problems: list[Problem] = []
    for i, entry in enumerate(_list(data["worlds"], ("worlds",), lines)):
        where = lines.at(("worlds", i))
        for robot in robots:
            scen = _scenario_entry(entry, source)
            if scen is not None:
                try:
                    problems += scenario_problems(scen, planners=planners, seeds=seeds, robot=robot)
                except BatchInputError as error:
                    raise BatchInputError(f"{where}: {error}") from None
                continue
            ref = _world_entry(entry, source, where)
            pairs = random_queries(ref.world, queries, query_seed, ref.key)
            problems += [
                Problem(
                    problem=f"{ref.key}:{q}",
                    world=ref,
                    start=start,
                    goal=goal,
                    robot=robot,
                    planner=planner,
                    parameters=canonical_parameters(parameters),
                    seed=seed,
                )
                for planner, parameters in planners
                for seed in seeds
                for q, (start, goal) in enumerate(pairs)
            ]
    return problems


def random_queries(
    world: World, count: int, seed: int, key: str
) -> list[tuple[tuple[float, float], tuple[float, float]]]:
    """``count`` start and goal pairs drawn uniformly from the free room of ``world``.

    The same world key and seed give the same queries, whatever planners or seeds they are
    run with, so planners are compared on equal terms.
    """
    salt = int.from_bytes(hashlib.sha1(key.encode()).digest()[:8], "little")
    rng = np.random.default_rng([seed, salt])
    (x_low, x_high), (y_low, y_high) = world.bounds
    points: list[tuple[float, float]] = []
    draws = 0
    while len(points) < 2 * count:
        draws += 1
        if draws > MAX_POINT_DRAWS:
            raise BatchInputError(f"{key}: no free point found in {MAX_POINT_DRAWS} draws")
        point = (float(rng.uniform(x_low, x_high)), float(rng.uniform(y_low, y_high)))
        if world.is_free(point):
            points.append(point)
    return [(points[2 * i], points[2 * i + 1]) for i in range(count)]


def _scenario_entry(entry: object, source: Path) -> Path | None:
    if isinstance(entry, dict) and "scen" in entry:
        return source.parent / str(entry["scen"])
    if isinstance(entry, str) and entry.endswith(".scen"):
        return source.parent / entry
    return None


def _world_entry(entry: object, source: Path, where: str) -> WorldRef:
    name: str | None = None
    if isinstance(entry, dict):
        unknown = set(entry) - {"path", "name"}
        if unknown or "path" not in entry:
            raise BatchInputError(
                f"{where}: a world is a name, a path, or a mapping with 'path' (and 'name') or"
                f" 'scen'; got keys {sorted(map(str, entry))}"
            )
        name = None if entry.get("name") is None else str(entry["name"])
        entry = entry["path"]
    if not isinstance(entry, str):
        raise BatchInputError(f"{where}: a world is named by text, not {entry!r}")
    try:
        if entry in bundled_worlds():
            return WorldRef(key=name or entry, source=entry, world=load_world(entry))
        path = (source.parent / entry).resolve()
        if not path.is_file():
            raise BatchInputError(
                f"{where}: no world file {str(path)!r}, nor a bundled world named {entry!r}"
            )
        world = World.load(path)
    except (WorldError, OSError) as error:
        raise BatchInputError(f"{where}: {error}") from None
    return WorldRef(key=name or path.name, source=str(path), world=world)


def _planners(entries: object, lines: _LineFinder) -> list[tuple[str, dict[str, Any]]]:
    result: list[tuple[str, dict[str, Any]]] = []
    for i, entry in enumerate(_list(entries, ("planners",), lines)):
        where = lines.at(("planners", i))
        if isinstance(entry, str):
            entry = {"planner": entry}
        if not isinstance(entry, dict) or "planner" not in entry:
            raise BatchInputError(f"{where}: a planner is a name or a mapping with 'planner'")
        unknown = set(entry) - {"planner", "parameters"}
        if unknown:
            raise BatchInputError(f"{where}: unknown planner keys {sorted(map(str, unknown))}")
        parameters = entry.get("parameters") or {}
        if not isinstance(parameters, dict):
            raise BatchInputError(f"{where}: 'parameters' must be a mapping")
        try:
            name = check_planner(str(entry["planner"]))
        except ValueError as error:
            raise BatchInputError(f"{where}: {error}") from None
        varied = [
            [(key, v) for v in (value if isinstance(value, list) else [value])]
            for key, value in parameters.items()
        ]
        for combination in itertools.product(*varied):
            chosen = dict(combination)
            try:
                check_planner(name, chosen)
            except (ValueError, TypeError) as error:
                raise BatchInputError(f"{where}: {error}") from None
            result.append((name, chosen))
    return result


def _seeds(value: object, lines: _LineFinder) -> list[int]:
    seeds = _list(value if isinstance(value, list) else [value], ("seeds",), lines)
    for seed in seeds:
        if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2**64:
            raise BatchInputError(
                f"{lines.at(('seeds',))}: seeds are whole numbers from 0 to 2**64 - 1, not {seed!r}"
            )
    return list(seeds)


def _list(value: object, keys: tuple[object, ...], lines: _LineFinder) -> list[Any]:
    if not isinstance(value, list) or not value:
        raise BatchInputError(f"{lines.at(keys)}: expected a non-empty list")
    return value


class _LineFinder:
    """Line numbers of the entries of a parsed YAML document, for messages."""

    def __init__(self, source: Path, node: Any) -> None:
        self.source = source
        self.node = node

    def at(self, keys: Iterable[object]) -> str:
        import yaml

        node = self.node
        line = 1 if node is None else node.start_mark.line + 1
        for key in keys:
            child = None
            if isinstance(node, yaml.MappingNode):
                for k, v in node.value:
                    if k.value == key:
                        child = v
                        line = k.start_mark.line + 1
                        break
            elif (
                isinstance(node, yaml.SequenceNode)
                and isinstance(key, int)
                and 0 <= key < len(node.value)
            ):
                child = node.value[key]
                line = child.start_mark.line + 1
            if child is None:
                break
            node = child
        return f"{self.source}, line {line}"


def load_problems(
    path: str | os.PathLike[str],
    *,
    planners: Sequence[tuple[str, Mapping[str, Any]]] | None = None,
    seeds: Sequence[int] | None = None,
) -> list[Problem]:
    """The problems of a ``.scen`` scenario file or of an experiment file (YAML or JSON).

    ``planners`` and ``seeds`` apply to scenario files, which name neither.
    """
    if Path(path).suffix.lower() == ".scen":
        return scenario_problems(
            path,
            planners=planners if planners is not None else ((DEFAULT_PLANNER, {}),),
            seeds=seeds if seeds is not None else (0,),
        )
    if planners is not None or seeds is not None:
        raise BatchInputError(f"{path}: planners and seeds of an experiment are set in its file")
    return experiment_problems(path)
