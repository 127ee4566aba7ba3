"""A 4 x 1 box gets out of the bug trap: plan, draw the body along the path, and animate it.

Run: python examples/robot_in_a_bugtrap.py   (needs the plot extra: pip install '.[plot]')
Writes box_in_bugtrap.png and box_in_bugtrap.gif. The same from the shell:
    tessaroid plan bugtrap --robot box:4x1 --out box_in_bugtrap.gif
"""

import matplotlib.pyplot as plt

import tessaroid

world = tessaroid.load_world("bugtrap")
box = tessaroid.RigidBody.box(4.0, 1.0)
# Poses are (x, y, theta): start in the trap lying flat, end outside standing upright.
result = tessaroid.plan(world, (42.0, 50.0, 0.0), (90.0, 50.0, 1.5708), robot=box, seed=7)
print(
    f"found: {result.found}, length {result.length:.2f} (turns included),"
    f" {result.planar_length:.2f} travelled in the plane, {result.waypoints} waypoints"
)
tessaroid.plot(world, plan=result, robot=box)
plt.savefig("box_in_bugtrap.png", dpi=100)
tessaroid.animate(world, result, "box_in_bugtrap.gif", robot=box)
