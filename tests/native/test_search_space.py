from collections.abc import Callable
from typing import Any

import numpy as np
import pytest

from _tessaroid import SearchSpace

CAST_ERROR = "Unable to cast Python instance to C++ type (compile in debug mode for details)"

STATE = np.array([0.5, -1.0, 2.0])

# Calling the method through the class reaches the native virtual operation, which for a
# Python subclass is dispatched back to Python exactly as a native caller would see it.
OPERATIONS: dict[str, Callable[[SearchSpace], Any]] = {
    "sample_free_space": lambda space: SearchSpace.sample_free_space(space, 4),
    "valid_transition": lambda space: SearchSpace.valid_transition(space, STATE, STATE),
    "transition_cost": lambda space: SearchSpace.transition_cost(space, STATE, STATE),
}


def space_returning(operation: str, result: Any) -> SearchSpace:
    """A three-dimensional Python space whose `operation` answers with `result`."""

    class Space(SearchSpace):
        def __init__(self) -> None:
            super().__init__(3)

    setattr(Space, operation, lambda self, *args: result)
    return Space()


class Recorder(SearchSpace):
    """Records what each override is handed, and scribbles over the states it gets."""

    def __init__(self) -> None:
        super().__init__(3)
        self.calls: list[tuple[str, tuple[Any, ...]]] = []

    def sample_free_space(self, n: Any) -> np.ndarray:
        self.calls.append(("sample_free_space", (n,)))
        return np.zeros((n, 3))

    def valid_transition(self, start: np.ndarray, goal: np.ndarray) -> bool:
        self.calls.append(("valid_transition", (start.copy(), goal.copy())))
        self._scribble(start, goal)
        return True

    def transition_cost(self, start: np.ndarray, goal: np.ndarray) -> float:
        self.calls.append(("transition_cost", (start.copy(), goal.copy())))
        self._scribble(start, goal)
        return 1.0

    @staticmethod
    def _scribble(start: np.ndarray, goal: np.ndarray) -> None:
        assert isinstance(start, np.ndarray) and isinstance(goal, np.ndarray)
        assert start.dtype == goal.dtype == np.float64
        assert start.ndim == goal.ndim == 1
        assert start.flags.writeable and goal.flags.writeable
        start[:] = 99.0
        goal[:] = -99.0


def test_plain_space_answers_with_defaults() -> None:
    space = SearchSpace(3)
    sample = space.sample_free_space(5)
    assert sample.shape == (1, 1)
    assert sample.dtype == np.float64
    assert sample[0, 0] == 0.0
    assert space.valid_transition(STATE, -STATE) is True
    cost = space.transition_cost(STATE, -STATE)
    assert type(cost) is float and cost == 0.0


@pytest.mark.parametrize(
    ("method", "signature"),
    [
        ("__init__", "__init__(self: _tessaroid.SearchSpace, arg0: int) -> None"),
        (
            "sample_free_space",
            "sample_free_space(self: _tessaroid.SearchSpace, arg0: int)"
            " -> numpy.ndarray[numpy.float64[m, n]]",
        ),
        (
            "valid_transition",
            "valid_transition(self: _tessaroid.SearchSpace,"
            " arg0: numpy.ndarray[numpy.float64[m, 1]],"
            " arg1: numpy.ndarray[numpy.float64[m, 1]]) -> bool",
        ),
        (
            "transition_cost",
            "transition_cost(self: _tessaroid.SearchSpace,"
            " arg0: numpy.ndarray[numpy.float64[m, 1]],"
            " arg1: numpy.ndarray[numpy.float64[m, 1]]) -> float",
        ),
    ],
)
def test_signatures(method: str, signature: str) -> None:
    assert getattr(SearchSpace, method).__doc__.strip() == signature


@pytest.mark.parametrize("operation", OPERATIONS)
def test_missing_override_names_the_operation(operation: str) -> None:
    class Bare(SearchSpace):
        def __init__(self) -> None:
            super().__init__(3)

    with pytest.raises(RuntimeError) as info:
        OPERATIONS[operation](Bare())
    assert str(info.value) == f'Tried to call pure virtual function "SearchSpace::{operation}"'


@pytest.mark.parametrize("operation", OPERATIONS)
def test_super_call_does_not_reach_the_defaults(operation: str) -> None:
    class Delegating(SearchSpace):
        def __init__(self) -> None:
            super().__init__(3)

        def sample_free_space(self, n: int) -> Any:
            return super().sample_free_space(n)

        def valid_transition(self, start: np.ndarray, goal: np.ndarray) -> Any:
            return super().valid_transition(start, goal)

        def transition_cost(self, start: np.ndarray, goal: np.ndarray) -> Any:
            return super().transition_cost(start, goal)

    space = Delegating()
    message = f'Tried to call pure virtual function "SearchSpace::{operation}"'
    args = [4] if operation == "sample_free_space" else [STATE, STATE]
    # Both from a native caller and when Python calls the method itself.
    for call in (lambda: OPERATIONS[operation](space), lambda: getattr(space, operation)(*args)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == message


@pytest.mark.parametrize(
    ("result", "expected"),
    [
        (True, True),
        (False, False),
        (None, False),
        (1, True),
        (0, False),
        (2.5, True),
        (np.bool_(True), True),
        (np.bool_(False), False),
    ],
)
def test_valid_transition_result_conversion(result: Any, expected: bool) -> None:
    assert OPERATIONS["valid_transition"](space_returning("valid_transition", result)) is expected


@pytest.mark.parametrize(("result", "expected"), [(2.5, 2.5), (3, 3.0), (np.float32(1.5), 1.5)])
def test_transition_cost_result_conversion(result: Any, expected: float) -> None:
    cost = OPERATIONS["transition_cost"](space_returning("transition_cost", result))
    assert type(cost) is float and cost == expected


PAIRS = [[0.0, 0.0], [1.0, 1.0], [2.0, -3.0]]


@pytest.mark.parametrize(
    "result",
    [
        [[0, 0], [1, 1], [2, -3]],
        np.array(PAIRS),
        np.array(PAIRS, dtype=np.int32),
        np.asfortranarray(PAIRS),
        np.array([[*row, 9.0] for row in PAIRS], dtype=np.float32)[:, :2],
        tuple(tuple(row) for row in PAIRS),
    ],
    ids=["nested-list", "c-float64", "int32", "fortran", "float32-strided", "tuples"],
)
def test_sample_result_conversion(result: Any) -> None:
    sample = OPERATIONS["sample_free_space"](space_returning("sample_free_space", result))
    assert sample.dtype == np.float64
    np.testing.assert_array_equal(sample, np.array(PAIRS))


def test_one_dimensional_sample_is_one_column() -> None:
    sample = OPERATIONS["sample_free_space"](
        space_returning("sample_free_space", np.array([1, 2, 3]))
    )
    np.testing.assert_array_equal(sample, [[1.0], [2.0], [3.0]])


@pytest.mark.parametrize(
    ("operation", "result"),
    [
        ("valid_transition", []),
        ("valid_transition", "yes"),
        ("transition_cost", "x"),
        ("transition_cost", None),
        ("transition_cost", [1.0]),
        ("sample_free_space", "x"),
        ("sample_free_space", None),
        ("sample_free_space", np.zeros((2, 2, 2))),
        ("sample_free_space", [["a", "b"]]),
    ],
)
def test_unconvertible_result_is_a_cast_error(operation: str, result: Any) -> None:
    with pytest.raises(RuntimeError) as info:
        OPERATIONS[operation](space_returning(operation, result))
    assert type(info.value) is RuntimeError
    assert str(info.value) == CAST_ERROR


class Boom(Exception):
    pass


@pytest.mark.parametrize("operation", OPERATIONS)
def test_exception_in_override_propagates_unchanged(operation: str) -> None:
    raised = Boom("from the override", 7)

    def fail(self: SearchSpace, *args: Any) -> None:
        raise raised

    class Failing(SearchSpace):
        def __init__(self) -> None:
            super().__init__(3)

    setattr(Failing, operation, fail)
    with pytest.raises(Boom) as info:
        OPERATIONS[operation](Failing())
    assert info.value is raised
    assert info.value.args == ("from the override", 7)


def test_overrides_receive_plain_values_and_private_state_copies() -> None:
    space = Recorder()
    start = np.array([1.0, 2.0, 3.0])
    goal = np.array([4.0, 5.0, 6.0])

    assert SearchSpace.valid_transition(space, start, goal) is True
    assert SearchSpace.transition_cost(space, start, [4, 5, 6]) == 1.0
    assert SearchSpace.sample_free_space(space, 2).shape == (2, 3)

    np.testing.assert_array_equal(start, [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(goal, [4.0, 5.0, 6.0])
    names = [name for name, _ in space.calls]
    assert names == ["valid_transition", "transition_cost", "sample_free_space"]
    for _, args in space.calls[:2]:
        np.testing.assert_array_equal(args[0], start)
        np.testing.assert_array_equal(args[1], goal)
    (n,) = space.calls[2][1]
    assert type(n) is int and n == 2


def test_subclass_must_call_base_init() -> None:
    class Forgetful(SearchSpace):
        def __init__(self) -> None:
            pass

    with pytest.raises(TypeError) as info:
        Forgetful()
    assert str(info.value) == (
        "_tessaroid.SearchSpace.__init__() must be called when overriding __init__"
    )


@pytest.mark.parametrize(
    "make",
    [
        lambda: SearchSpace(),
        lambda: SearchSpace(2.0),
        lambda: SearchSpace("2"),
        lambda: SearchSpace(2**31),
        lambda: SearchSpace(dimension=2),
        lambda: SearchSpace(2).sample_free_space(n=1),
        lambda: SearchSpace(2).valid_transition(STATE, goal=STATE),
        lambda: SearchSpace(2).sample_free_space(1.0),
    ],
)
def test_bad_arguments_are_type_errors(make: Callable[[], Any]) -> None:
    with pytest.raises(TypeError):
        make()


def test_negative_dimension_is_rejected() -> None:
    with pytest.raises(ValueError) as info:
        SearchSpace(-1)
    assert str(info.value) == "SearchSpace: dimension must not be negative"
