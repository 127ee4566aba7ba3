"""The include rules of src/: cores stay plain C++, each binding folder keeps to itself.

The rules are checked by ci/check.py's lint step; these tests run the same function on the
real tree, and on small trees that break each rule, so that the check itself keeps working.
"""

from __future__ import annotations

import importlib.util
import sys
from pathlib import Path
from types import ModuleType

import pytest

ROOT = Path(__file__).resolve().parents[2]


def load_check() -> ModuleType:
    found = importlib.util.spec_from_file_location("ci_check", ROOT / "ci" / "check.py")
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    # dataclasses look their module up by name while the class is made.
    sys.modules[found.name] = module
    try:
        found.loader.exec_module(module)
    finally:
        del sys.modules[found.name]
    return module


check = load_check()


def test_the_source_tree_keeps_its_include_rules() -> None:
    assert check.include_problems(ROOT / "src") == []


def make_tree(root: Path, files: dict[str, str]) -> Path:
    src = root / "src"
    for folder in ("common", "kdtree", "robots", "module", "planning", "bindings"):
        (src / folder).mkdir(parents=True)
    for name, text in files.items():
        (src / name).write_text(text)
    return src


CORE = "a core includes"
FROM = "includes from binding folder"


@pytest.mark.parametrize(
    ("name", "include", "expected"),
    [
        ("kdtree/tree.hpp", '"module/registration.hpp"', f"{CORE} from binding folder module"),
        ("robots/arm.cpp", '"bindings/casters.hpp"', f"{CORE} from binding folder bindings"),
        ("kdtree/tree.cpp", '"../planning/batch.hpp"', f"{CORE} from binding folder planning"),
        ("common/x.hpp", "<pybind11/pybind11.h>", f"{CORE} pybind11"),
        ("robots/arm.hpp", "<Python.h>", f"{CORE} Python.h"),
        ("module/a.cpp", '"planning/batch.hpp"', f"binding folder module {FROM} planning"),
        ("planning/b.cpp", '"module/registration.hpp"', f"binding folder planning {FROM} module"),
        ("bindings/c.hpp", '"planning/batch.hpp"', f"the shared binding plumbing {FROM} planning"),
    ],
)
def test_each_broken_rule_is_reported_with_its_file_and_line(
    tmp_path: Path, name: str, include: str, expected: str
) -> None:
    targets = {"planning/batch.hpp": "", "module/registration.hpp": ""}
    src = make_tree(tmp_path, {**targets, name: f"// first\n  #  include {include}\n"})
    problems = check.include_problems(src)
    assert len(problems) == 1
    assert problems[0].startswith(f"src/{name}:2: ")
    assert problems[0].endswith(expected)


def test_allowed_includes_are_not_reported(tmp_path: Path) -> None:
    src = make_tree(
        tmp_path,
        {
            "common/checkpoint.hpp": "#include <functional>\n",
            "kdtree/tree.hpp": '#include <Eigen/Dense>\n#include "common/checkpoint.hpp"\n',
            "bindings/casters.hpp": '#include <pybind11/pybind11.h>\n#include "kdtree/tree.hpp"\n',
            "module/a.cpp": '#include "bindings/casters.hpp"\n#include "a.hpp"\n',
            "module/a.hpp": "#include <pybind11/numpy.h>\n",
            "planning/b.cpp": '#include "bindings/casters.hpp"\n#include "planning/b.hpp"\n',
            "planning/b.hpp": "",
            # Commented out or in a string, an include is no include.
            "robots/arm.cpp": '// #include "module/a.hpp"\nauto s = "#include <pybind11/x.h>";\n',
        },
    )
    assert check.include_problems(src) == []


def test_the_package_modules_import_one_another_without_a_loop() -> None:
    assert check.import_loops(ROOT / "python" / "tessaroid") == []


def make_package(root: Path, files: dict[str, str]) -> Path:
    package = root / "pkg"
    for name, text in {"__init__.py": "", **files}.items():
        (package / name).parent.mkdir(parents=True, exist_ok=True)
        (package / name).write_text(text)
    return package


CHECKING = "from typing import TYPE_CHECKING\n\nif TYPE_CHECKING:\n    "


@pytest.mark.parametrize(
    ("files", "loop"),
    [
        ({"a.py": "import pkg.b\n", "b.py": "from pkg.a import x\n"}, "pkg.a -> pkg.b -> pkg.a"),
        (
            {"a.py": "def f():\n    from pkg import b\n", "b.py": "import pkg.a\n"},
            "pkg.a -> pkg.b -> pkg.a",
        ),
        (
            {"a.py": f"{CHECKING}from pkg.b import B\n", "b.py": "from pkg.a import A\n"},
            "pkg.a -> pkg.b -> pkg.a",
        ),
        ({"a.py": "from . import b\n", "b.py": "from .a import x\n"}, "pkg.a -> pkg.b -> pkg.a"),
        (
            {"__init__.py": "from pkg.a import x\n", "a.py": "from pkg import version\n"},
            "pkg -> pkg.a -> pkg",
        ),
        (
            {
                "a.py": "from pkg.sub.c import y\n",
                "sub/__init__.py": "",
                "sub/c.py": "from .. import a\n",
            },
            "pkg.a -> pkg.sub.c -> pkg.a",
        ),
        (
            {"a.py": "import pkg.b\n", "b.py": "import pkg.c\n", "c.py": "import pkg.a\n"},
            "pkg.a -> pkg.b -> pkg.c -> pkg.a",
        ),
    ],
)
def test_each_import_loop_is_reported_along_its_modules(
    tmp_path: Path, files: dict[str, str], loop: str
) -> None:
    members = loop.count(" -> ")
    assert check.import_loops(make_package(tmp_path, files)) == [
        f"{loop}: {members} modules import one another in a loop"
    ]


def test_imports_that_only_point_down_are_no_loop(tmp_path: Path) -> None:
    package = make_package(
        tmp_path,
        {
            # The face hands on names of every floor; the floors never name it.
            "__init__.py": "from pkg.top import run\nfrom pkg.sub import helper\n",
            "_native.pyi": "def solve() -> None: ...\n",
            "low.py": "from pkg import _native\n",
            "top.py": f"{CHECKING}from pkg.low import Low\n\ndef run():\n    from pkg import low\n",
            # A subpackage's face runs first whichever of its modules is named: no loop with it.
            "sub/__init__.py": "from pkg.sub.helpers import helper\n",
            "sub/helpers.py": "from pkg.top import run\nfrom pkg.sub import more\n",
            "sub/more.py": "from ..low import x\n",
        },
    )
    assert check.import_loops(package) == []
