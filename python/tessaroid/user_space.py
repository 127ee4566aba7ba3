"""Configuration spaces written in Python with numpy, planned in by the native planners.

Subclass :class:`Space`, give it ``bounds`` and the two batched checks, and pass an instance to
:func:`tessaroid.plan`. The planners ask whole batches at a time: one call of ``valid_states``
for a batch of samples, one call of ``valid_motions`` for all the candidate edges of a batch, so
a check vectorised with numpy runs at numpy speed, not at the speed of one Python call per edge.
"""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning

FloatArray = npt.NDArray[np.float64]
BoolArray = npt.NDArray[np.bool_]


class Space:
    """A configuration space of your own: subclass it.

    Required:
        bounds: one ``(low, high)`` per coordinate; samples are drawn uniformly within them.
        valid_states(states): ``states`` is an (n, dimension) float64 array, one state per row;
            return a numpy bool array of shape (n,), true where the state is free.
        valid_motions(starts, ends): two (n, dimension) arrays; return a bool array of shape
            (n,), true where the whole motion from ``starts[i]`` to ``ends[i]`` is free (the
            motion ``interpolate`` traces). Starts are always valid states. Check the motion
            exactly or conservatively: a wrong "true" gives a wrong path.

    Optional (Euclidean when not defined, and then computed natively):
        distance(starts, ends): (n,) float array of distances, 0 or more. Prices edges and
            measures paths; nearest candidates are still chosen by Euclidean distance over the
            coordinates.
        interpolate(starts, ends, t): the states a fraction ``t`` of the way along each motion,
            an (n, dimension) float array.

    Answers of the wrong type, shape or dtype, NaN distances or states, and exceptions raised
    by these methods stop the planner with an error naming the method.
    """

    bounds: Sequence[tuple[float, float]] = ()

    @property
    def dimension(self) -> int:
        """The number of coordinates of a state."""
        return len(self.bounds)

    def valid_states(self, states: FloatArray) -> BoolArray:
        """Whether each row of ``states`` is free."""
        raise NotImplementedError(f"{type(self).__name__}.valid_states is not defined")

    def valid_motions(self, starts: FloatArray, ends: FloatArray) -> BoolArray:
        """Whether each motion from a row of ``starts`` to the same row of ``ends`` is free."""
        raise NotImplementedError(f"{type(self).__name__}.valid_motions is not defined")

    def distance(self, starts: FloatArray, ends: FloatArray) -> FloatArray:
        """The Euclidean distance between the rows of ``starts`` and ``ends``."""
        return np.asarray(np.linalg.norm(ends - starts, axis=1), dtype=np.float64)

    def interpolate(self, starts: FloatArray, ends: FloatArray, t: float) -> FloatArray:
        """The states a fraction ``t`` of the way along the straight motions."""
        return np.asarray(starts + t * (ends - starts), dtype=np.float64)

    def _native_space(self) -> _planning.NativeSpace:
        """This space as the native planners take it, its bounds checked."""
        name = type(self).__name__
        try:
            pairs = [(float(low), float(high)) for low, high in self.bounds]
        except (TypeError, ValueError) as error:
            raise TypeError(
                f"{name}.bounds must be a sequence of (low, high) pairs, not {self.bounds!r}"
            ) from error
        if not pairs:
            raise ValueError(f"{name}.bounds is empty; a space needs at least one coordinate")
        for index, (low, high) in enumerate(pairs):
            if not (math.isfinite(low) and math.isfinite(high) and low <= high):
                raise ValueError(
                    f"{name}.bounds[{index}] is ({low}, {high}), not two finite numbers in order"
                )
        cls = type(self)
        return _planning.python_space(
            self,
            [low for low, _ in pairs],
            [high for _, high in pairs],
            own_distance=cls.distance is not Space.distance,
            own_interpolate=cls.interpolate is not Space.interpolate,
        )
