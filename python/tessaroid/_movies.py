"""Animations written frame by frame: the figure is drawn whole once, and each frame draws
only what moves over a copy of that picture, then goes to Pillow (GIF) or ffmpeg (MP4).

Nothing here imports matplotlib or Pillow until a movie is written.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from matplotlib.artist import Artist
    from matplotlib.figure import Figure, SubFigure

# Frames of an animation whose changed pixels choose the moving parts' colours of a GIF's palette.
_PALETTE_FRAMES = 12


def renderer(
    figure: Figure | SubFigure, moving: Callable[[int], list[Artist]]
) -> tuple[npt.NDArray[np.uint8], Callable[[int], npt.NDArray[np.uint8]]]:
    """The figure drawn whole once, as an RGBA picture, and a function that gives frame i as
    an RGBA picture: the still picture put back, and drawn over it only the artists
    ``moving(i)`` gives, which takes a small part of the time of drawing the axes, the world
    and the path again."""
    canvas = figure.canvas
    canvas.draw()
    still = np.array(canvas.buffer_rgba())  # type: ignore[attr-defined]
    background = canvas.copy_from_bbox(figure.bbox)  # type: ignore[attr-defined]

    def render(i: int) -> npt.NDArray[np.uint8]:
        canvas.restore_region(background)  # type: ignore[attr-defined]
        for artist in moving(i):
            artist.draw(canvas.get_renderer())  # type: ignore[attr-defined]
        return np.array(canvas.buffer_rgba())  # type: ignore[attr-defined]

    return still, render


def save_gif(
    still: npt.NDArray[np.uint8],
    render: Callable[[int], npt.NDArray[np.uint8]],
    count: int,
    target: str,
    fps: int,
) -> None:
    """Write ``count`` frames as a looping GIF. One palette serves every frame: the still
    picture's commonest colours, with room kept for those of a dozen frames' moving parts."""
    from PIL import Image

    step = max(1, count // _PALETTE_FRAMES)
    palette = _gif_palette(still, [render(i) for i in range(0, count, step)])
    indices_of = _palette_indexer(palette)
    height, width = still.shape[:2]
    frames = []
    for i in range(count):
        picture = Image.frombytes("P", (width, height), indices_of(render(i)).tobytes())
        picture.putpalette(palette.ravel().tolist())
        frames.append(picture)
    frames[0].save(
        target, save_all=True, append_images=frames[1:], duration=round(1000 / fps), loop=0
    )


def save_mp4(
    render: Callable[[int], npt.NDArray[np.uint8]], count: int, target: str, fps: int
) -> None:
    """Write ``count`` frames as H.264 video by ffmpeg, each frame handed over as it is
    drawn."""
    import subprocess

    import matplotlib

    first = render(0)
    height, width = first.shape[:2]
    command = [
        str(matplotlib.rcParams["animation.ffmpeg_path"]),
        "-y",
        "-loglevel",
        "error",
        "-f",
        "rawvideo",
        "-pix_fmt",
        "rgba",
        "-s",
        f"{width}x{height}",
        "-r",
        str(fps),
        "-i",
        "-",
        # H.264's usual pixel format halves the colour planes: its sides must be even.
        "-vf",
        "pad=ceil(iw/2)*2:ceil(ih/2)*2:color=white",
        "-vcodec",
        "libx264",
        "-pix_fmt",
        "yuv420p",
        target,
    ]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE) as ffmpeg:
        assert ffmpeg.stdin is not None and ffmpeg.stderr is not None
        try:
            for i in range(count):
                ffmpeg.stdin.write((first if i == 0 else render(i)).tobytes())
        except BrokenPipeError:
            pass  # ffmpeg stopped early; its own words follow
        ffmpeg.stdin.close()
        errors = ffmpeg.stderr.read().decode(errors="replace").strip()
    if ffmpeg.returncode != 0:
        raise RuntimeError(f"animate: ffmpeg could not write {target!r}: {errors}")


def _colour_codes(picture: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint32]:
    """Each pixel of an RGBA picture as one number, red + 256 green + 65536 blue."""
    pixels = np.ascontiguousarray(picture).view("<u4").reshape(-1)
    return np.asarray(pixels & 0xFFFFFF, dtype=np.uint32)


def _rgb_of(codes: npt.NDArray[np.uint32]) -> npt.NDArray[np.uint8]:
    """The colours of _colour_codes, one (red, green, blue) per row."""
    return np.stack([codes & 255, (codes >> 8) & 255, (codes >> 16) & 255], axis=1).astype(np.uint8)


def _gif_palette(
    still: npt.NDArray[np.uint8],
    moving: list[npt.NDArray[np.uint8]],
    most: int = 256,
    for_moving: int = 64,
) -> npt.NDArray[np.uint8]:
    """At most ``most`` colours, one per row, for an animation over the picture ``still``: up
    to ``for_moving`` of them the commonest among the pixels that the frames ``moving`` change,
    so that the moving body keeps its own colour however small it is, and the rest the
    commonest of the still picture."""
    still_codes = _colour_codes(still)
    changed = [codes[codes != still_codes] for codes in map(_colour_codes, moving)]
    kept = _commonest(np.concatenate(changed), for_moving)
    rest = _commonest(still_codes[~np.isin(still_codes, kept)], most - len(kept))
    return _rgb_of(np.concatenate([kept, rest]))


def _commonest(codes: npt.NDArray[np.uint32], most: int) -> npt.NDArray[np.uint32]:
    """The (at most ``most``) values that ``codes`` holds most often, the commonest first."""
    values, counts = np.unique(codes, return_counts=True)
    return np.asarray(values[np.argsort(counts, kind="stable")[::-1][:most]], dtype=np.uint32)


def _palette_indexer(
    palette: npt.NDArray[np.uint8],
) -> Callable[[npt.NDArray[np.uint8]], npt.NDArray[np.uint8]]:
    """A function giving an RGBA picture as indices into ``palette``: a colour of the palette
    keeps its own index, so the background stays exactly white and each fill its own colour;
    any other colour (the shades of smoothed edges) takes the nearest. Pillow's own mapping
    looks colours up at a few bits per channel and may give white's index to a grey beside
    it. The colours met are remembered from one picture to the next."""
    index_of = np.zeros(1 << 24, dtype=np.uint8)
    known = np.zeros(1 << 24, dtype=bool)
    colours = palette.astype(np.int64)

    def indices(picture: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint8]:
        codes = _colour_codes(picture)
        new = np.unique(codes[~known[codes]])
        if len(new):
            rgb = _rgb_of(new).astype(np.int64)
            distances = ((rgb[:, None, :] - colours[None, :, :]) ** 2).sum(axis=2)
            index_of[new] = np.argmin(distances, axis=1)
            known[new] = True
        return np.asarray(index_of[codes].reshape(picture.shape[:2]))

    return indices
