"""Python threads sharing kd-trees and roadmaps through the calls that release the lock.

Readers of one shared tree and one shared roadmap must get exactly the answers of the same
calls made one after another, while other threads build and change objects of their own. A
change to an object that another thread is reading is refused with RuntimeError, never torn.
This file is also the workload of the ThreadSanitizer pass (ci/check.py tsan), so it keeps its
sizes small enough to run under the sanitizer.
"""

from __future__ import annotations

import threading
from collections.abc import Callable
from typing import Any

import numpy as np
import pytest

import tessaroid
from tessaroid import KD_Tree, Roadmap, WorldSpace, _planning, nearest

READERS = 4
ROUNDS = 3
ATTEMPTS = 20
#: Far from every stored state and every query, so a change that gets in does not alter
#: any answer the readers compare.
FAR = 1e6


def run_threads(targets: list[Callable[[], Any]]) -> list[Any]:
    """Run every target on a thread of its own, all released at once; re-raise any error."""
    barrier = threading.Barrier(len(targets))
    results: list[Any] = [None] * len(targets)
    errors: list[BaseException] = []

    def runner(i: int, target: Callable[[], Any]) -> None:
        try:
            barrier.wait()
            results[i] = target()
        except BaseException as error:
            errors.append(error)

    threads = [threading.Thread(target=runner, args=(i, t)) for i, t in enumerate(targets)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results


@pytest.fixture(scope="module")
def world_space() -> Callable[[int], WorldSpace]:
    world = tessaroid.load_world("maze")
    return lambda seed: tessaroid.world_space(world, seed=seed)


@pytest.fixture(scope="module")
def shared(world_space) -> tuple[KD_Tree, Roadmap, np.ndarray, np.ndarray]:
    rng = np.random.default_rng(7)
    tree_states = rng.integers(0, 20, size=(1500, 3)).astype(float)  # many ties
    tree = KD_Tree(tree_states)
    roadmap = _planning.build_roadmap(world_space(3), 400, 8)
    return tree, roadmap, rng.uniform(0, 20, size=(300, 3)), rng.uniform(0, 20, size=(300, 2))


def answers(tree: KD_Tree, roadmap: Roadmap, tree_queries, map_queries) -> tuple[bytes, ...]:
    found = nearest(tree, tree_queries, 5, workers=2)
    ids, squared = _planning.query_roadmap(roadmap, map_queries, 4, workers=2)
    states = _planning.roadmap_states_of(roadmap, ids)
    return (
        found.indices.tobytes(),
        found.squared_distances.tobytes(),
        found.states.tobytes(),
        ids.tobytes(),
        squared.tobytes(),
        states.tobytes(),
    )


def roadmap_bytes(roadmap: Roadmap) -> tuple[bytes, ...]:
    parts = _planning.roadmap_parts(roadmap)
    return tuple(np.asarray(parts[key]).tobytes() for key in sorted(parts))


def test_readers_agree_with_serial_calls_while_others_build(shared, world_space) -> None:
    tree, roadmap, tree_queries, map_queries = shared
    expected = answers(tree, roadmap, tree_queries, map_queries)
    # Each builder makes its own roadmap and tree; the same seed must give the same roadmap
    # as when built alone.
    alone = roadmap_bytes(_planning.build_roadmap(world_space(11), 250, 6, batch_size=50))

    def reader() -> list[tuple[bytes, ...]]:
        return [answers(tree, roadmap, tree_queries, map_queries) for _ in range(ROUNDS)]

    def builder() -> tuple[tuple[bytes, ...], int]:
        built = _planning.build_roadmap(world_space(11), 250, 6, batch_size=50)
        own = KD_Tree(np.zeros((0, 2)))
        for state in built.states:
            own.append_state(state)
        for state in built.states[:20]:
            assert own.nearest_neighbor(state).tolist() == state.tolist()
        return roadmap_bytes(built), own.count_states()

    results = run_threads([reader] * READERS + [builder, builder])
    for rounds in results[:READERS]:
        assert all(result == expected for result in rounds)
    for built, count in results[READERS:]:
        assert built == alone and count == 250


@pytest.mark.parametrize("kind", ["tree", "roadmap"])
def test_a_change_during_a_read_is_refused_or_harmless(shared, kind) -> None:
    # Fresh copies: the shared objects stay as the other test expects them.
    tree, roadmap, tree_queries, map_queries = shared
    tree = _planning.kd_tree_from_parts(**_planning.kd_tree_parts(tree))
    roadmap = _planning.roadmap_from_parts(**_planning.roadmap_parts(roadmap))
    big = np.tile(tree_queries if kind == "tree" else map_queries, (40, 1))
    if kind == "tree":
        expected = nearest(tree, big, 5).indices.tobytes()
    else:
        expected = _planning.query_roadmap(roadmap, big, 5)[0].tobytes()
    count_before = tree.count_states() if kind == "tree" else roadmap.n_states
    done = threading.Event()
    outcome: dict[str, Any] = {"refused": 0, "added": 0, "values": []}

    def read() -> bytes:
        try:
            if kind == "tree":
                return nearest(tree, big, 5, workers=2).indices.tobytes()
            return _planning.query_roadmap(roadmap, big, 5, workers=2)[0].tobytes()
        finally:
            done.set()

    def change() -> None:
        i = len(outcome["values"]) + outcome["refused"]
        while not done.is_set():
            i += 1
            try:
                if kind == "tree":
                    tree.append_state(np.full(3, FAR + i))
                else:
                    roadmap.add_node(np.full(2, FAR + i), np.zeros((0, 2)), np.zeros(0))
            except RuntimeError as error:
                assert "being read by another thread" in str(error)
                outcome["refused"] += 1
            else:
                outcome["added"] += 1
                outcome["values"].append(FAR + i)

    # A short read may slip between two changes; repeat until a change met a read.
    for _ in range(ATTEMPTS):
        done.clear()
        read_result, _ = run_threads([read, change])
        assert read_result == expected
        if outcome["refused"]:
            break
    # Whatever got in got in whole: counted once and findable; the rest left no trace.
    if kind == "tree":
        assert tree.count_states() == count_before + outcome["added"]
        for value in outcome["values"]:
            assert tree.nearest_neighbor(np.full(3, value)).tolist() == [value] * 3
    else:
        assert roadmap.n_states == count_before + outcome["added"]
        assert len(roadmap.states) == roadmap.n_states
        for value in outcome["values"]:
            assert roadmap.node_at(np.full(2, value)).state.tolist() == [value] * 2
    # The read ran with the lock released for long enough that the changer met it.
    assert outcome["refused"] > 0


def test_many_threads_change_their_own_objects(world_space) -> None:
    rng = np.random.default_rng(5)
    batches = [rng.uniform(0, 10, size=(300, 2)) for _ in range(4)]

    def grow(states: np.ndarray) -> tuple[bytes, bytes]:
        tree = KD_Tree(states[:100])
        roadmap = Roadmap(2)
        previous = None
        for state in states[100:]:
            tree.append_state(state)
            neighbors = np.zeros((0, 2)) if previous is None else previous[np.newaxis]
            roadmap.add_node(state, neighbors, np.ones(len(neighbors)))
            previous = state
        found = nearest(tree, states, 3, workers=2)
        ids, _ = _planning.query_roadmap(roadmap, states, 3, workers=2)
        return found.indices.tobytes(), ids.tobytes()

    expected = [grow(states) for states in batches]
    assert run_threads([lambda s=s: grow(s) for s in batches]) == expected


def test_builds_that_share_their_work_among_threads_match_the_builds_of_one() -> None:
    """Builds whose groups of draws are searched, checked and added by two threads each (the
    states of a group stored beside its edge lists), several at once from Python threads:
    every roadmap is bit for bit that of the same seed built on one thread, and each node's
    edges reach their own ends."""
    world = tessaroid.load_world("narrow-passage")
    seeds = (3, 4)

    def build(seed: int, workers: int) -> tuple[bytes, ...]:
        result = tessaroid.plan(world, nodes=2600, k=8, seed=seed, workers=workers, simplify=False)
        assert result.workers == workers
        arrays = tessaroid.roadmap_arrays(result.roadmap)
        assert len(arrays.states) == 2600
        return roadmap_bytes(result.roadmap)

    expected = [build(seed, 1) for seed in seeds]
    assert run_threads([lambda seed=seed: build(seed, 2) for seed in seeds]) == expected


def test_plans_on_one_grid_share_its_proof_of_separation() -> None:
    """Threads planning for discs of different radii in one grid world share the grid's
    components, which it keeps for the last radius asked: each plan must get the answer it
    gets alone, whichever radius the others asked for in between."""
    grid = np.zeros((12, 21), dtype=bool)
    grid[:, 10] = True
    grid[5:7, 10] = False  # a door two cells wide
    world = tessaroid.World.from_grid(grid)
    start, goal = (4.0, 6.0), (17.0, 6.0)

    def status(radius: float) -> str:
        robot = tessaroid.Disc(radius)
        return tessaroid.plan(world, start, goal, robot=robot, seed=1, max_nodes=40).status

    radii = [0.4, 1.25, 0.6, 1.5] * 2
    expected = [status(radius) for radius in radii]
    assert expected.count("unreachable") == len(radii) // 2
    assert run_threads([lambda r=radius: status(r) for radius in radii]) == expected
