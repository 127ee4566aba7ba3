"""A three-link arm swings from one side to the other past the blocks of the arm-reach world.

Run: python examples/planar_arm.py   (needs the plot extra: pip install '.[plot]')
Writes planar_arm.png and planar_arm.gif. The world file names the arm and its start and goal
(joint angles in radians, each relative to the link before), so ``tessaroid plan arm-reach
--out planar_arm.gif`` does the same from the shell.
"""

import math

import matplotlib.pyplot as plt

import tessaroid

world = tessaroid.load_world("arm-reach")
arm = tessaroid.PlanarArm((50.0, 50.0), [20.0, 15.0, 10.0], width=1.5)
# Pointing left, then right: the straight swing down would sweep through a block.
result = tessaroid.plan(world, (math.pi, 0.0, 0.0), (0.0, 0.0, 0.0), robot=arm, seed=3)
print(f"found: {result.found}, length {result.length:.2f}, {result.waypoints} waypoints")
for angles in result.path:
    tip = arm.joints(angles)[-1]
    print(f"  joints {[round(float(a), 3) for a in angles]} put the tip at {tip.round(2)}")
tessaroid.plot(world, plan=result, robot=arm)
plt.savefig("planar_arm.png", dpi=100)
tessaroid.animate(world, result, "planar_arm.gif", robot=arm)
