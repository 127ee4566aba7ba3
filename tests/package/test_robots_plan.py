"""Planning for robots with bodies: every returned path is checked with shapely, motion by motion,
sampled far more finely than the bodies' clearances."""

from __future__ import annotations

import math
import shutil

import networkx as nx
import numpy as np
import pytest
import shapely
from strategies import assert_robot_path_free

import tessaroid
from tessaroid import Disc, PlanarArm, RigidBody, World, _planning
from tessaroid.robot_plot import path_states

#: Body placements checked per path: consecutive ones lie a few hundredths apart or closer.
SAMPLES = 3000


def occupied(world: World) -> shapely.Geometry:
    parts = [shapely.Polygon(r) for r in world.obstacles]
    (x0, x1), (y0, y1) = world.bounds
    frame = shapely.box(x0, y0, x1, y1)
    if world.boundary is not None:
        parts.append(shapely.box(x0 - 1e3, y0 - 1e3, x1 + 1e3, y1 + 1e3).difference(
            shapely.Polygon(world.boundary)
        ))  # fmt: skip
    region = shapely.union_all(parts) if parts else frame.exterior
    shapely.prepare(region)
    return region


def bodies(robot: Disc | RigidBody | PlanarArm, states: np.ndarray) -> np.ndarray:
    if isinstance(robot, Disc):
        return shapely.buffer(shapely.points(states), robot.radius, quad_segs=64)
    if isinstance(robot, RigidBody):
        c, s = np.cos(states[:, 2]), np.sin(states[:, 2])
        x, y = robot.footprint[:, 0], robot.footprint[:, 1]
        rx = states[:, :1] + c[:, None] * x - s[:, None] * y
        ry = states[:, 1:2] + s[:, None] * x + c[:, None] * y
        return shapely.polygons(np.stack([rx, ry], axis=2))
    headings = np.cumsum(states, axis=1)
    steps = (
        np.stack([np.cos(headings), np.sin(headings)], axis=2)
        * np.array(robot.lengths)[None, :, None]
    )
    joints = np.concatenate(
        [np.broadcast_to(robot.base, (len(states), 1, 2)), robot.base + np.cumsum(steps, axis=1)],
        axis=1,
    )
    return shapely.linestrings(joints)


def assert_path_free(world: World, robot: Disc | RigidBody | PlanarArm, path: np.ndarray) -> None:
    region = occupied(world)
    states = path_states(robot, world, path, SAMPLES)
    if isinstance(robot, Disc):
        # The exact sweep: every motion's capsule keeps clear of the region.
        lines = shapely.linestrings(np.stack([path[:-1], path[1:]], axis=1))
        assert np.all(shapely.distance(lines, region) > robot.radius)
        return
    geometries = bodies(robot, states)
    if isinstance(robot, PlanarArm) and robot.width > 0:
        assert np.all(shapely.distance(geometries, region) > robot.width / 2)
    else:
        assert not np.any(shapely.intersects(geometries, region))


NARROW = tessaroid.load_world("narrow-passage")
BUGTRAP = tessaroid.load_world("bugtrap")
ARM_WORLD = tessaroid.load_world("arm-reach")


@pytest.mark.parametrize(
    ("world", "robot", "start", "goal", "nodes"),
    [
        (NARROW, Disc(0.5), (10.0, 20.0), (90.0, 80.0), 3000),
        (BUGTRAP, RigidBody.box(6.0, 1.5), (42.0, 50.0, 0.0), (90.0, 50.0, 2.0), 1000),
        (
            ARM_WORLD,
            PlanarArm((50.0, 50.0), [20.0, 15.0, 10.0], width=1.5),
            (math.pi, 0.0, 0.0),  # the straight swing down is blocked
            (0.0, 0.0, 0.0),
            300,
        ),
    ],
)
def test_robot_paths_are_free_for_the_real_body(
    world: World,
    robot: Disc | RigidBody | PlanarArm,
    start: tuple[float, ...],
    goal: tuple[float, ...],
    nodes: int,
) -> None:
    result = tessaroid.plan(world, start, goal, robot=robot, nodes=nodes, seed=3)
    assert result.found, result.status
    assert result.path.shape[1] == robot.dimension
    np.testing.assert_allclose(result.path[0], start)
    np.testing.assert_allclose(result.path[-1], goal)
    assert_path_free(world, robot, result.path)
    # The native checker agrees on every waypoint and motion of the path.
    assert robot.valid_states(world, result.path).all()
    assert robot.valid_motions(world, result.path[:-1], result.path[1:]).all()


@pytest.mark.parametrize("seed", [0, 1, 2, 3])
def test_a_box_crosses_the_narrow_passage_with_the_default_planner(seed: int) -> None:
    # The gap is 2 high and 10 long: the 4 x 1 box fits only lying nearly flat, a corridor about
    # 1e-4 of its configurations.
    box = RigidBody.box(4.0, 1.0)
    start, goal = (10.0, 20.0, 0.0), (90.0, 80.0, 0.0)
    result = tessaroid.plan(NARROW, start, goal, robot=box, seed=seed, max_nodes=100_000)
    assert result.found, result.status
    assert_path_free(NARROW, box, result.path)
    assert robot_valid(NARROW, box, result.path)
    # Through the gap: some waypoint or motion lies between the walls.
    states = path_states(box, NARROW, result.path, SAMPLES)
    inside = (states[:, 0] > 45.0) & (states[:, 0] < 55.0)
    assert inside.any() and np.all(np.abs(states[inside, 1] - 50.0) < 1.0)


def test_a_robot_with_a_free_straight_motion_builds_nothing() -> None:
    box = RigidBody.box(4.0, 1.0)
    result = tessaroid.plan(BUGTRAP, (10.0, 10.0, 0.0), (90.0, 12.0, 1.0), robot=box, seed=1)
    assert result.found and result.nodes == 0
    np.testing.assert_array_equal(result.path, [[10.0, 10.0, 0.0], [90.0, 12.0, 1.0]])
    assert_path_free(BUGTRAP, box, result.path)
    # Out of the trap the straight motion is blocked, and a roadmap is grown.
    trapped = tessaroid.plan(BUGTRAP, (42.0, 50.0, 0.0), (90.0, 50.0, 0.0), robot=box, seed=1)
    assert trapped.found and trapped.nodes > 0
    assert_path_free(BUGTRAP, box, trapped.path)


def robot_valid(world: World, robot: Disc | RigidBody | PlanarArm, path: np.ndarray) -> bool:
    """Whether the robot's own checker takes every waypoint and motion of the path."""
    return bool(
        robot.valid_states(world, path).all()
        and robot.valid_motions(world, path[:-1], path[1:]).all()
    )


def test_a_disc_too_wide_for_the_passage_finds_no_path() -> None:
    result = tessaroid.plan(NARROW, (10.0, 20.0), (90.0, 80.0), robot=Disc(1.0), nodes=800, seed=1)
    assert not result.found  # the gap is 2 high: a disc of diameter 2 touches both walls


def test_robot_endpoints_in_collision_are_refused() -> None:
    with pytest.raises(ValueError, match="start"):
        tessaroid.plan(NARROW, (49.0, 20.0), (90.0, 80.0), robot=Disc(0.5), nodes=50, seed=1)


@pytest.mark.not_under_sanitizer(
    "matplotlib and Pillow load native code the sanitizer runtime rejects"
)
def test_plot_and_animate_draw_the_body(tmp_path: object) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("PIL")
    import matplotlib

    matplotlib.use("Agg")
    from pathlib import Path

    from PIL import Image

    from tessaroid.robot_plot import BODY_LABEL, GHOST_LABEL

    arm = PlanarArm((50.0, 50.0), [20.0, 15.0, 10.0], width=1.5)
    result = tessaroid.plan(
        ARM_WORLD, (math.pi, 0.0, 0.0), (0.0, 0.0, 0.0), robot=arm, nodes=300, seed=0
    )
    ax = tessaroid.plot(ARM_WORLD, plan=result, robot=arm)
    labels = [line.get_label() for line in ax.lines]
    assert labels.count(BODY_LABEL) == 2 and GHOST_LABEL in labels
    target = Path(str(tmp_path)) / "arm.gif"
    tessaroid.animate(ARM_WORLD, result, target, robot=arm, frames=12)
    with Image.open(target) as movie:
        assert movie.n_frames == 12
    with pytest.raises(ValueError, match=r"\.gif or \.mp4"):
        tessaroid.animate(ARM_WORLD, result, Path(str(tmp_path)) / "arm.txt", robot=arm)


@pytest.mark.parametrize(
    ("robot", "start", "goal"),
    [
        (Disc(1.0), (-5.0, 5.0), (9.0, 5.0)),
        (Disc(1.0), (1.0, 1.0), (9.0, 10.5)),
        (RigidBody([(-1, -0.5), (1, -0.5), (1, 0.5), (-1, 0.5)]), (1.0, 12.0, 0.0), (9, 5, 0)),
    ],
)
def test_a_body_placed_outside_a_world_without_a_boundary_is_refused(
    robot: Disc | RigidBody, start: tuple[float, ...], goal: tuple[float, ...]
) -> None:
    # Outside the bounds nothing blocks the body, but nothing is sampled either: a path from
    # there would leave the world the user described.
    world = World(bounds=((0, 10), (0, 10)), obstacles=[[(4, 4), (6, 4), (6, 6), (4, 6)]])
    assert world.boundary is None
    with pytest.raises(tessaroid.WorldError, match=r"(start|goal) .* outside the bounds"):
        tessaroid.plan(world, start, goal, robot=robot, seed=1)


def test_a_drawn_trail_bends_at_every_waypoint() -> None:
    from tessaroid.robot_plot import _trail

    box = RigidBody.box(4.0, 1.0)
    path = np.array([[10.0, 10.0, 0.0], [30.0, 12.0, 1.0], [31.0, 40.0, -2.0], [70.0, 41.0, 0.5]])
    points, at = _trail(box, BUGTRAP, path, 7)
    assert np.all(np.diff(at) > 0)
    # Every waypoint is on the trail, and every trail point on the path's polyline: the line
    # drawn through them is the path the body's origin takes, corners included.
    for waypoint in path[:, :2]:
        assert np.min(np.linalg.norm(points - waypoint, axis=1)) == 0.0
    polyline = shapely.LineString(path[:, :2])
    assert np.all(shapely.distance(shapely.points(points), polyline) < 1e-9)


def node_ids(parts: dict[str, object]) -> tuple[np.ndarray, list[list[int]]]:
    """The roadmap's states and, per node, its neighbours' ids."""
    states = np.asarray(parts["states"])
    rows = np.asarray(parts["neighbor_rows"])
    offsets = np.asarray(parts["row_offsets"])
    where = {tuple(state): i for i, state in enumerate(states)}
    return states, [
        [where[tuple(row)] for row in rows[offsets[i] : offsets[i + 1]]] for i in range(len(states))
    ]


@pytest.mark.parametrize(
    ("world", "robot", "start", "goal"),
    [
        (BUGTRAP, RigidBody.box(4.0, 1.0), (42.0, 50.0, 0.0), (90.0, 50.0, 0.0)),
        (
            ARM_WORLD.with_robot(None),
            PlanarArm((50.0, 50.0), [15.0, 15.0, 15.0], width=1.5),
            (math.pi - 0.01, 0.0, 0.0),
            (0.0, 0.0, 0.0),
        ),
    ],
    ids=["box", "arm"],
)
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_endpoints_joined_once_per_component_reach_what_every_link_reaches(
    world: World,
    robot: RigidBody | PlanarArm,
    start: tuple[float, ...],
    goal: tuple[float, ...],
    seed: int,
) -> None:
    """A query joining each endpoint to one state per component (checked in waves) finds a path
    exactly when joining it to every candidate does, through the nearest reachable candidate of
    each component those links reach (components by networkx, distances by the metric)."""
    native = robot._native_space(world, 0)
    built = tessaroid.plan(
        world, start, goal, robot=robot, nodes=20, k=1, seed=seed, connect="component"
    )
    states, neighbours = node_ids(dict(_planning.roadmap_parts(built.roadmap)))
    graph = nx.Graph()
    graph.add_nodes_from(range(len(states)))
    graph.add_edges_from((i, j) for i, targets in enumerate(neighbours) for j in targets)
    component = {n: c for c, members in enumerate(nx.connected_components(graph)) for n in members}
    assert len(set(component.values())) > 1  # else there is nothing to choose between
    space = robot.state_space(world)
    draws = space.sample(400, seed=seed)
    free = draws[robot.valid_states(world, draws)]
    ends = [np.array(start), np.array(goal), *free[:6]]  # and more, where the body is free
    for a, b in zip(ends[::2], ends[1::2], strict=True):
        every = _planning.query_path(native, built.roadmap, a, b, connect="every")
        once = _planning.query_path(native, built.roadmap, a, b, connect="component")
        assert once["found"] == every["found"]
        if once["found"]:
            assert_robot_path_free(world, robot, np.asarray(once["path"]))
            assert once["cost"] >= every["cost"] - 1e-9 * every["cost"]
        for role, point in (("start_links", a), ("goal_links", b)):
            all_links = [n for n in every[role] if n < len(states)]
            chosen = [n for n in once[role] if n < len(states)]
            # One link into each component any link reaches, and the nearest such one.
            assert sorted(component[n] for n in chosen) == sorted({component[n] for n in all_links})
            assert set(chosen) <= set(all_links)
            for n in chosen:
                rivals = [m for m in all_links if component[m] == component[n]]
                gaps = space.distance(np.repeat(point[None], len(rivals), 0), states[rivals])
                assert space.distance(point[None], states[n][None])[0] <= gaps.min() + 1e-9
            # The goal is offered the start by either rule.
            assert (len(states) in once[role]) == (len(states) in every[role])


@pytest.mark.parametrize("links", [3, 7])
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_more_routes_and_joint_shortcuts_keep_paths_free_and_never_longer(
    links: int, seed: int
) -> None:
    """Straightening single joints and more, independent roadmaps (a second, then ranked ones):
    the path stays free for the real arm (shapely), joins the exact endpoints, is never longer
    than the roadmap path it came from nor than the path of fewer routes, and the same seed gives
    the same path."""
    world = ARM_WORLD.with_robot(None)
    arm = PlanarArm((50.0, 50.0), [45.0 / links] * links, width=1.5)
    start = np.zeros(links)
    start[0] = math.pi - 0.01
    goal = np.zeros(links)
    native = arm._native_space(world, 0)
    common = {
        "k": 30,
        "seed": seed,
        "connect": "component",
        "first_round": 10,
        "search_first": True,
        "slide_steps": 6,
        "max_nodes": 20000,
        "partial_shortcuts": True,
    }
    first = _planning.solve(native, start, goal, routes=1, **common)
    both = _planning.solve(native, start, goal, routes=2, **common)
    again = _planning.solve(native, start, goal, routes=2, **common)
    many = _planning.solve(native, start, goal, routes=6, **common)
    many_again = _planning.solve(native, start, goal, routes=6, **common)
    assert first["status"] == both["status"] == many["status"] == "found"
    np.testing.assert_array_equal(both["path"], again["path"])
    np.testing.assert_array_equal(many["path"], many_again["path"])
    # The first search is the same either way; other routes only ever replace its path by a
    # shorter one.
    np.testing.assert_array_equal(first["roadmap_path"], both["roadmap_path"])
    np.testing.assert_array_equal(first["roadmap_path"], many["roadmap_path"])
    space = arm.state_space(world)
    for result in (first, both, many):
        path = np.asarray(result["path"])
        np.testing.assert_array_equal(path[0], start)
        np.testing.assert_array_equal(path[-1], goal)
        assert_robot_path_free(world, arm, path)
        measured = float(np.sum(space.distance(path[:-1], path[1:])))
        assert measured == pytest.approx(result["length"], rel=1e-9)
    roadmap_path = np.asarray(first["roadmap_path"])
    assert len(first["path"]) <= len(roadmap_path)
    assert first["length"] <= float(np.sum(space.distance(roadmap_path[:-1], roadmap_path[1:])))
    assert many["length"] <= both["length"] <= first["length"]
    with pytest.raises(ValueError, match="routes must be at least 1, not 0"):
        _planning.solve(native, start, goal, routes=0, **common)


@pytest.mark.parametrize("seed", [0, 1])
def test_a_uniform_first_round_is_the_uniform_roadmap_then_the_sampler_takes_over(
    seed: int,
) -> None:
    """With uniform_first_round, the first round is node for node what uniform draws build from
    the same seed, whatever the sampler; the later rounds draw from the sampler."""
    box = RigidBody.box(4.0, 1.0)
    # Across the narrow passage: no path in the first rounds, so every round is grown.
    native = box._native_space(NARROW, 0)
    start, goal = np.array([10.0, 20.0, 0.0]), np.array([90.0, 80.0, 0.0])

    def states(sampler: str, nodes: int, uniform_first: bool) -> np.ndarray:
        out = _planning.solve(
            native, start, goal, seed=seed, k=30, connect="component", first_round=10,
            max_nodes=nodes, sampler=sampler, uniform_first_round=uniform_first, simplify=False,
        )  # fmt: skip
        return np.asarray(dict(_planning.roadmap_parts(out["roadmap"]))["states"])

    uniform = states("uniform", 10, uniform_first=False)
    np.testing.assert_array_equal(states("gaussian", 10, uniform_first=True), uniform)
    assert not np.array_equal(states("gaussian", 10, uniform_first=False), uniform)
    # A budget past the first round: its first ten nodes are the uniform ones, the rest not.
    grown = states("gaussian", 30, uniform_first=True)
    assert len(grown) == 30
    np.testing.assert_array_equal(grown[:10], uniform)
    assert not np.array_equal(grown, states("uniform", 30, uniform_first=False))


def test_a_hard_query_grows_no_second_route() -> None:
    """Past a thousand nodes the first path is the path: the second roadmap would cost about the
    whole search again."""
    box = RigidBody.box(4.0, 1.0)
    native = box._native_space(NARROW, 0)
    start, goal = np.array([10.0, 20.0, 0.0]), np.array([90.0, 80.0, 0.0])
    common = {"k": 30, "seed": 0, "connect": "component", "first_round": 10, "sampler": "gaussian"}
    first = _planning.solve(native, start, goal, routes=1, **common)
    both = _planning.solve(native, start, goal, routes=2, **common)
    assert first["status"] == both["status"] == "found"
    assert first["nodes"] > 1000
    np.testing.assert_array_equal(first["path"], both["path"])
    assert_robot_path_free(NARROW, box, np.asarray(both["path"]))


def test_a_world_keeps_one_workspace_and_plans_on_it_as_on_a_fresh_one() -> None:
    """The workspace a world keeps answers as one made afresh for an equal world: the same
    roadmap and path, bit for bit, whichever copy of the world is asked, and the path clear."""
    from tessaroid.robots import workspace_of

    arm = PlanarArm((50.0, 50.0), [20.0, 15.0, 10.0], width=1.5)
    start, goal = (math.pi - 0.01, 0.0, 0.0), (0.0, 0.0, 0.0)
    world = World.from_dict(ARM_WORLD.to_dict())
    kept = workspace_of(world)
    assert workspace_of(world) is kept
    assert workspace_of(world.with_endpoints((5.0, 5.0), None)) is kept
    twin = World.from_dict(ARM_WORLD.to_dict())
    for seed in (0, 1):
        first = tessaroid.plan(world, start, goal, robot=arm, seed=seed, max_nodes=2000)
        again = tessaroid.plan(world, start, goal, robot=arm, seed=seed, max_nodes=2000)
        fresh = tessaroid.plan(twin, start, goal, robot=arm, seed=seed, max_nodes=2000)
        assert first.found
        for other in (again, fresh):
            np.testing.assert_array_equal(other.path, first.path)
            np.testing.assert_array_equal(other.roadmap_path, first.roadmap_path)
            assert other.nodes == first.nodes
        assert_path_free(world, arm, first.path)


@pytest.mark.parametrize(
    ("world", "robot", "start", "goal", "first"),
    [
        (
            ARM_WORLD.with_robot(None),
            PlanarArm((50.0, 50.0), [15.0, 15.0, 15.0], width=1.5),
            (math.pi - 0.01, 0.0, 0.0),
            (0.0, 0.0, 0.0),
            tessaroid.ARM_FIRST_ROUND_NODES,
        ),
        (
            BUGTRAP,
            RigidBody.box(4.0, 1.0),
            (42.0, 50.0, 0.0),
            (90.0, 50.0, 0.0),
            tessaroid.ROBOT_FIRST_ROUND_NODES,
        ),
        (BUGTRAP, Disc(2.0), (42.0, 50.0), (90.0, 50.0), tessaroid.DISC_FIRST_ROUND_NODES),
    ],
)
def test_rounds_start_from_the_robots_first_round_and_double(
    world: World,
    robot: PlanarArm | RigidBody | Disc,
    start: tuple[float, ...],
    goal: tuple[float, ...],
    first: int,
) -> None:
    """An arm's and a disc's rounds start from their own first rounds, a body's from the
    robots' one; each round doubles the roadmap, so it holds the first round times a power of
    two (these queries are answered at a round's end, not partway through one)."""
    for seed in range(4):
        result = tessaroid.plan(world, start, goal, robot=robot, seed=seed, max_nodes=100_000)
        assert result.found
        rounds = result.nodes / first
        assert rounds >= 1 and rounds == 2 ** round(math.log2(rounds)), result.nodes
        assert_path_free(world, robot, result.path)


def movie_frames(target) -> list[np.ndarray]:  # type: ignore[no-untyped-def]
    """Every frame of a GIF (by Pillow) or an MP4 (decoded by ffmpeg), as RGB arrays."""
    if str(target).endswith(".gif"):
        from PIL import Image

        with Image.open(target) as movie:
            found = []
            for i in range(movie.n_frames):
                movie.seek(i)
                found.append(np.asarray(movie.convert("RGB")).astype(int))
            return found
    import subprocess

    probe = ["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0"]
    width, height = map(int, subprocess.check_output([*probe, str(target)]).split(b","))
    raw = subprocess.check_output(
        ["ffmpeg", "-v", "error", "-i", str(target), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
    )
    return list(np.frombuffer(raw, dtype=np.uint8).reshape(-1, height, width, 3).astype(int))


@pytest.mark.parametrize("suffix", [".gif", ".mp4"])
def test_an_animation_moves_the_body_from_start_to_goal_over_an_unchanged_picture(
    tmp_path, suffix: str
) -> None:
    """Each frame shows the body, in its own colour, where the path has it at that moment
    (mapped to pixels by the same axes a full drawing uses), and leaves the rest of the world
    as drawn: white stays white, frame after frame (exactly in a GIF; an MP4's compression may
    shade it by a few levels)."""
    pytest.importorskip("PIL")
    if suffix == ".mp4" and (shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None):
        pytest.skip("no ffmpeg on this machine")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import to_rgb

    from tessaroid.plot import MOVING_BODY_COLOUR

    world = tessaroid.load_world("bugtrap")
    box = RigidBody.box(4.0, 1.0)
    result = tessaroid.plan(world, (42.0, 50.0, 0.0), (90.0, 50.0, 1.5708), robot=box, seed=7)
    frames = 9
    target = tmp_path / f"box{suffix}"
    tessaroid.animate(world, result, target, robot=box, frames=frames)
    ax = tessaroid.plot(world, plan=result, show_roadmap=False, robot=box)
    ax.figure.canvas.draw()
    height = ax.figure.canvas.get_width_height()[1]
    centres = ax.transData.transform(path_states(box, world, result.path, frames)[:, :2])
    plt.close(ax.figure)
    # The body is drawn nine tenths opaque: over the white background, this is its colour.
    colour = np.round((0.9 * np.array(to_rgb(MOVING_BODY_COLOUR)) + 0.1) * 255)
    # Agg rounds by one level; an MP4's compression shades white by a few (and thin shapes'
    # colours by more, as it halves the colour planes, so those are not asked of it).
    near = 1 if suffix == ".gif" else 12
    pictures = movie_frames(target)
    assert len(pictures) == frames
    for i, picture in enumerate(pictures):
        assert picture.shape[0] == height
        assert (picture[:3, :3] >= 255 - near // 4).all()  # the figure's corner: background
        # Nothing else drawn is blue: the body's pixels, over whatever they cover.
        rows, columns = np.nonzero(picture[..., 2] > picture[..., 0] + 60)
        assert len(rows) > 50, i
        if i == frames // 2 and suffix == ".gif":  # out in the open, its own colour kept
            assert (np.abs(picture - colour) <= near).all(axis=2).sum() > 10
        # The body's pixels gather around where the path puts the body's origin.
        seen = np.array([columns.mean(), height - 1 - rows.mean()])
        assert np.linalg.norm(seen - centres[i]) < 6.0, (i, seen, centres[i])
