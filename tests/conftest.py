"""Settings shared by every test module."""

from __future__ import annotations

import os

import pytest

#: Set by ``ci/check.py`` when the suite runs against the sanitizer build.
SANITIZED = os.environ.get("TESSAROID_SANITIZED") == "1"


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "not_under_sanitizer(reason): the test cannot run with the sanitizer runtime loaded "
        "(say why); it is skipped there and runs everywhere else",
    )


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if not SANITIZED:
        return
    for item in items:
        marker = item.get_closest_marker("not_under_sanitizer")
        if marker is not None:
            reason = marker.args[0] if marker.args else marker.kwargs.get("reason", "")
            item.add_marker(pytest.mark.skip(reason=f"not under the sanitizers: {reason}"))
