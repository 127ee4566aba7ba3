"""Type information reaches type checkers: a typed snippet passes mypy --strict, misuse fails."""

from __future__ import annotations

import textwrap
from pathlib import Path

import pytest

api = pytest.importorskip("mypy.api")

TYPED_SNIPPET = """
    import numpy as np
    import numpy.typing as npt

    import _tessaroid
    import tessaroid

    world: tessaroid.World = tessaroid.load_world("maze")
    result: tessaroid.Plan = tessaroid.plan(world, (5.0, 5.0), (95.0, 95.0), nodes=200, seed=1)
    length: float = result.length
    path: npt.NDArray[np.float64] = result.path
    roadmap: tessaroid.Roadmap = result.roadmap
    again: _tessaroid.Roadmap = tessaroid.build_roadmap(
        tessaroid.world_space(world, seed=3), 100, 10, progress=print
    )
    found = tessaroid.nearest(roadmap, np.zeros((4, 2)), 3, workers=2)
    ids: npt.NDArray[np.int64] = found.indices
    steps: npt.NDArray[np.float64] = tessaroid.dijkstra(roadmap, path[0], path[-1])
    tree = tessaroid.KD_Tree(np.zeros((3, 2)))
    closest: npt.NDArray[np.float64] = tree.k_nearest_neighbors(np.zeros(2), 2)
    solid: bool = tessaroid.Polygon(np.eye(3)[:, :2]).is_solid
    """

MISUSE_SNIPPET = """
    import numpy as np
    import tessaroid

    roadmap = tessaroid.Roadmap(2)
    tessaroid.dijkstra(roadmap, start=np.zeros(2), goal=np.zeros(2))
    tessaroid.plan(tessaroid.load_world("maze"), nodes="many")
    length: str = tessaroid.plan(tessaroid.load_world("maze")).length
    """


@pytest.fixture(scope="module")
def cache(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """One mypy cache for the module: the package's types are analysed once."""
    return tmp_path_factory.mktemp("mypy-cache")


def run_mypy(path: Path, cache: Path) -> tuple[str, int]:
    stdout, stderr, status = api.run(["--strict", "--cache-dir", str(cache), str(path)])
    return stdout + stderr, status


def check(tmp_path: Path, snippet: str, cache: Path) -> tuple[str, int]:
    source = tmp_path / "snippet.py"
    source.write_text(textwrap.dedent(snippet))
    return run_mypy(source, cache)


def test_typed_snippet_passes_strict_mypy(tmp_path: Path, cache: Path) -> None:
    report, status = check(tmp_path, TYPED_SNIPPET, cache)
    assert status == 0, report


EXAMPLES = sorted((Path(__file__).resolve().parent.parent.parent / "examples").glob("*.py"))


@pytest.mark.parametrize("example", EXAMPLES, ids=[path.name for path in EXAMPLES])
def test_examples_pass_strict_mypy(example: Path, cache: Path) -> None:
    report, status = run_mypy(example, cache)
    assert status == 0, report


def test_misuse_is_caught(tmp_path: Path, cache: Path) -> None:
    report, status = check(tmp_path, MISUSE_SNIPPET, cache)
    assert status == 1
    # Positional-only arguments of the native core, a count that is not an int, a wrong type.
    assert 'Unexpected keyword argument "start"' in report
    assert 'Argument "nodes" to "plan" has incompatible type "str"' in report
    assert "Incompatible types in assignment" in report


def test_everything_new_explains_itself_at_run_time() -> None:
    import inspect

    import tessaroid
    from tessaroid import _core

    undocumented = []
    for name in tessaroid.__all__:
        if hasattr(_core, name):
            continue  # the native core's surface carries no docstrings on purpose
        value = getattr(tessaroid, name)
        if not (callable(value) or inspect.ismodule(value)):
            continue
        if not (value.__doc__ or "").strip():
            undocumented.append(name)
        for member, attribute in vars(value).items() if inspect.isclass(value) else ():
            if member.startswith("_") or not callable(attribute):
                continue
            if not (attribute.__doc__ or "").strip():
                undocumented.append(f"{name}.{member}")
    assert undocumented == []
