"""The one place where batch runs meet the planning API.

Everything the batch runner knows of planners, robots and their results goes through
:func:`prepare` and :func:`solve`; when the planning API grows (more planners, robots, native
queries, richer results), this module is all that changes.
"""

from __future__ import annotations

import time
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from tessaroid._core import Roadmap
from tessaroid.fingerprint import Stamp, fingerprint, remember, world_label
from tessaroid.planner import BATCH_SIZE, DEFAULT_K, DEFAULT_NODES, plan, world_space
from tessaroid.spaces import build_roadmap
from tessaroid.world import World

__all__ = [
    "DEFAULT_PLANNER",
    "Outcome",
    "Prepared",
    "check_planner",
    "check_robot",
    "prepare",
    "solve",
]

FloatArray = npt.NDArray[np.float64]

#: The planner a scenario file is run with when none is named.
DEFAULT_PLANNER = "prm"
#: Planners by name, with their parameters and defaults.
PLANNERS: dict[str, dict[str, Any]] = {
    "prm": {"nodes": DEFAULT_NODES, "k": DEFAULT_K, "simplify": True},
}
#: Robots by name.
ROBOTS = ("point",)


@dataclass(frozen=True)
class Prepared:
    """What a planner builds once per world and reuses for every query: a roadmap."""

    roadmap: Roadmap
    build_time: float


@dataclass(frozen=True)
class Outcome:
    """One query's result, as the batch records it."""

    found: bool
    path: FloatArray
    length: float | None
    time: float
    nodes: int | None
    nodes_expanded: int | None
    status: str
    checks: int | None


def check_planner(name: str, parameters: Mapping[str, Any] | None = None) -> str:
    """``name`` if it is a known planner and ``parameters`` fit it; else ValueError."""
    if name not in PLANNERS:
        raise ValueError(f"unknown planner {name!r} (known: {', '.join(sorted(PLANNERS))})")
    for key, value in (parameters or {}).items():
        if key not in PLANNERS[name]:
            raise ValueError(
                f"planner {name!r} has no parameter {key!r}"
                f" (it has: {', '.join(sorted(PLANNERS[name]))})"
            )
        default = PLANNERS[name][key]
        if isinstance(default, bool):
            if not isinstance(value, bool):
                raise ValueError(f"parameter {key!r} of {name!r} must be true or false")
        elif isinstance(value, bool) or not isinstance(value, int) or value < 1:
            raise ValueError(
                f"parameter {key!r} of {name!r} must be a whole number >= 1, not {value!r}"
            )
    return name


def check_robot(name: str) -> str:
    """``name`` if it is a known robot; else ValueError."""
    if name not in ROBOTS:
        raise ValueError(f"unknown robot {name!r} (known: {', '.join(ROBOTS)})")
    return name


def _settings(planner: str, parameters: Mapping[str, Any]) -> dict[str, Any]:
    return {**PLANNERS[planner], **parameters}


def prepare(
    world: World, robot: str, planner: str, parameters: Mapping[str, Any], seed: int
) -> Prepared:
    """Build what ``planner`` reuses across the queries of ``world`` from ``seed``."""
    check_robot(robot)
    settings = _settings(check_planner(planner, parameters), parameters)
    began = time.perf_counter()
    space = world_space(world, seed=seed)
    roadmap = build_roadmap(space, settings["nodes"], settings["k"], batch_size=BATCH_SIZE)
    # Built from this world's own space, so it is this world's: stamped as plan() stamps what
    # it builds, which spares every query the check of a roadmap of unknown origin.
    remember(roadmap, Stamp(fingerprint(world), world_label(world)))
    return Prepared(roadmap=roadmap, build_time=time.perf_counter() - began)


def solve(
    world: World,
    prepared: Prepared,
    planner: str,
    parameters: Mapping[str, Any],
    start: tuple[float, float],
    goal: tuple[float, float],
) -> Outcome:
    """Answer one query with a prepared roadmap.

    plan() joins the start and goal to the roadmap only for the time of the query and leaves
    it as it was, so no answer depends on the queries before it and any row can be repeated
    alone.
    """
    settings = _settings(planner, parameters)
    nodes = prepared.roadmap.n_states
    began = time.perf_counter()
    result = plan(world, start, goal, roadmap=prepared.roadmap, simplify=settings["simplify"])
    elapsed = time.perf_counter() - began
    return Outcome(
        found=result.found,
        path=np.asarray(result.path, dtype=np.float64),
        length=result.length if result.found else None,
        time=elapsed,
        nodes=nodes,
        nodes_expanded=result.nodes_expanded,
        status=result.status,
        checks=None,
    )
