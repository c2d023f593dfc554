"""Converters for option values: each turns the text into a value or raises
argparse's ArgumentTypeError with a message that says what to write, so
that a bad value is one usage error, never a traceback further on."""

from __future__ import annotations

from .sizes import parse_duration, parse_size

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable

__all__ = ["Given", "memory_budget", "duration", "whole", "threshold", "percent", "LARGEST"]

# The largest count an option takes: what the native side holds in an int.
LARGEST = 2**31 - 1


def _refuse(message: str) -> Exception:
    import argparse

    return argparse.ArgumentTypeError(message)


class Given(int):
    """A number as read from the command line, with the text it was read
    from (`text`), for messages about it."""

    text = ""


def memory_budget(text: str) -> Given:
    """A size in bytes, for the recording's memory budget (whose range
    `RecorderOptions.validate` checks)."""
    try:
        value = Given(parse_size(text))
    except ValueError as e:
        raise _refuse(str(e)) from None
    value.text = text
    return value


def duration(text: str) -> str:
    """Checked now, converted once the unit is known."""
    try:
        parse_duration(text)
        return text
    except ValueError as e:
        raise _refuse(str(e)) from None


def _zero_or_more(text: str, what: str, hint: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0 <= value < float("inf"):
        raise _refuse(f"not a {what}: {text!r} ({hint}, 0 or more)")
    return value


def threshold(text: str) -> float:
    """A threshold in the time unit: a finite number, 0 or more."""
    return _zero_or_more(text, "threshold", "write a number of the time unit")


def percent(text: str) -> float:
    """A percentage: a finite number, 0 or more."""
    return _zero_or_more(text, "percentage", "write a number")


def whole(low: int) -> Callable[[str], int]:
    """Whole numbers from `low` to LARGEST."""

    def convert(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            value = low - 1
        if not low <= value <= LARGEST:
            raise _refuse(f"not a whole number from {low} to {LARGEST:,}: {text!r}")
        return value

    convert.__name__ = f"whole number from {low}"
    return convert
