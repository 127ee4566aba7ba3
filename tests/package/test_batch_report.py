"""The HTML report of a batch: one self-contained page, looked at in a headless browser."""

from __future__ import annotations

import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from batch_helpers import write_scenario

pytest.importorskip("pyarrow")
pytest.importorskip("yaml")
pytest.importorskip("matplotlib")

from tessaroid.batch import load_problems, run_batch, write_report
from tessaroid.batch.report import PALETTE
from tessaroid.cli import main

#: Browser window size for the screenshot, in pixels.
WINDOW = (1200, 2400)
#: A browser taking longer than this is stuck, not slow.
BROWSER_TIMEOUT = 180


def _browser() -> str | None:
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


@pytest.fixture(scope="module")
def results(tmp_path_factory: pytest.TempPathFactory) -> Path:
    folder = tmp_path_factory.mktemp("report")
    scen = write_scenario(folder)
    problems = load_problems(
        scen, planners=[("prm", {"nodes": 40, "k": 5}), ("prm", {"nodes": 300})], seeds=[0, 1]
    )
    out = folder / "results.parquet"
    run_batch(problems, out, workers=0)
    return out


def test_report_is_one_self_contained_page(results: Path, tmp_path: Path) -> None:
    page = tmp_path / "report.html"
    assert main(["bench", "report", str(results), "--out", str(page)]) == 0
    text = page.read_text()
    assert text.count("<svg") == 3
    # Nothing is fetched from anywhere: no scripts, style sheets or images by address.
    assert not re.search(r"<(script|link|img|iframe)\b", text)
    assert not re.search(r"""(src|href)\s*=\s*["']?(https?:)?//""", text)
    # The summary table has one line per planner setting and world.
    assert text.count("<tr>") == 1 + 2 * 2
    assert "rooms.map" in text and "diagonal.map" in text
    assert '{"k":5,"nodes":40}' in text.replace("&quot;", '"')


def test_report_refuses_a_missing_or_foreign_file(tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="no such results file"):
        write_report(tmp_path / "none.parquet", tmp_path / "page.html")
    foreign = tmp_path / "foreign.parquet"
    import pyarrow as pa
    import pyarrow.parquet as pq

    pq.write_table(pa.table({"a": [1, 2]}), foreign)
    with pytest.raises(ValueError, match="not a batch results file"):
        write_report(foreign, tmp_path / "page.html")
    assert not (tmp_path / "page.html").exists()


@pytest.mark.not_under_sanitizer("starts a browser, which would load the sanitizer runtime")
def test_report_renders_charts_in_a_headless_browser(results: Path, tmp_path: Path) -> None:
    browser = _browser()
    if browser is None:
        pytest.skip("no headless browser: install Debian's 'chromium' package to run this test")
    from matplotlib.image import imread

    page = tmp_path / "report.html"
    write_report(results, page)
    shot = tmp_path / "report.png"
    subprocess.run(
        [
            browser,
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--hide-scrollbars",
            f"--user-data-dir={tmp_path / 'profile'}",
            f"--window-size={WINDOW[0]},{WINDOW[1]}",
            f"--screenshot={shot}",
            page.as_uri(),
        ],
        check=True,
        capture_output=True,
        timeout=BROWSER_TIMEOUT,
    )
    pixels = imread(shot)[:, :, :3]
    assert pixels.shape[:2] == (WINDOW[1], WINDOW[0])
    # Not blank: many pixels are far from white.
    ink = (pixels < 0.9).any(axis=2)
    assert ink.mean() > 0.01
    # The charts are drawn: the first two colours of the palette (bars and boxes) show up in
    # patches, not as a few stray pixels.
    for colour in PALETTE[:2]:
        rgb = np.array([int(colour[i : i + 2], 16) / 255 for i in (1, 3, 5)])
        near = (np.abs(pixels - rgb) < 0.06).all(axis=2)
        assert near.sum() > 500, f"hardly any {colour} in the screenshot"
