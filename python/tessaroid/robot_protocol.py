"""How a robot takes part in :func:`tessaroid.plan`.

A robot is any object with a ``dimension`` (the length of its configurations) and a method
``_native_space(world, seed)`` that returns a ``tessaroid._planning.NativeSpace``: the robot's
StateSpace (bounds, metric, interpolation) and ValidityChecker (its body against the world's
obstacles), built natively. ``plan(world, start, goal, robot=robot)`` then plans in that space
with the same planners, query and shortening as every other space; start and goal are
configurations of ``dimension`` coordinates. See src/planning/native_space.hpp for the native
side.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Protocol, runtime_checkable

if TYPE_CHECKING:
    from tessaroid._planning import NativeSpace
    from tessaroid.world import World


@runtime_checkable
class Robot(Protocol):
    """What :func:`tessaroid.plan` asks of a robot."""

    @property
    def dimension(self) -> int:
        """The number of coordinates of a configuration."""
        ...

    def _native_space(self, world: World, seed: int) -> NativeSpace:
        """The robot's configuration space in ``world``, for the native planners.

        ``seed`` is the plan's seed, for a space that draws anything at random of its own.
        """
        ...

    def describe(self) -> str:
        """A text that changes whenever the robot's shape or motion changes; roadmaps built
        for the robot carry it in their fingerprint."""
        ...
