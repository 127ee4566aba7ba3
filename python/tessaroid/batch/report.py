"""One self-contained HTML page about a batch's results: charts drawn as inline SVG, a table.

The page loads nothing from elsewhere, so it can be mailed, archived or opened offline.
"""

from __future__ import annotations

import html
import io
import math
import os
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any

from tessaroid.batch.results import read_results

__all__ = ["summary_rows", "summary_text", "write_report"]

#: Chart sizes, in inches (SVG keeps them sharp at any zoom).
BAR_INCHES = (6.0, 3.0)
BOX_INCHES_PER_GROUP = 0.9
BOX_HEIGHT = 3.5
#: Colours of the bars and boxes (a colour-blind-safe palette).
PALETTE = ("#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#D55E00", "#F0E442")

_STYLE = """
body { font-family: system-ui, sans-serif; margin: 2em auto; max-width: 70em; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.2em; margin-top: 2em; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #ccc; padding: 0.3em 0.7em; text-align: right; }
th { background: #f0f0f0; } td.name { text-align: left; }
figure { margin: 1em 0; } svg { max-width: 100%; height: auto; }
"""


def summary_rows(table: Any) -> list[dict[str, Any]]:
    """Per planner (with its parameters) and world: runs, found, errors, median time, ratio."""
    columns = table.to_pydict()
    groups: dict[tuple[str, str, str], list[int]] = {}
    for i in range(table.num_rows):
        key = (_planner_label(columns, i), columns["world"][i], columns["robot"][i])
        groups.setdefault(key, []).append(i)
    rows = []
    for (planner, world, robot), members in sorted(groups.items()):
        found = [i for i in members if columns["found"][i]]
        times = [columns["time"][i] for i in found if columns["time"][i] is not None]
        ratios = [columns["ratio"][i] for i in found if columns["ratio"][i] is not None]
        rows.append(
            {
                "planner": planner,
                "world": world,
                "robot": robot,
                "runs": len(members),
                "found": len(found),
                "errors": sum(1 for i in members if columns["error"][i]),
                "success": len(found) / len(members),
                "median_time": _median(times),
                "median_ratio": _median(ratios),
            }
        )
    return rows


def summary_text(table: Any) -> str:
    """The summary as a plain-text table for a terminal."""
    header = ("planner", "world", "runs", "found", "errors", "success", "median time", "ratio")
    lines = [header]
    for row in summary_rows(table):
        lines.append(
            (
                row["planner"],
                row["world"],
                str(row["runs"]),
                str(row["found"]),
                str(row["errors"]),
                f"{row['success']:.1%}",
                _seconds(row["median_time"]),
                "-" if row["median_ratio"] is None else f"{row['median_ratio']:.3f}",
            )
        )
    widths = [max(len(line[c]) for line in lines) for c in range(len(header))]
    text = [
        "  ".join(
            cell.ljust(width) if c < 2 else cell.rjust(width)
            for c, (cell, width) in enumerate(zip(line, widths))
        )
        for line in lines
    ]
    text.insert(1, "  ".join("-" * width for width in widths))
    return "\n".join(text)


def write_report(
    results: str | os.PathLike[str], out: str | os.PathLike[str], *, title: str | None = None
) -> None:
    """Write the HTML report of the results file ``results`` to ``out``.

    Needs matplotlib (the ``plot`` extra).
    """
    table = read_results(results)
    if table.num_rows == 0:
        raise ValueError(f"{results}: holds no rows to report on")
    columns = table.to_pydict()
    rows = summary_rows(table)
    planners = sorted({row["planner"] for row in rows})
    worlds = sorted({row["world"] for row in rows})
    heading = title or f"Batch results: {Path(results).name}"
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        f"<title>{html.escape(heading)}</title><style>{_STYLE}</style></head><body>",
        f"<h1>{html.escape(heading)}</h1>",
        f"<p>{table.num_rows} runs, {len(planners)} planner settings, {len(worlds)} worlds,"
        f" package version {html.escape(', '.join(sorted(set(columns['version']))))}.</p>",
        "<h2>Success rate per planner</h2>",
        _figure(_success_chart(columns, planners), "Share of runs that found a path"),
        "<h2>Time to the first solution</h2>",
        _figure(
            _box_chart(columns, planners, worlds, "time", "seconds", log=True),
            "Query time of the runs that found a path, per planner and world",
        ),
        "<h2>Path length</h2>",
        _figure(
            _box_chart(columns, planners, worlds, "length", "length", log=False),
            "Length of the paths found, per planner and world",
        ),
        "<h2>Summary</h2>",
        _table(rows),
        "</body></html>",
    ]
    Path(out).write_text("\n".join(parts), encoding="utf-8")


def _planner_label(columns: Mapping[str, list[Any]], i: int) -> str:
    parameters = columns["parameters"][i]
    label: str = columns["planner"][i]
    return label if parameters in (None, "{}") else f"{label} {parameters}"


def _median(values: Sequence[float]) -> float | None:
    if not values:
        return None
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def _seconds(value: float | None) -> str:
    if value is None:
        return "-"
    if value >= 1:
        return f"{value:.3g} s"
    if value >= 1e-3:
        return f"{value * 1e3:.3g} ms"
    return f"{value * 1e6:.3g} µs"


def _svg(figure: Any) -> str:
    buffer = io.StringIO()
    figure.savefig(buffer, format="svg", bbox_inches="tight")
    text = buffer.getvalue()
    return text[text.index("<svg") :]


def _figure(svg: str, caption: str) -> str:
    return f"<figure>{svg}<figcaption>{html.escape(caption)}</figcaption></figure>"


def _success_chart(columns: Mapping[str, list[Any]], planners: Sequence[str]) -> str:
    from matplotlib.figure import Figure

    shares = []
    for planner in planners:
        members = [
            i for i in range(len(columns["run_id"])) if _planner_label(columns, i) == planner
        ]
        shares.append(100 * sum(1 for i in members if columns["found"][i]) / len(members))
    figure = Figure(figsize=(BAR_INCHES[0], max(BAR_INCHES[1], 0.5 * len(planners) + 1)))
    axes = figure.add_subplot()
    positions = range(len(planners))
    axes.barh(positions, shares, color=[PALETTE[i % len(PALETTE)] for i in positions])
    axes.set_yticks(list(positions), labels=list(planners))
    # Room right of a full bar for its label; the first planner on top, as in the table.
    axes.set_xlim(0, 115)
    axes.set_xticks([0, 20, 40, 60, 80, 100])
    axes.invert_yaxis()
    axes.set_xlabel("runs that found a path (%)")
    for position, share in zip(positions, shares):
        axes.text(share + 1, position, f"{share:.1f}%", va="center")
    return _svg(figure)


def _box_chart(
    columns: Mapping[str, list[Any]],
    planners: Sequence[str],
    worlds: Sequence[str],
    column: str,
    label: str,
    *,
    log: bool,
) -> str:
    from matplotlib.figure import Figure
    from matplotlib.patches import Patch

    data, positions, colours, ticks = [], [], [], []
    position = 0.0
    for world in worlds:
        first = position
        for p, planner in enumerate(planners):
            values = [
                columns[column][i]
                for i in range(len(columns["run_id"]))
                if columns["world"][i] == world
                and _planner_label(columns, i) == planner
                and columns["found"][i]
                and columns[column][i] is not None
                and math.isfinite(columns[column][i])
                and (not log or columns[column][i] > 0)
            ]
            if values:
                data.append(values)
                positions.append(position)
                colours.append(PALETTE[p % len(PALETTE)])
            position += 1
        ticks.append(((first + position - 1) / 2, world))
        position += 1
    width = max(4.0, BOX_INCHES_PER_GROUP * position)
    figure = Figure(figsize=(min(width, 14.0), BOX_HEIGHT))
    axes = figure.add_subplot()
    if data:
        boxes = axes.boxplot(data, positions=positions, widths=0.7, patch_artist=True)
        for box, colour in zip(boxes["boxes"], colours):
            box.set_facecolor(colour)
            box.set_alpha(0.8)
    else:
        axes.text(0.5, 0.5, "no path was found", ha="center", transform=axes.transAxes)
    axes.set_xticks([t for t, _ in ticks], labels=[w for _, w in ticks])
    axes.set_xlim(-1, max(position - 1, 1))
    axes.set_ylabel(label)
    if log and data:
        axes.set_yscale("log")
    axes.legend(
        handles=[Patch(color=PALETTE[p % len(PALETTE)], label=n) for p, n in enumerate(planners)],
        fontsize="small",
        loc="best",
    )
    return _svg(figure)


def _table(rows: Sequence[Mapping[str, Any]]) -> str:
    head = (
        "<tr><th>planner</th><th>world</th><th>robot</th><th>runs</th><th>found</th>"
        "<th>errors</th><th>success</th><th>median time</th><th>median length ratio</th></tr>"
    )
    body = []
    for row in rows:
        ratio = "-" if row["median_ratio"] is None else f"{row['median_ratio']:.3f}"
        body.append(
            "<tr>"
            f'<td class="name">{html.escape(row["planner"])}</td>'
            f'<td class="name">{html.escape(row["world"])}</td>'
            f'<td class="name">{html.escape(row["robot"])}</td>'
            f"<td>{row['runs']}</td><td>{row['found']}</td><td>{row['errors']}</td>"
            f"<td>{row['success']:.1%}</td><td>{_seconds(row['median_time'])}</td>"
            f"<td>{ratio}</td></tr>"
        )
    return f"<table>{head}{''.join(body)}</table>"
