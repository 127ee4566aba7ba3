"""The one check (and the one default) of each argument the package's entry points share.

``plan``, ``build_roadmap``, ``nearest`` and the command all take counts; each count is checked
here, once, with one message, before anything is built or changed.
"""

from __future__ import annotations

import operator
import re

import numpy as np

import tessaroid._planning as _planning

#: Largest count accepted: the native core counts nodes and neighbours in 32-bit integers.
MAX_COUNT = 2**31 - 1
#: Samples drawn from a space at a time while building a roadmap (the native builder's own).
DEFAULT_BATCH_SIZE: int = _planning.DEFAULT_BATCH_SIZE
#: Most threads a plan may ask for: far more than any machine has cores.
MAX_WORKERS: int = _planning.MAX_WORKERS
#: Largest seed: seeds are 64-bit.
MAX_SEED = 2**64 - 1

_ASCII_INTEGER = re.compile(r"[0-9](?:_?[0-9])*")
#: Longest count or seed the command reads: more digits than any allowed value has.
_MAX_DIGITS = 24


def count(value: object, name: str, caller: str, *, low: int = 1, high: int = MAX_COUNT) -> int:
    """``value`` as an int from ``low`` to ``high``; TypeError or ValueError naming it otherwise.

    Bools and non-integral numbers (2.5, or 2.0 as a float) are refused: a count is an int.
    """
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{caller}: {name} must be an integer, not a bool ({value!r})")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"{caller}: {name} must be an integer, not {type(value).__name__} ({value!r})"
        ) from None
    if number < low:
        raise ValueError(f"{caller}: {name} must be at least {low}, not {number}")
    if number > high:
        raise ValueError(f"{caller}: {name} must be at most {high}, not {number}")
    return number


def seed(value: object, caller: str) -> int:
    """``value`` as a seed from 0 to 2**64 - 1."""
    return count(value, "seed", caller, low=0, high=MAX_SEED)


def parse_integer(text: str, name: str) -> int:
    """A count or seed written on a command line: ASCII digits (and ``_`` between them) only.

    Other scripts' digits, superscripts and signs are refused rather than read as numbers,
    and so are strings too long to be any allowed value.
    """
    stripped = text.strip()
    if len(stripped) > _MAX_DIGITS or not _ASCII_INTEGER.fullmatch(stripped):
        shown = repr(text) if len(text) <= _MAX_DIGITS else repr(text[:_MAX_DIGITS]) + "..."
        raise ValueError(f"{name} must be a whole number written in the digits 0-9, not {shown}")
    return int(stripped.replace("_", ""), 10)
