"""The path summary of a process (``summary.vpaths``, beside its ``trees/``
folder): every thread's calls counted by call path, the calls too short to
keep in the tree files included, so that the views made after the run are as
exact as the report made at its end.

The file is UTF-8 text, one record a line::

    varbo-paths 1
    thread {"name": .., "tree": .., "process": .., "unit": .., "clock": .., "names": N, "paths": M}
    N lines: a function name each, as a JSON string
    M lines: parent func calls total self

A ``thread`` block comes per thread. ``tree`` is the file name of the
thread's tree file in ``trees/``; ``unit`` the unit of every time, ``clock``
the clock they were read from. Rows are the call paths in pre-order (a
parent before its children): ``parent`` the row index of the parent path
(-1 at the top level), ``func`` an index into the block's names, ``calls``
the calls on the path, ``total`` their summed span and ``self`` that less
the children's totals."""

from __future__ import annotations

import json
import os

from ..recording.outputs import SUMMARY, TREES_FOLDER
from .calltree import CallTree

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Iterator, Sequence

    from .sources import TreeFile

__all__ = ["MAGIC", "write_summary", "read_summary", "exact_calltrees"]

MAGIC = "varbo-paths 1"


def write_summary(path: str, trees: Sequence[tuple[str, CallTree]]) -> None:
    """Writes the summary of (tree file name, CallTree) pairs to `path`,
    streamed row by row; the file appears whole or not at all."""
    part = path + ".part"
    with open(part, "w", encoding="utf-8", newline="\n") as out:
        out.write(MAGIC + "\n")
        for tree_file, tree in trees:
            header = {
                "name": tree.thread,
                "tree": tree_file,
                "process": tree.process,
                "unit": tree.unit,
                "clock": "monotonic",
                "names": len(tree.names),
                "paths": len(tree.parent),
            }
            if tree.cpu is not None:
                header["cpu"] = tree.cpu
            out.write("thread " + json.dumps(header, ensure_ascii=False) + "\n")
            out.writelines(json.dumps(name, ensure_ascii=False) + "\n" for name in tree.names)
            out.writelines(
                f"{p} {f} {n} {t!r} {s!r}\n"
                for p, f, n, t, s in zip(
                    tree.parent, tree.func, tree.calls, tree.total, tree.self_time
                )
            )
    os.replace(part, path)


def _lines(path: str) -> Iterator[tuple[int, str]]:
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            yield number, line.rstrip("\n")


def read_summary(path: str) -> dict[str, CallTree]:
    """The CallTrees of a summary file by tree file name, read as a stream.
    Raises ValueError naming the file and line when it is not a summary,
    OSError when it cannot be read."""
    lines = _lines(path)
    where = f"{path}: line 1"
    trees: dict[str, CallTree] = {}
    try:
        number, line = next(lines, (1, ""))
        if line != MAGIC:
            raise ValueError(f"{path} is not a path summary (no {MAGIC!r} line)")
        for number, line in lines:
            where = f"{path}: line {number}"
            kind, _, rest = line.partition(" ")
            if kind != "thread":
                raise ValueError(f"{where}: expected a thread header")
            header = json.loads(rest)
            names = [str(json.loads(next(lines)[1])) for _ in range(int(header["names"]))]
            columns: tuple[list[int], list[int], list[int], list[float], list[float]] = (
                [],
                [],
                [],
                [],
                [],
            )
            parent, func, calls, total, self_time = columns
            for _ in range(int(header["paths"])):
                number, line = next(lines)
                where = f"{path}: line {number}"
                p, f, n, t, s = line.split(" ")
                parent.append(int(p))
                func.append(int(f))
                calls.append(int(n))
                total.append(float(t))
                self_time.append(float(s))
            trees[str(header["tree"])] = CallTree(
                str(header["name"]),
                names,
                parent,
                func,
                calls,
                total,
                self_time,
                process=str(header.get("process", "")),
                unit=str(header.get("unit", "s")),
                cpu=float(header["cpu"]) if header.get("cpu") is not None else None,
            )
    except StopIteration:
        raise ValueError(f"{path} ends early") from None
    except (ValueError, KeyError, TypeError, AttributeError) as e:
        if str(e).startswith(path):
            raise
        raise ValueError(f"{where}: {e}") from None
    return trees


def _summary_of(tree_path: str) -> str | None:
    folder = os.path.dirname(os.path.abspath(tree_path))
    if os.path.basename(folder) != TREES_FOLDER:
        return None
    found = os.path.join(os.path.dirname(folder), SUMMARY)
    return found if os.path.isfile(found) else None


def _path_map(walked: CallTree, exact: CallTree) -> list[int]:
    """Each path of `walked` as a path of `exact` (the same names from the
    top), -1 where `exact` lacks it."""
    child = {(p, exact.names[f]): i for i, (p, f) in enumerate(zip(exact.parent, exact.func))}
    mapped: list[int] = []
    for p, f in zip(walked.parent, walked.func):
        up = mapped[p] if p >= 0 else -1
        mapped.append(child.get((up, walked.names[f]), -1) if p < 0 or up >= 0 else -1)
    return mapped


def _exact(walked: CallTree, exact: CallTree) -> CallTree:
    """`exact`'s paths with what only the tree file has: the thread's
    labels, unit, start, span and timeline (renumbered to `exact`'s paths)."""
    mapped = _path_map(walked, exact) if walked.timeline else []
    return CallTree(
        walked.thread,
        exact.names,
        exact.parent,
        exact.func,
        exact.calls,
        exact.total,
        exact.self_time,
        process=walked.process,
        unit=walked.unit,
        timeline=[(d, mapped[i], s, e) for d, i, s, e in walked.timeline if mapped[i] >= 0],
        start=walked.start,
        span=walked.span,
        validate=False,
        cpu=exact.cpu,
    )


def exact_calltrees(files: Iterable[TreeFile]) -> tuple[list[CallTree], list[str]]:
    """The CallTree of each tree file read: from the path summary beside its
    ``trees/`` folder when there is one that has the thread, else the tree
    file's own. Returns them and the problems met reading summaries."""
    read: dict[str, dict[str, CallTree]] = {}
    problems: list[str] = []
    out: list[CallTree] = []
    for f in files:
        summary = _summary_of(f.path)
        if summary is not None and summary not in read:
            try:
                read[summary] = read_summary(summary)
            except (OSError, ValueError) as e:
                read[summary] = {}
                problems.append(f"{e}; the tree files alone are used")
        exact = read.get(summary or "", {}).get(os.path.basename(f.path))
        out.append(f.calltree if exact is None else _exact(f.calltree, exact))
    return out, problems
