"""The native module's names are listed once (``tessaroid._core.__all__``); every other place
that names them (the package, its stubs, the module's own stubs) is checked against that list."""

from __future__ import annotations

import ast
from pathlib import Path

import _tessaroid
import tessaroid
from tessaroid import _core

PACKAGE = Path(tessaroid.__file__).parent
NAMES = set(_core.__all__)


def _defined_in_stub(path: Path) -> set[str]:
    """Top-level public names a stub defines or re-exports."""
    names: set[str] = set()
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.ImportFrom):
            # Stubs re-export only what they import as itself ("import X as X").
            names.update(alias.name for alias in node.names if alias.asname == alias.name)
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            names.update(t.id for t in targets if isinstance(t, ast.Name))
    return {name for name in names if not name.startswith("_")}


def test_the_list_is_what_the_native_module_has() -> None:
    public = {name for name in dir(_tessaroid) if not name.startswith("_")}
    assert public == NAMES


def test_the_package_reexports_each_native_name_as_the_native_object() -> None:
    for name in NAMES:
        assert getattr(tessaroid, name) is getattr(_tessaroid, name), name
        assert getattr(_core, name) is getattr(_tessaroid, name), name
    assert set(tessaroid.__all__) >= NAMES


def test_both_stubs_name_exactly_the_listed_names() -> None:
    core_stub = _defined_in_stub(PACKAGE / "_core.pyi")
    module_stub = _defined_in_stub(PACKAGE.parent / "_tessaroid-stubs" / "__init__.pyi")
    assert core_stub == NAMES
    assert module_stub == NAMES
