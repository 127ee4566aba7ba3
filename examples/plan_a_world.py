"""Plan through a bundled world and draw the result, in ten lines.

Run: python examples/plan_a_world.py   (needs the plot extra: pip install '.[plot]')
"""

import matplotlib.pyplot as plt

import tessaroid

world = tessaroid.load_world("bugtrap")
result = tessaroid.plan(world, seed=7)
print(f"found: {result.found}, length {result.length:.2f}, {result.waypoints} waypoints")
tessaroid.plot(world, result.roadmap, result)
plt.savefig("bugtrap.png", dpi=100)
