"""Saved roadmaps, and pickling and copying of the native classes.

A roadmap file is a numpy ``.npz`` archive (no pickled objects inside) holding:

=================  =========  ======================================================
name               dtype      contents
=================  =========  ======================================================
``format``         str        ``"tessaroid-roadmap"``
``version``        int64      the format version, :data:`FORMAT_VERSION`
``state_size``     int64      the length of every state (negative: not yet fixed)
``states``         float64    (n, d): the states in the order they were added
``neighbor_rows``  float64    (e, d): every node's neighbour rows, node after node
``row_offsets``    int64      (n + 1,): node i's rows are ``row_offsets[i]:[i + 1]``
``costs``          float64    every node's edge costs, node after node
``cost_offsets``   int64      (n + 1,): node i's costs are ``cost_offsets[i]:[i + 1]``
``empty_widths``   int64      (n,): the column count of a node's rows when it has none
``fingerprint``    str        (version 2, optional) the digest of the world the roadmap was
                              built for (:mod:`tessaroid.fingerprint`)
``world``          str        (version 2, with ``fingerprint``) how to name that world
=================  =========  ======================================================

Version 2 adds only the optional fingerprint; version 1 files are still read, as bare roadmaps
(roadmaps without a fingerprint, checked edge by edge before ``plan`` reuses them).

Nodes are stored in the order they were added, and rebuilt in that order, so a reloaded
roadmap has the same states, neighbour rows and costs in the same order, bit for bit, and its
nearest queries break ties the same way.
"""

from __future__ import annotations

import contextlib
import copyreg
import os
import struct
import zipfile
import zlib
from typing import Any, BinaryIO

import numpy as np
import numpy.typing as npt

import tessaroid._planning as _planning
from tessaroid._core import KD_Tree, Polygon, Roadmap
from tessaroid.fingerprint import Stamp, remember, stamp_of

#: The roadmap file format version this release writes.
FORMAT_VERSION = 2
#: The versions this release reads: version 1 is version 2 without a fingerprint.
READ_VERSIONS = (1, 2)
#: Longest world label kept in a file; a fingerprint is a sha256 hex digest.
_MAX_LABEL = 1000
_DIGEST_DIGITS = 64
FORMAT_NAME = "tessaroid-roadmap"
#: The arrays of a roadmap file, with the dtype kind and dimension count each must have.
_ARRAYS = {
    "states": ("f", 2),
    "neighbor_rows": ("f", 2),
    "row_offsets": ("i", 1),
    "costs": ("f", 1),
    "cost_offsets": ("i", 1),
    "empty_widths": ("i", 1),
}
_SCALARS = ("version", "state_size")
#: Archives whose arrays would unpack to more than this many times their size on disk are
#: refused before anything is unpacked.
MAX_EXPANSION = 1000


#: The general-purpose flag bit of a zip entry that marks it encrypted.
_ENCRYPTED = 0x1

#: What reading a damaged archive can raise, from the zip layer, the decompressor or numpy.
_DAMAGE = (
    zipfile.BadZipFile,
    zlib.error,
    struct.error,
    EOFError,
    ValueError,
    KeyError,
    UnicodeDecodeError,
    NotImplementedError,
    OverflowError,
    OSError,
    RuntimeError,  # the zip layer's word for entries it cannot decrypt or decompress
)


class RoadmapFileError(ValueError):
    """A roadmap file that cannot be read: truncated, corrupted, foreign or inconsistent."""


def save_roadmap(path: str | os.PathLike[str] | BinaryIO, roadmap: Roadmap) -> None:
    """Write ``roadmap`` to ``path`` as a compressed ``.npz`` roadmap file.

    Numpy appends ``.npz`` to a file name without that suffix.

    Raises:
        TypeError: ``roadmap`` is not a :class:`Roadmap` (the path comes first).
    """
    if not isinstance(roadmap, Roadmap):
        swapped = " (the path comes first)" if isinstance(path, Roadmap) else ""
        raise TypeError(
            f"save_roadmap: roadmap must be a Roadmap, not {type(roadmap).__name__}{swapped}"
        )
    parts = _planning.roadmap_parts(roadmap)
    stamp = stamp_of(roadmap)
    if stamp is not None:
        parts["fingerprint"] = np.array(stamp.digest)
        parts["world"] = np.array(stamp.label)
    np.savez_compressed(
        path,
        format=np.array(FORMAT_NAME),
        version=np.array(FORMAT_VERSION, dtype=np.int64),
        **parts,
    )


def load_roadmap(path: str | os.PathLike[str] | BinaryIO) -> Roadmap:
    """Read a roadmap written by :func:`save_roadmap`, with its world's fingerprint if it has one.

    Raises:
        RoadmapFileError: the file is truncated, corrupted, of another format or version, or
            its contents are inconsistent. Nothing is half-loaded.
        OSError: the file cannot be opened.
    """
    name = os.fspath(path) if isinstance(path, (str, os.PathLike)) else "<stream>"
    with contextlib.ExitStack() as stack:
        stream = (
            stack.enter_context(open(path, "rb")) if isinstance(path, (str, os.PathLike)) else path
        )
        try:
            archive = stack.enter_context(zipfile.ZipFile(stream))
        except _DAMAGE as error:
            raise RoadmapFileError(f"{name}: not a roadmap file (not an .npz archive)") from error
        arrays = _read_members(archive, name)
        stamp = _read_stamp(archive, name)
    try:
        roadmap = _planning.roadmap_from_parts(**arrays)
    except (ValueError, TypeError) as error:
        raise RoadmapFileError(f"{name}: {error}") from error
    remember(roadmap, stamp)
    return roadmap


def _read_stamp(archive: zipfile.ZipFile, name: str) -> Stamp | None:
    members = {info.filename.removesuffix(".npy"): info for info in archive.infolist()}
    if "fingerprint" not in members:
        return None
    texts = []
    for key in ("fingerprint", "world"):
        if key not in members:
            raise RoadmapFileError(f"{name}: entries missing: {key}")
        array = _read_array(archive, members[key], name, key)
        if array.dtype.kind != "U" or array.shape != ():
            raise RoadmapFileError(f"{name}: '{key}' must be a text")
        texts.append(str(array))
    digest, label = texts
    if len(digest) != _DIGEST_DIGITS or not all(c in "0123456789abcdef" for c in digest):
        raise RoadmapFileError(f"{name}: 'fingerprint' is not a digest")
    if len(label) > _MAX_LABEL:
        raise RoadmapFileError(f"{name}: 'world' is longer than {_MAX_LABEL} characters")
    return Stamp(digest, label)


def _read_members(archive: zipfile.ZipFile, name: str) -> dict[str, Any]:
    members = {info.filename.removesuffix(".npy"): info for info in archive.infolist()}
    if "format" not in members:
        raise RoadmapFileError(f"{name}: not a roadmap file (no 'format' entry)")
    fmt = _read_array(archive, members["format"], name, "format")
    if fmt.dtype.kind != "U" or fmt.shape != () or str(fmt) != FORMAT_NAME:
        raise RoadmapFileError(f"{name}: not a roadmap file ('format' is not {FORMAT_NAME!r})")
    missing = sorted((set(_ARRAYS) | set(_SCALARS)) - set(members))
    if missing:
        raise RoadmapFileError(f"{name}: entries missing: {', '.join(missing)}")
    version = _read_scalar(archive, members["version"], name, "version")
    if version not in READ_VERSIONS:
        raise RoadmapFileError(
            f"{name}: format version {version} is not supported (this release reads versions "
            f"{', '.join(str(v) for v in READ_VERSIONS)})"
        )
    result: dict[str, Any] = {
        "state_size": _read_scalar(archive, members["state_size"], name, "state_size")
    }
    for key, (kind, ndim) in _ARRAYS.items():
        array = _read_array(archive, members[key], name, key)
        if array.dtype.kind != kind or array.ndim != ndim:
            raise RoadmapFileError(
                f"{name}: '{key}' must be a {ndim}-D {'float' if kind == 'f' else 'integer'} "
                f"array, not {array.ndim}-D {array.dtype}"
            )
        result[key] = np.ascontiguousarray(array, dtype=np.float64 if kind == "f" else np.int64)
    return result


def _read_scalar(archive: zipfile.ZipFile, info: zipfile.ZipInfo, name: str, key: str) -> int:
    array = _read_array(archive, info, name, key)
    if array.shape != () or array.dtype.kind not in "iu":
        raise RoadmapFileError(f"{name}: '{key}' must be an integer")
    return int(array)


def _read_array(
    archive: zipfile.ZipFile, info: zipfile.ZipInfo, name: str, key: str
) -> npt.NDArray[Any]:
    # The header declares the array's size; it is checked against what the archive can really
    # hold before numpy allocates anything, so a forged header cannot ask for terabytes.
    if info.flag_bits & _ENCRYPTED:
        raise RoadmapFileError(f"{name}: '{key}' is encrypted, which roadmap files never are")
    if info.file_size > MAX_EXPANSION * max(info.compress_size, 1) + 4096:
        raise RoadmapFileError(f"{name}: '{key}' is corrupted (implausible compression ratio)")
    try:
        with archive.open(info) as member:
            version = np.lib.format.read_magic(member)
            if version == (1, 0):
                header = np.lib.format.read_array_header_1_0(member)
            elif version == (2, 0):
                header = np.lib.format.read_array_header_2_0(member)
            else:
                raise RoadmapFileError(f"{name}: '{key}' has an unknown array version")
            shape, _fortran_order, dtype = header
            if dtype.hasobject:
                raise RoadmapFileError(f"{name}: '{key}' holds Python objects, which are refused")
            declared = int(np.prod(shape, dtype=np.float64)) * dtype.itemsize
            if declared > info.file_size:
                raise RoadmapFileError(
                    f"{name}: '{key}' is truncated or corrupted (declares {declared} bytes, "
                    f"holds at most {info.file_size})"
                )
        with archive.open(info) as member:
            return np.lib.format.read_array(member, allow_pickle=False)
    except RoadmapFileError:
        raise
    except _DAMAGE as error:
        raise RoadmapFileError(f"{name}: '{key}' is truncated or corrupted ({error})") from error


def _restore_roadmap(parts: dict[str, Any], stamp: tuple[str, str] | None = None) -> Roadmap:
    roadmap = _planning.roadmap_from_parts(**parts)
    remember(roadmap, None if stamp is None else Stamp(*stamp))
    return roadmap


def _reduce_roadmap(
    roadmap: Roadmap,
) -> tuple[Any, tuple[dict[str, Any], tuple[str, str] | None]]:
    stamp = stamp_of(roadmap)
    return _restore_roadmap, (
        _planning.roadmap_parts(roadmap),
        None if stamp is None else (stamp.digest, stamp.label),
    )


def _restore_kd_tree(parts: dict[str, Any]) -> KD_Tree:
    return _planning.kd_tree_from_parts(**parts)


def _reduce_kd_tree(tree: KD_Tree) -> tuple[Any, tuple[dict[str, Any]]]:
    return _restore_kd_tree, (_planning.kd_tree_parts(tree),)


def _reduce_polygon(polygon: Polygon) -> tuple[Any, tuple[npt.NDArray[np.float64]]]:
    return Polygon, (polygon.points,)


def register_pickling() -> None:
    """Make ``pickle`` and ``copy`` work for Roadmap, KD_Tree and Polygon.

    Done once when ``tessaroid`` is imported; the native classes gain no member for it.
    """
    copyreg.pickle(Roadmap, _reduce_roadmap)
    copyreg.pickle(KD_Tree, _reduce_kd_tree)
    copyreg.pickle(Polygon, _reduce_polygon)
