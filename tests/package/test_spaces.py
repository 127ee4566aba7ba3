"""A Python space's garbage answers are refused where they enter the package's builder."""

from __future__ import annotations

from collections.abc import Callable

import numpy as np
import pytest

import tessaroid
from tessaroid import SearchSpace, build_roadmap


class LineSpace(SearchSpace):
    """Points on [0, 1]; answers may be replaced to return garbage."""

    def __init__(
        self,
        valid: Callable[[np.ndarray, np.ndarray], object] = lambda a, b: True,
        cost: Callable[[np.ndarray, np.ndarray], object] = lambda a, b: abs(b[0] - a[0]),
        sample: Callable[[int], object] | None = None,
    ) -> None:
        super().__init__(1)
        self.rng = np.random.default_rng(0)
        self.valid, self.cost, self.sample = valid, cost, sample

    def sample_free_space(self, n: int) -> object:
        return self.sample(n) if self.sample else self.rng.random((n, 1))

    def valid_transition(self, a: np.ndarray, b: np.ndarray) -> object:
        return self.valid(a, b)

    def transition_cost(self, a: np.ndarray, b: np.ndarray) -> object:
        return self.cost(a, b)


def test_a_sound_python_space_builds() -> None:
    roadmap = build_roadmap(LineSpace(), 50, 4)
    assert roadmap.n_states == 50
    costs = np.concatenate([node.costs for node in roadmap.nodes])
    assert np.all(costs >= 0) and costs.size > 0


@pytest.mark.parametrize(
    ("space", "error", "message"),
    [
        (LineSpace(valid=lambda a, b: None), TypeError, r"valid_transition\(.*\) returned None"),
        (LineSpace(valid=lambda a, b: 1), TypeError, "returned 1, not a bool"),
        (LineSpace(cost=lambda a, b: float("nan")), ValueError, "transition_cost.*returned nan"),
        (LineSpace(cost=lambda a, b: -1.0), ValueError, r"returned -1.0: a cost must be 0"),
        (LineSpace(cost=lambda a, b: "far"), TypeError, "returned 'far', not a number"),
        (LineSpace(sample=lambda n: np.zeros((n, 2))), ValueError, r"shape \(100, 2\)"),
        (LineSpace(sample=lambda n: np.full((n, 1), np.nan)), ValueError, "NaN or infinite"),
        (LineSpace(sample=lambda n: "points"), TypeError, "not an array of numbers"),
    ],
)
def test_garbage_is_refused_naming_method_and_value(
    space: SearchSpace, error: type[Exception], message: str
) -> None:
    with pytest.raises(error, match=message):
        build_roadmap(space, 20, 3)


def test_native_spaces_are_not_wrapped() -> None:
    world = tessaroid.load_world("open-field")
    assert not tessaroid.spaces.is_python_space(tessaroid.world_space(world, seed=1))
    assert not tessaroid.spaces.is_python_space(tessaroid.SearchSpace(2))
    grid = tessaroid.World.from_grid(np.zeros((4, 4), dtype=bool)).grid
    assert grid is not None
    raster_space = tessaroid._planning.RasterSpace(grid.raster, seed=1)
    assert not tessaroid.spaces.is_python_space(raster_space)
    assert tessaroid.spaces.is_python_space(LineSpace())


@pytest.mark.parametrize(
    ("world", "seed", "cost"),
    [
        (tessaroid.World(((0, 10), (0, 10)), [[(1, 1), (2, 1), (2, 2)]]), 3, "length"),
        (
            tessaroid.World(
                ((-5, 5), (0, 2.5)),
                [[(1, 1), (2, 1), (2, 2)], [(-4, 0.5), (-3, 0.5), (-3, 1.5)]],
                boundary=[(-5, 0), (5, 0), (5, 2.5), (-5, 2.5)],
            ),
            2**64 - 1,
            "squared",
        ),
        (tessaroid.World.from_grid(np.eye(6, 4, dtype=bool)), 0, "length"),
    ],
)
def test_native_spaces_say_what_they_hold(world: tessaroid.World, seed: int, cost: str) -> None:
    space = tessaroid.world_space(world, seed=seed, cost=cost)  # type: ignore[arg-type]
    text = repr(space)
    (x_low, x_high), (y_low, y_high) = world.bounds
    bounds = f"[{float(x_low)!r}, {float(x_high)!r}] x [{float(y_low)!r}, {float(y_high)!r}]"
    assert bounds in text and f"seed {seed}" in text and f"cost {cost}" in text, text
    assert text.startswith(f"<{type(space).__name__}: ") and text.endswith(">")
    if world.grid is None:
        count = len(world.polygons())
        assert f" {count} polygon{'' if count == 1 else 's'} " in text
    else:
        rows, columns = world.grid.blocked.shape
        # Rows first, as the world's own repr counts them.
        assert f"{rows} x {columns} cells" in text and f"{rows} x {columns} cells" in repr(world)
        raster = repr(world.grid.raster)
        assert f"{rows} x {columns} cells of side {world.grid.raster.resolution!r}" in raster
