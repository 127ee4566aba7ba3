"""Search spaces written in Python, checked where their answers enter the planner.

The native core takes a Python space's answers as they come: ``None`` from
``valid_transition`` counts as false, and a NaN or negative cost is stored in the roadmap, to
surface later as a search that finds nothing or refuses the roadmap. The package's builder
refuses such answers at once instead, with a message naming the method and the value.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from numbers import Real

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning
from tessaroid import _checks
from tessaroid._core import PolygonSpace, Roadmap, SearchSpace
from tessaroid._planning import RasterSpace

FloatArray = npt.NDArray[np.float64]


class CheckedSpace(SearchSpace):
    """A Python search space whose answers are checked before the planner uses them.

    Raises:
        TypeError: ``valid_transition`` answered something other than a bool, or
            ``transition_cost`` something other than a real number, or ``sample_free_space``
            something that is not an array of numbers.
        ValueError: a cost that is NaN or negative, or samples of the wrong shape or holding
            NaN or infinity.
    """

    def __init__(self, space: SearchSpace) -> None:
        """Check the answers of ``space``."""
        self._dimension = _planning.dimension_of(space)
        super().__init__(self._dimension)
        self._space = space

    def __repr__(self) -> str:
        return f"<CheckedSpace of {type(self._space).__name__}, {self._dimension}-D>"

    def sample_free_space(self, n: int) -> FloatArray:
        """``n`` samples of the wrapped space, checked for shape and finiteness."""
        answer = self._space.sample_free_space(n)
        name = type(self._space).__name__
        try:
            samples = np.asarray(answer, dtype=np.float64)
        except (TypeError, ValueError) as error:
            raise TypeError(
                f"{name}.sample_free_space({n}) returned {_show(answer)}, not an array of numbers"
            ) from error
        if samples.ndim != 2 or samples.shape[1] != self._dimension:
            raise ValueError(
                f"{name}.sample_free_space({n}) returned an array of shape {samples.shape}; "
                f"expected (n, {self._dimension}), one state of the space's dimension per row"
            )
        if not np.isfinite(samples).all():
            raise ValueError(f"{name}.sample_free_space({n}) returned NaN or infinite states")
        return samples

    def valid_transition(self, start: FloatArray, end: FloatArray) -> bool:
        """The wrapped space's answer, which must be a bool."""
        answer = self._space.valid_transition(start, end)
        if not isinstance(answer, (bool, np.bool_)):
            name = type(self._space).__name__
            raise TypeError(
                f"{name}.valid_transition({_show(start)}, {_show(end)}) returned "
                f"{_show(answer)}, not a bool"
            )
        return bool(answer)

    def transition_cost(self, start: FloatArray, end: FloatArray) -> float:
        """The wrapped space's answer, which must be a finite or infinite cost of at least 0."""
        answer = self._space.transition_cost(start, end)
        # The call is described only when refused: formatting arrays costs far more than the
        # checks, and this runs once per edge.
        if isinstance(answer, (bool, np.bool_)) or not isinstance(answer, (Real, np.floating)):
            raise TypeError(f"{self._call(start, end)} returned {_show(answer)}, not a number")
        cost = float(answer)
        if math.isnan(cost) or cost < 0:
            raise ValueError(
                f"{self._call(start, end)} returned {cost!r}: a cost must be 0 or more"
            )
        return cost

    def _call(self, start: FloatArray, end: FloatArray) -> str:
        return f"{type(self._space).__name__}.transition_cost({_show(start)}, {_show(end)})"


#: The methods through which a space answers the planner.
_ANSWERS = ("sample_free_space", "valid_transition", "transition_cost")
#: Modules of the native classes, whose methods are the native answers themselves.
_NATIVE_MODULES = frozenset({"_tessaroid", "tessaroid._planning"})


#: Spaces that answer the planner natively, Python subclasses of them included.
_NATIVE_SPACES = (PolygonSpace, RasterSpace)


def is_python_space(space: SearchSpace) -> bool:
    """Whether the planner would call Python code for ``space``'s answers."""
    return type(space) is not SearchSpace and not isinstance(space, _NATIVE_SPACES)


def refuse_ignored_overrides(space: SearchSpace, caller: str) -> None:
    """Refuses a Python subclass of a polygon or raster space that overrides one of its answers.

    Such a space answers the planner in native code, so a Python override of
    ``valid_transition`` (or of sampling or cost) would be silently ignored, and the roadmap
    built with answers its author never meant.
    """
    if not isinstance(space, _NATIVE_SPACES):
        return
    kind = PolygonSpace.__name__ if isinstance(space, PolygonSpace) else RasterSpace.__name__
    for cls in type(space).__mro__:
        if cls.__module__ in _NATIVE_MODULES:
            break
        for method in _ANSWERS:
            if method in vars(cls):
                raise TypeError(
                    f"{caller}: {cls.__name__} overrides {method}, but a"
                    f" {kind} answers the planner in native code, so the"
                    " override would be ignored; subclass SearchSpace instead (it may hold a"
                    " polygon space and call it)"
                )


def build_roadmap(
    space: SearchSpace,
    nodes: int,
    k: int,
    *,
    batch_size: int = _checks.DEFAULT_BATCH_SIZE,
    progress: Callable[[int], object] | None = None,
) -> Roadmap:
    """Build a probabilistic roadmap of exactly ``nodes`` nodes in ``space``.

    Samples are drawn ``batch_size`` at a time; each is joined to those of its ``k`` nearest
    roadmap states to which the space allows a transition, priced by the space. A native space
    runs without the interpreter lock; a space written in Python works too, at Python speed,
    with its answers checked (see :class:`CheckedSpace`). Ctrl-C stops the build.

    Args:
        space: the search space.
        nodes: the number of roadmap nodes to build (at least 1).
        k: how many nearest states each new sample is offered (at least 1).
        batch_size: how many samples to ask the space for at a time.
        progress: called now and then with the number of nodes built so far, and at the end.

    Stopping a build of millions of nodes with Ctrl-C takes a further fraction of a second:
    the nodes already built are freed before KeyboardInterrupt reaches the caller.

    Raises:
        TypeError: ``nodes``, ``k`` or ``batch_size`` is not an integer (bools are refused),
            or ``space`` is a Python subclass of a polygon space overriding one of its answers.
        ValueError: ``nodes``, ``k`` or ``batch_size`` is below 1 or above 2**31 - 1.
    """
    nodes = _checks.count(nodes, "nodes", "build_roadmap")
    k = _checks.count(k, "k", "build_roadmap")
    batch_size = _checks.count(batch_size, "batch_size", "build_roadmap")
    refuse_ignored_overrides(space, "build_roadmap")
    checked = CheckedSpace(space) if is_python_space(space) else space
    return _planning.build_roadmap(checked, nodes, k, batch_size=batch_size, progress=progress)


def _show(value: object) -> str:
    if isinstance(value, np.ndarray):
        return np.array2string(value, precision=6, threshold=8)
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."
