"""Option tables: ``(flags, add_argument keywords)`` rows, from which the
parsers, their help and the command synopses are all made."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any

__all__ = ["PROG", "option_forms", "synopsis", "wrap_synopsis"]

# How the commands are named in their usage and help: the console command,
# which `python -m varbo` stands for.
PROG = "varbo"


def _value_form(flags: Sequence[str], keywords: dict[str, Any]) -> str:
    """How the option's value is shown: its metavar, its choices or its name."""
    if keywords.get("action") == "store_true":
        return ""
    if "metavar" in keywords:
        return str(keywords["metavar"])
    if "choices" in keywords:
        return "{" + ",".join(map(str, keywords["choices"])) + "}"
    return str(keywords.get("dest") or flags[-1].lstrip("-").replace("-", "_")).upper()


def option_forms(flags: Sequence[str], keywords: dict[str, Any]) -> list[str]:
    """Each flag as written with its value: ``["-o DIR", "--output-dir DIR"]``."""
    value = _value_form(flags, keywords)
    return [f"{flag} {value}".rstrip() for flag in flags]


def synopsis(table: Sequence[tuple[tuple[str, ...], dict[str, Any]]]) -> str:
    """``[--flag VALUE] ...`` for every option of the table, by its longest flag."""
    return " ".join(f"[{option_forms(flags, kw)[-1]}]" for flags, kw in table)


def wrap_synopsis(text: str, indent: int, width: int = 100) -> list[str]:
    """`text` in lines of at most `width` columns, broken before a ``[``
    only; lines after the first are indented by `indent` columns."""
    lines: list[str] = []
    line = ""
    for word in text.replace(" [", "\0[").split("\0"):
        if line and len(line) + 1 + len(word) > width - (indent if lines else 0):
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    lines.append(line)
    return [lines[0]] + [" " * indent + rest for rest in lines[1:]]
