"""Import-level behaviour: exception classes, argument conventions, the package wrapper."""

import numpy as np
import pytest

import _tessaroid
import tessaroid

EXCEPTIONS = {
    "BadStateSizeException": "Given state does not have the same size as data structure's state.",
    "EmptyTreeException": "Cannot perform this operation on an empty tree.",
    "MissingStateRoadmapException": "Given state is missing from the Roadmap",
}


@pytest.mark.parametrize("name", sorted(EXCEPTIONS))
def test_exception_classes_derive_from_exception_only(name: str) -> None:
    cls = getattr(_tessaroid, name)
    assert issubclass(cls, Exception)
    for unrelated in (RuntimeError, ValueError, LookupError):
        assert not issubclass(cls, unrelated)
    assert cls.__module__ == "_tessaroid"
    assert cls.__qualname__ == name


def test_raised_exceptions_carry_the_native_text() -> None:
    tree = _tessaroid.KD_Tree(np.zeros((0, 2)))
    with pytest.raises(_tessaroid.EmptyTreeException) as empty:
        tree.nearest_neighbor(np.zeros(2))
    assert str(empty.value) == EXCEPTIONS["EmptyTreeException"]
    tree.append_state(np.zeros(2))
    with pytest.raises(_tessaroid.BadStateSizeException) as bad:
        tree.nearest_neighbor(np.zeros(3))
    assert str(bad.value) == EXCEPTIONS["BadStateSizeException"]
    assert bad.value.args == (EXCEPTIONS["BadStateSizeException"],)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda t: t.at_depth(1.0), id="float-for-int"),
        pytest.param(lambda t: t.at_depth(2**31), id="int-beyond-32-bits"),
        pytest.param(lambda t: t.k_nearest_neighbors(np.zeros(2), k=1), id="keyword"),
        pytest.param(lambda t: t.nearest_neighbor("ab"), id="not-numeric"),
        pytest.param(lambda t: t.nearest_neighbor(np.zeros((2, 2))), id="matrix-for-vector"),
    ],
)
def test_arguments_that_do_not_convert_raise_type_error(call) -> None:
    tree = _tessaroid.KD_Tree(np.eye(2))
    with pytest.raises(TypeError):
        call(tree)
    assert tree.count_states() == 2


def test_results_are_new_writeable_arrays() -> None:
    tree = _tessaroid.KD_Tree(np.array([[0.0, 0.0], [1.0, 1.0]]))
    first = tree.at_depth(0)
    second = tree.at_depth(0)
    assert first is not second
    assert first.flags.writeable
    first[:] = 42.0
    np.testing.assert_array_equal(second, tree.at_depth(0))
    assert not np.any(tree.at_depth(0) == 42.0)


def test_package_reexports_native_module() -> None:
    for name in ("KD_Tree", *EXCEPTIONS):
        assert getattr(tessaroid, name) is getattr(_tessaroid, name)


@pytest.mark.parametrize(
    "point",
    [
        pytest.param(np.array([0.5, 0.25]), id="float64"),
        pytest.param(np.array([[0.5], [0.25]]), id="column"),
        pytest.param(np.array([9.0, 0.5, 7.0, 0.25])[1::2], id="strided-view"),
        pytest.param(np.array([0.5, 0.25], dtype=">f8"), id="big-endian"),
        pytest.param(np.array([0.5, 0.25], dtype=np.float32), id="float32"),
        pytest.param([0.5, 0.25], id="list"),
        pytest.param((0.5, 0.25), id="tuple"),
    ],
)
def test_points_convert_from_any_float_layout(point) -> None:
    square = _tessaroid.Polygon(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]))
    assert _tessaroid.inside_polygon(point, square)
    outside = np.asarray(point, dtype=float) + 2.0
    assert not _tessaroid.inside_polygon(outside.reshape(np.shape(point)), square)


@pytest.mark.parametrize(
    "point",
    [np.zeros(3), np.zeros((1, 2)), np.zeros((2, 2)), np.array(["a", "b"]), [1.0], None],
)
def test_points_of_other_shapes_are_refused(point) -> None:
    square = _tessaroid.Polygon(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]))
    with pytest.raises(TypeError):
        _tessaroid.inside_polygon(point, square)


@pytest.mark.parametrize(
    "state",
    [
        pytest.param(np.array([1.0, 2.0, 3.0]), id="float64"),
        pytest.param(np.array([[1.0], [2.0], [3.0]]), id="column"),
        pytest.param(np.array([1.0, 9.0, 2.0, 9.0, 3.0])[::2], id="strided-view"),
        pytest.param(np.array([3.0, 2.0, 1.0])[::-1], id="reversed-view"),
        pytest.param(np.array([1.0, 2.0, 3.0], dtype=">f8"), id="big-endian"),
        pytest.param(np.array([1, 2, 3]), id="integer"),
        pytest.param([1, 2.0, 3], id="list"),
    ],
)
def test_states_convert_from_any_layout(state) -> None:
    tree = _tessaroid.KD_Tree(np.zeros((0, 3)))
    tree.append_state(state)
    assert tree.at_depth(0).tolist() == [[1.0, 2.0, 3.0]]
    found = tree.nearest_neighbor(state)
    assert found.dtype == np.float64 and found.shape == (3,) and found.flags.writeable
    assert found.tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize("state", [np.zeros((1, 3)), np.zeros((3, 2)), np.zeros((2, 2, 2)), "abc"])
def test_states_of_other_shapes_are_refused(state) -> None:
    tree = _tessaroid.KD_Tree(np.zeros((2, 3)))
    with pytest.raises(TypeError):
        tree.nearest_neighbor(state)
