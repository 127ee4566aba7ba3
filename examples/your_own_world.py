"""Describe a world in Python, save it, plan many queries on one roadmap, save the roadmap.

Run: python examples/your_own_world.py
"""

from __future__ import annotations

import tessaroid

# Rings may be listed in either direction: a ring's role sets what it blocks.
world = tessaroid.World(
    bounds=((0.0, 10.0), (0.0, 10.0)),
    obstacles=[
        [[2.0, 0.0], [4.0, 0.0], [4.0, 7.0], [2.0, 7.0]],
        [[6.0, 3.0], [6.0, 10.0], [8.0, 10.0], [8.0, 3.0]],
    ],
    start=(0.5, 9.5),
    goal=(9.5, 0.5),
    name="two walls",
)
world.save("two-walls.json")

first = tessaroid.plan(world, nodes=1500, seed=1)
print(f"built {first.roadmap.n_states} nodes in {first.build_time * 1e3:.1f} ms")
for start, goal in [((0.5, 9.5), (9.5, 0.5)), ((1.0, 1.0), (9.0, 9.0))]:
    # Reusing the roadmap skips the build: each query only connects, searches and shortens.
    result = tessaroid.plan(world, start, goal, roadmap=first.roadmap)
    print(f"{start} -> {goal}: length {result.length:.3f} in {result.query_time * 1e3:.2f} ms")

tessaroid.save_roadmap("two-walls-roadmap.npz", first.roadmap)
again = tessaroid.load_roadmap("two-walls-roadmap.npz")
print("reloaded:", again.n_states, "nodes")
