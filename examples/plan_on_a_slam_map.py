"""Plan on a SLAM map (an image and its YAML, as map servers save them) and draw the result.

The bundled "office" map is 160 x 120 cells of 5 cm; its origin, the lower-left corner of the
map, is (0, 0), so the start and goal below are in metres on the map. Grey (unexplored) cells
are blocked; pass unknown="free" to World.load to plan through them.

Run: python examples/plan_on_a_slam_map.py   (needs the maps and plot extras:
pip install '.[maps,plot]'). Your own map: tessaroid.World.load("path/to/map.yaml").
"""

import matplotlib.pyplot as plt

import tessaroid

world = tessaroid.load_world("office")
print(world)
result = tessaroid.plan(world, (0.5, 0.5), (7.4, 5.4), nodes=2000, seed=3)
print(f"found: {result.found}, length {result.length:.2f} m, {result.waypoints} waypoints")
tessaroid.plot(world, result.roadmap, result)
plt.savefig("office.png", dpi=100)
