"""Reads the plain forms of a command line against an option table of
``(flags, add_argument keywords)`` without building an argparse parser,
which costs more than a short traced run (importing argparse, gettext and
their helpers, then making every option's formatter).

Anything outside the plain forms (help, an abbreviation, a bad value, a
value that starts with '-') is left to argparse: the caller parses the
same arguments with it, so messages and exit statuses stay argparse's."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any

__all__ = ["Values", "quick_parse"]


class Values:
    """The parsed options as attributes, as argparse's Namespace has them."""

    def __init__(self, **values: Any) -> None:
        self.__dict__.update(values)

    def __repr__(self) -> str:
        return f"Values({', '.join(f'{k}={v!r}' for k, v in sorted(self.__dict__.items()))})"


def _dest(flags: Sequence[str], keywords: dict[str, Any]) -> str:
    if "dest" in keywords:
        return str(keywords["dest"])
    long = [f for f in flags if f.startswith("--")]
    return (long or list(flags))[0].lstrip("-").replace("-", "_")


def quick_parse(
    table: Sequence[tuple[tuple[str, ...], dict[str, Any]]], argv: Sequence[str]
) -> Values | None:
    """The options in `argv` by `table`, or None when argparse must read them."""
    by_flag: dict[str, tuple[str, dict[str, Any]]] = {}
    values: dict[str, Any] = {}
    for flags, keywords in table:
        dest = _dest(flags, keywords)
        if "default" in keywords:
            default = keywords["default"]
        else:
            default = False if keywords.get("action") == "store_true" else None
        values[dest] = list(default) if isinstance(default, list) else default
        for flag in flags:
            by_flag[flag] = (dest, keywords)
    i = 0
    while i < len(argv):
        arg = argv[i]
        i += 1
        value: str | None = None
        if arg.startswith("--") and "=" in arg:
            arg, value = arg.split("=", 1)
        elif not arg.startswith("--") and len(arg) > 2:
            arg, value = arg[:2], arg[2:]  # -oDIR
        if arg not in by_flag:
            return None
        dest, keywords = by_flag[arg]
        action = keywords.get("action")
        if action == "store_true":
            if value is not None:
                return None
            values[dest] = True
            continue
        if value is None:
            if i >= len(argv):
                return None
            value = argv[i]
            i += 1
        if value.startswith("-"):
            return None
        try:
            converted = keywords.get("type", str)(value)
        except Exception:  # argparse says what is wrong with it
            return None
        if "choices" in keywords and converted not in keywords["choices"]:
            return None
        if action == "append":
            values[dest].append(converted)
        elif action is None:
            values[dest] = converted
        else:
            return None
    return Values(**values)
