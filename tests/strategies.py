"""Hostile arguments for property tests, snapshots of the native objects' observable state, and
children that interrupt long native calls.

Every native call in tessaroid must either return a result that meets its invariants or raise
an ordinary Python exception; these strategies feed it what a careless or malicious caller
might: odd dtypes and memory orders, empty arrays, non-finite and extreme numbers, wrong
lengths and integers that do not fit 32 or 64 bits.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from typing import Any

import numpy as np
from hypothesis import HealthCheck, Phase, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from tessaroid import (
    BadStateSizeException,
    EmptyTreeException,
    KD_Tree,
    MissingStateRoadmapException,
    Roadmap,
)

# Reproducible in CI (where sanitizer builds run the same examples several times slower);
# exploring locally. Example counts are set per test to keep the whole suite short.
settings.register_profile(
    "ci", derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow]
)
settings.register_profile("dev", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.register_profile(
    "explore",
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
    phases=[Phase.explicit, Phase.reuse, Phase.generate],
)
#: Longer hunts for faults: TESSAROID_EXAMPLES_SCALE=20 runs twenty times the examples.
EXAMPLES_SCALE = float(os.environ.get("TESSAROID_EXAMPLES_SCALE", "1"))


def examples(count: int) -> int:
    """A test's example count, scaled for long hunts."""
    return max(1, round(count * EXAMPLES_SCALE))


settings.load_profile("ci" if os.environ.get("CI") else os.environ.get("HYPOTHESIS_PROFILE", "dev"))

#: Integers that stress 32- and 64-bit conversions, besides small ones.
EDGE_INTS = [0, 1, -1, 2, 2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**63, -(2**63) - 1, 2**64]
#: Doubles that stress comparisons and arithmetic.
EDGE_FLOATS = [
    0.0,
    -0.0,
    1.0,
    -1.0,
    np.nan,
    np.inf,
    -np.inf,
    1e308,
    -1e308,
    5e-324,
    -5e-324,
    2.0**-52,
]

#: Errors a caller may legitimately see for arguments that make no sense. SystemError (an
#: exception without a Python error set, or a result with one) never belongs here.
CLEAR_ERRORS: tuple[type[BaseException], ...] = (
    TypeError,
    ValueError,
    RuntimeError,
    IndexError,
    OverflowError,
    MemoryError,
    BadStateSizeException,
    EmptyTreeException,
    MissingStateRoadmapException,
)

edge_ints = st.sampled_from(EDGE_INTS) | st.integers(-5, 40)
finite = st.floats(-1e6, 1e6, allow_nan=False, allow_infinity=False)
coordinates = st.sampled_from(EDGE_FLOATS) | finite | st.integers(-3, 3).map(float)


def assert_clear_error(error: BaseException) -> None:
    """A refusal must be an ordinary exception carrying a message, never SystemError."""
    assert not isinstance(error, SystemError), repr(error)
    assert isinstance(error, CLEAR_ERRORS), f"unexpected exception type: {error!r}"
    assert str(error) or isinstance(error, MemoryError), f"no message: {error!r}"


@st.composite
def layouts(draw: st.DrawFn, array: np.ndarray) -> Any:
    """``array`` as a caller might hand it in: C or Fortran order, a strided view, a list."""
    kind = draw(st.sampled_from(["c", "f", "strided", "list", "reversed"]))
    if kind == "f":
        return np.asfortranarray(array)
    if kind == "strided":
        wide = np.zeros((*array.shape[:-1], array.shape[-1] * 2), dtype=array.dtype)
        if array.ndim >= 1 and array.shape[-1] > 0:
            wide[..., ::2] = array
            return wide[..., ::2]
        return array
    if kind == "reversed" and array.ndim >= 1:
        return array[::-1][::-1]
    if kind == "list":
        return array.tolist()
    return np.ascontiguousarray(array)


@st.composite
def float_matrices(
    draw: st.DrawFn, rows: st.SearchStrategy[int], cols: st.SearchStrategy[int], values: Any = None
) -> np.ndarray:
    """A float64 matrix of the drawn shape, values from ``values`` (grid numbers by default)."""
    shape = (draw(rows), draw(cols))
    elements = values if values is not None else st.integers(-4, 4).map(float)
    return draw(hnp.arrays(np.float64, shape, elements=elements))


@st.composite
def hostile_arrays(draw: st.DrawFn, max_side: int = 4) -> Any:
    """Anything array-like: any dimension count, dtype, order, empty or not, extreme values."""
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=max_side))
    dtype = draw(st.sampled_from(["float64", "float32", "int64", "int32", "bool", "object"]))
    if dtype == "object":
        items = st.sampled_from([None, "x", 1.5, 3, [1, 2], object()])
        flat = draw(st.lists(items, min_size=int(np.prod(shape)), max_size=int(np.prod(shape))))
        array = np.empty(len(flat), dtype=object)
        array[:] = flat
        return array.reshape(shape)
    if dtype.startswith("float"):
        with np.errstate(over="ignore"):  # 1e308 becomes inf in float32, as for any caller
            array = draw(hnp.arrays(np.float64, shape, elements=coordinates)).astype(dtype)
    elif dtype == "bool":
        array = draw(hnp.arrays(dtype, shape))
    else:
        array = draw(hnp.arrays(dtype, shape, elements=st.integers(-(2**31), 2**31 - 1)))
    if array.ndim >= 1:
        return draw(layouts(array))
    return array


def tree_snapshot(tree: KD_Tree) -> tuple[Any, ...]:
    """All a KD_Tree shows: its count and the states at every depth, bit for bit."""
    count = tree.count_states()
    levels = []
    depth = 0
    while True:
        level = tree.at_depth(depth)
        if level.shape[0] == 0:
            break
        levels.append((level.shape, level.tobytes()))
        depth += 1
    return count, tuple(levels)


def roadmap_snapshot(roadmap: Roadmap) -> tuple[Any, ...]:
    """All a Roadmap shows: size, states, and every node's neighbour rows and costs."""
    if roadmap.n_states == 0:
        return roadmap.state_size, 0, ()
    nodes = tuple(
        (
            node.state.tobytes(),
            node.neighbors.shape,
            node.neighbors.tobytes(),
            node.costs.tobytes(),
        )
        for node in roadmap.nodes
    )
    return roadmap.state_size, roadmap.n_states, roadmap.states.tobytes(), nodes


def brute_force_sq(stored: np.ndarray, query: np.ndarray) -> np.ndarray:
    """Squared distances from ``query`` to every stored row, in row order.

    A square beyond the largest double is infinite, as it is for the native searches.
    """
    with np.errstate(over="ignore"):
        return np.sum((stored - query[np.newaxis, :]) ** 2, axis=1)


# ------------------------------------------------------------------ robot paths by shapely

#: Largest distance any body point moves between two placements checked along a motion.
SWEEP_STEP = 0.02
#: Placements looked at between two whose joining hull touches an obstacle.
REFINE = 2000


def occupied_region(world: Any) -> Any:
    """The obstacles and everything outside the boundary as one prepared shapely geometry. A
    grid world's region is built from its cells one box each, and everything outside the map,
    independently of the world's own merged rectangles."""
    import shapely

    (x0, x1), (y0, y1) = world.bounds
    far_outside = shapely.box(x0 - 1e3, y0 - 1e3, x1 + 1e3, y1 + 1e3)
    grid = world.grid
    if grid is not None:
        rows, columns = np.nonzero(grid.blocked)
        size = grid.resolution
        left = grid.origin[0] + columns * size
        bottom = grid.origin[1] + (grid.shape[0] - 1 - rows) * size
        cells = shapely.box(left, bottom, left + size, bottom + size)
        parts = [*cells, far_outside.difference(shapely.box(x0, y0, x1, y1))]
    else:
        parts = [shapely.Polygon(ring) for ring in world.obstacles]
        if world.boundary is not None:
            parts.append(far_outside.difference(shapely.Polygon(world.boundary)))
    region = shapely.union_all(parts) if parts else shapely.box(x0, y0, x1, y1).exterior
    shapely.prepare(region)
    return region


def _wrapped(angle: np.ndarray) -> np.ndarray:
    return (angle + np.pi) % (2.0 * np.pi) - np.pi


def _short_turn(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """The turn from a to b the short way round; half a turn goes down from the larger wrapped
    angle, so that a motion and its reverse sweep the same arc."""
    turn = _wrapped(b - a)
    return np.where((turn == -np.pi) & (_wrapped(a) < _wrapped(b)), np.pi, turn)


def robot_outlines(robot: Any, states: np.ndarray) -> np.ndarray:
    """Each state's body as (n, m, 2) vertices: footprint corners, or an arm's joints."""
    from tessaroid import PlanarArm, RigidBody

    if isinstance(robot, RigidBody):
        c, s = np.cos(states[:, 2]), np.sin(states[:, 2])
        x, y = robot.footprint[:, 0], robot.footprint[:, 1]
        rx = states[:, :1] + c[:, None] * x - s[:, None] * y
        ry = states[:, 1:2] + s[:, None] * x + c[:, None] * y
        return np.stack([rx, ry], axis=2)
    assert isinstance(robot, PlanarArm)
    headings = np.cumsum(states, axis=1)
    steps = (
        np.stack([np.cos(headings), np.sin(headings)], axis=2)
        * np.array(robot.lengths)[None, :, None]
    )
    base = np.broadcast_to(robot.base, (len(states), 1, 2))
    return np.concatenate([base, robot.base + np.cumsum(steps, axis=1)], axis=1)


def assert_robot_path_free(world: Any, robot: Any, path: np.ndarray) -> None:
    """Every motion of ``path`` keeps ``robot``'s real body off the obstacles, judged by shapely
    with motions interpolated independently of the planner: a disc's swept capsule exactly; a
    rigid body's or an arm's placements so close that no point moves more than SWEEP_STEP
    between two, none touching the obstacles, and each pair joined by the convex hull of its
    parts (the area swept while translating). A hull may reach a little past what the motion
    sweeps; where one touches, that stretch is looked at again with REFINE placements, each of
    which must be clear: certified motions may pass far closer than SWEEP_STEP to a corner."""
    import shapely

    from tessaroid import Disc, PlanarArm, RigidBody

    region = occupied_region(world)
    path = np.asarray(path, dtype=np.float64)
    assert len(path) >= 1
    if isinstance(robot, Disc):
        if len(path) == 1:
            lines = shapely.points(path)
        else:
            lines = shapely.linestrings(np.stack([path[:-1], path[1:]], axis=1))
        assert np.all(shapely.distance(lines, region) > robot.radius)
        return
    assert isinstance(robot, (RigidBody, PlanarArm))

    def touching(states: np.ndarray) -> np.ndarray:
        """Which placements touch the region."""
        outlines = robot_outlines(robot, states)
        if isinstance(robot, RigidBody):
            return np.asarray(shapely.intersects(shapely.polygons(outlines), region))
        lines = shapely.linestrings(outlines)
        if robot.width > 0:
            return np.asarray(shapely.distance(lines, region) <= robot.width / 2)
        return np.asarray(shapely.intersects(lines, region))

    def hulls_touching(states: np.ndarray) -> np.ndarray:
        """Which consecutive pairs of placements have a hull touching the region."""
        outlines = robot_outlines(robot, states)
        if isinstance(robot, RigidBody):
            pairs = np.concatenate([outlines[:-1], outlines[1:]], axis=1)
            swept = shapely.convex_hull(shapely.multipoints(pairs))
            return np.asarray(shapely.intersects(swept, region))
        # Each link moves as a segment: the hull of its two placements.
        links = np.stack([outlines[:, :-1], outlines[:, 1:]], axis=2)  # (n, links, 2, 2)
        count = links.shape[1]
        pairs = np.concatenate([links[:-1], links[1:]], axis=2).reshape(-1, 4, 2)
        swept = shapely.convex_hull(shapely.multipoints(pairs))
        if robot.width > 0:
            hit = shapely.distance(swept, region) <= robot.width / 2
        else:
            hit = shapely.intersects(swept, region)
        return np.asarray(hit).reshape(-1, count).any(axis=1)

    for a, b in zip(path[:-1], path[1:]):
        if isinstance(robot, RigidBody):
            delta = np.append(b[:2] - a[:2], _short_turn(a[2], b[2]))
            bound = float(np.hypot(*delta[:2]) + robot.radius * abs(delta[2]))
        else:
            wraps = np.array([limit is None for limit in robot.limits])
            delta = np.where(wraps, _short_turn(a, b), b - a)
            beyond = np.cumsum(np.array(robot.lengths)[::-1])[::-1]
            bound = float(np.sum(beyond * np.abs(delta)))
        count = max(2, int(np.ceil(bound / SWEEP_STEP)) + 1)
        t = np.linspace(0.0, 1.0, count)
        states = a + t[:, None] * delta
        where = f"the motion {a.tolist()} -> {b.tolist()}"
        assert not touching(states).any(), f"{where} touches an obstacle"
        for i in np.flatnonzero(hulls_touching(states)):
            fine = np.linspace(t[i], t[i + 1], REFINE)
            assert not touching(a + fine[:, None] * delta).any(), f"{where} touches an obstacle"


# --- long calls and Ctrl-C ---------------------------------------------------------------------

#: A call stopped by an interrupt must have spent at most this share of the processor time that
#: the whole call would take. Both figures grow alike on a busy machine and under the
#: sanitizers; a call that went on to the end, leaving Python to raise the pending
#: KeyboardInterrupt afterwards, spends all of it.
MOST_WORK_BEFORE_A_STOP = 0.5
#: Seconds after which a child counts as hung. Only a guard against a test that never ends,
#: sized for a sanitizer build on a loaded machine; never a measure of speed.
HANG_GUARD = 600

#: Prepended to a child's code: ``interrupted(work, delay)`` runs ``work()`` with a
#: KeyboardInterrupt raised ``delay`` seconds in, as Ctrl-C would, and returns whether it was
#: interrupted and the processor seconds it took; ``cpu_of(work)`` measures an uninterrupted
#: run. Processor time counts every thread of the process, and only while it runs.
INTERRUPTING = """
import json, signal, sys, time

def cpu_of(work):
    began = time.process_time()
    work()
    return time.process_time() - began

def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt

def interrupted(work, delay):
    signal.signal(signal.SIGALRM, _raise_interrupt)
    began = time.process_time()
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        work()
        stopped = False
    except KeyboardInterrupt:
        stopped = True
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return stopped, time.process_time() - began
"""


def child_report(code: str, *args: str) -> dict[str, Any]:
    """Runs ``INTERRUPTING`` and then ``code`` in a child interpreter, and returns the JSON object
    that the last line of its output holds (an editable install may print before it)."""
    done = subprocess.run(
        [sys.executable, "-c", INTERRUPTING + code, *args],
        capture_output=True,
        text=True,
        timeout=HANG_GUARD,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    report: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    return report


def assert_stopped_early(report: dict[str, Any]) -> None:
    """The child's call was interrupted, having spent well under the work it was asked for."""
    assert report["stopped"], report
    assert report["spent"] <= MOST_WORK_BEFORE_A_STOP * report["asked"], report


def maze_walls(cells: int, seed: int, width: int = 1) -> np.ndarray:
    """Blocked cells of a perfect maze carved by a randomised depth-first walk over cells x
    cells rooms: one way between any two rooms, turning often; corridors and walls are
    ``width`` cells wide, with a wall all round."""
    rng = np.random.default_rng(seed)
    size = 2 * cells + 1
    walls = np.ones((size, size), dtype=bool)
    seen = np.zeros((cells, cells), dtype=bool)
    stack = [(0, 0)]
    seen[0, 0] = True
    walls[1, 1] = False
    while stack:
        r, c = stack[-1]
        options = [
            (r + dr, c + dc)
            for dr, dc in ((1, 0), (-1, 0), (0, 1), (0, -1))
            if 0 <= r + dr < cells and 0 <= c + dc < cells and not seen[r + dr, c + dc]
        ]
        if not options:
            stack.pop()
            continue
        nr, nc = options[int(rng.integers(len(options)))]
        seen[nr, nc] = True
        walls[1 + 2 * nr, 1 + 2 * nc] = False
        walls[1 + r + nr, 1 + c + nc] = False
        stack.append((nr, nc))
    return np.kron(walls, np.ones((width, width), dtype=bool))
