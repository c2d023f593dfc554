"""CallTrees from where traces come from: a recording that has just ended
(the native recorder's pass over each thread's log) and tree text files
(read as a stream, never built as trees)."""

from __future__ import annotations

import os

from ..file_names_and_units import PER_SECOND, RECORD_SUFFIX
from ..recording.threads import is_fold
from .calltree import CallTree, FunctionSums

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable, Mapping, Sequence
    from typing import Any

    from .._recorder import (
        ChromeTrace,
        PassResult,
        RecordHeader,
        SpeedscopeTrace,
        TreeTextHeader,
        TreeTextScan,
    )

__all__ = [
    "calltree_of_pass",
    "TreeFile",
    "read_tree_files",
    "tree_files_in",
    "read_unit",
    "record_tree_text",
    "profile_name",
    "flag_texts",
    "extra_dict_of",
    "earliest_start_ns",
]


def calltree_of_pass(
    info: PassResult,
    names: Sequence[str],
    thread: str,
    process: str,
    unit: str,
    task: Mapping[str, str] | None = None,
) -> CallTree:
    """The CallTree of one native pass (``Recorder.export`` or
    ``TreeTextScan.read``): `names` is the name table its ids index, shared
    by every thread of a recording; the tree keeps the names it uses. A
    recording's paths count every call, the ones too short to keep in the
    log too."""
    used = info.functions  # the pass's functions, in the order the tree indexes them
    sums = FunctionSums(
        info.function_calls,
        info.function_self,
        info.function_cumulative,
        info.edges,
        info.function_cpu_self,
        info.function_cpu_cumulative,
    )
    return CallTree(
        thread,
        [names[f] for f in used],
        [],
        [],
        [],
        [],
        [],
        process=process,
        unit=unit,
        timeline=info.timeline,
        start=info.earliest,
        # A fold of tracks keeps no interval: its span is theirs summed.
        span=None if is_fold(task) else info.top_span,
        sums=sums,
        validate=False,
        cpu=info.cpu,
        task=task,
        # The paths stay native until a column is used.
        table=info.take_paths(),
    )


class TreeFile:
    """One tree file as read: its path, header fields, CallTree and longest
    intervals (span, level, name); `exact` when the CallTree is its path
    summary's already."""

    def __init__(
        self,
        path: str,
        header: dict[str, Any],
        calltree: CallTree,
        longest: list[tuple[float, int, int]],
        exact: bool = False,
    ) -> None:
        self.path = path
        self.header = header
        self.calltree = calltree
        self.longest = longest
        self.exact = exact


def tree_files_in(paths: Iterable[str]) -> list[str]:
    """The tree files named by `paths`: files as given, and every ``.vtree``
    and record file below each directory (hidden folders left out; a thread
    with both is read from its record file), in a stable order."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                # Hidden folders hold files still being written.
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                stems = {f[: -len(RECORD_SUFFIX)] for f in files if f.endswith(RECORD_SUFFIX)}
                found += [
                    os.path.join(root, f)
                    for f in sorted(files)
                    if f.endswith(RECORD_SUFFIX) or (f.endswith(".vtree") and f[:-6] not in stems)
                ]
        else:
            found.append(path)
    return found


def _record_tree_fields(header: RecordHeader) -> tuple[str, dict[str, Any]]:
    """The tree id and extra dictionary of a record file's thread, from its
    header's fields (as the recording process names them)."""
    from ..recording.threads import tree_extra, tree_id

    process = f"{header.program} (pid {header.pid})"
    task = header.task  # a task's file says what task it recorded
    return tree_id(header.thread), {
        **tree_extra(header.thread, header.ident, header.unit, tuple(task) if task else None),
        "process": process,
    }


def _tree_text_header(header: TreeTextHeader) -> dict[str, Any]:
    """The fields of a tree text's header line, as TreeFile keeps them."""
    return {
        "tid": header.tid,
        "tag": header.tag,
        "mode": header.mode,
        "count": header.count,
        "depth": header.depth,
        "monotonic": header.monotonic,
        "zin_threshold": header.zin_threshold,
        "extra": header.extra,
    }


def flag_texts() -> tuple[str, str, str]:
    """The extra displays of a record's flags: unfinished, inherited, both."""
    from ..recording import INHERITED, UNFINISHED

    return str(UNFINISHED), str(INHERITED), str({**UNFINISHED, **INHERITED})


def record_tree_text(path: str, out: str = "") -> str:
    """The tree text of the record file `path` (the text `serialize_tree_`
    gives of the tree the same calls build), written to `out`, or returned
    when `out` is empty. Raises ValueError when it cannot be read."""
    from .. import _recorder

    scan = _recorder.TreeTextScan()
    header = scan.record_header(path)
    if header.error:
        raise ValueError(f"cannot read {path}: {header.error}")
    tid, extra = _record_tree_fields(header)
    unfinished, inherited, both = flag_texts()
    info = scan.read_records(
        path,
        _recorder.ScanOptions(
            unfinished=unfinished,
            inherited=inherited,
            inherited_unfinished=both,
            longest=0,
            tree_path=out,
            tid=tid,
            extra=str(extra),
            want_text=not out,
        ),
    )
    if info.error:
        raise ValueError(f"cannot read {path}: {info.error}")
    return "" if out else str(info.text)


def _read_left_records(
    scan: TreeTextScan,
    path: str,
    longest: int,
    unit: str | None,
    problems: list[str] | None,
    timelines: Sequence[ChromeTrace | SpeedscopeTrace] = (),
    pid: int = 1,
    tid: int = 1,
    tree_text: str = "",
) -> TreeFile | None:
    """The TreeFile of a record file; when the process ended without
    finishing it, its header also says the process's ``pid`` and
    ``program``. Its intervals go to the `timelines` too, as thread `tid`
    of process `pid`. With `tree_text`, its tree text is written there in
    the same pass."""
    from .. import _recorder

    tid_extra: tuple[str, dict[str, Any]] = ("", {})
    if tree_text:
        head = scan.record_header(path)
        if not head.error:
            tid_extra = _record_tree_fields(head)
    unfinished, inherited, both = flag_texts()
    info = scan.read_records(
        path,
        _recorder.ScanOptions(
            unfinished=unfinished,
            inherited=inherited,
            inherited_unfinished=both,
            longest=longest,
            timelines=timelines,
            pid=pid,
            chrome_tid=tid,
            profile_name=profile_name(path),
            tree_path=tree_text,
            tid=tid_extra[0],
            extra=str(tid_extra[1]),
        ),
    )
    if info.error:
        problem = f"cannot read {path}: {info.error}"
        if problems is None:
            raise ValueError(problem)
        problems.append(problem)
        return None
    recorded = info.header
    tree_tid, extra = _record_tree_fields(recorded)
    process = str(extra["process"])
    header: dict[str, Any] = {
        "tid": tree_tid,
        "tag": "",
        "mode": recorded.mode,
        "count": info.count,
        "depth": info.depth,
        "monotonic": True,
        "extra": str(extra),
        "extra_dict": extra,
    }
    if not info.finished:
        header.update(pid=recorded.pid, program=recorded.program)
    from ..recording.threads import task_of

    calltree = calltree_of_pass(
        info, scan.names(), recorded.thread, process, unit or recorded.unit, task_of(extra)
    )
    return TreeFile(path, header, calltree, info.longest)


def _unit(header: dict[str, Any], override: str | None) -> str:

    if override:
        return override
    extra = header.get("extra_dict") or {}
    unit = extra.get("unit", "s")
    return unit if unit in PER_SECOND else "s"


def extra_dict_of(text: str) -> dict[Any, Any]:
    import ast

    try:
        value = ast.literal_eval(text) if text else {}
    except (ValueError, SyntaxError, MemoryError, RecursionError):
        return {}
    return value if isinstance(value, dict) else {}


def read_unit(path: str) -> str:
    """The unit a tree file records in its extra dictionary, or a record
    file in its header ("s" when it says none), from its header alone."""
    from .. import _recorder

    if path.endswith(RECORD_SUFFIX):
        recorded = _recorder.TreeTextScan().record_header(path)
        return _unit({"extra_dict": {"unit": recorded.unit}}, None)
    header = _recorder.TreeTextScan().header(path)
    return _unit({"extra_dict": extra_dict_of(header.extra)}, None)


def profile_name(path: str) -> str:
    """A tree file's thread, and its process folder when it has one:
    ``MainThread``, ``pool-4121/MainThread``."""
    stem = os.path.splitext(os.path.basename(path))[0]
    trees = os.path.dirname(os.path.abspath(path))
    process = os.path.dirname(trees)
    if os.path.basename(trees) == "trees" and os.path.basename(os.path.dirname(process)) == (
        "processes"
    ):
        return f"{os.path.basename(process)}/{stem}"
    return stem


def earliest_start_ns(paths: Iterable[str], unit: str | None = None) -> float:
    """The earliest start over the files, in nanoseconds, with each file's
    unit (`unit` overriding a tree text's): the origin of the timeline
    exports. A file's first interval is its earliest."""
    from .. import _recorder

    scan = _recorder.TreeTextScan()
    starts: list[float] = []
    for path in paths:
        if path.endswith(RECORD_SUFFIX):
            begins = scan.record_header(path).first_start_ns
            if begins is not None:
                starts.append(begins)
            continue
        first = scan.first_start(path)
        if first is not None:
            starts.append(first * 1e9 / PER_SECOND[unit or read_unit(path)])
    return min(starts) if starts else 0.0


def _copy_text(path: str, target: str, problems: list[str] | None) -> None:
    import shutil

    try:
        shutil.copyfile(path, target)
    except OSError as e:
        if problems is None:
            raise
        problems.append(f"could not write {target}: {e}")


def read_tree_files(
    paths: Iterable[str],
    longest: int = 10,
    unit: str | None = None,
    timelines: Sequence[ChromeTrace | SpeedscopeTrace] = (),
    problems: list[str] | None = None,
    tree_texts: Callable[[str], str] | None = None,
) -> tuple[list[TreeFile], list[str]]:
    """Reads each tree file as a stream; returns a list of TreeFile and the
    name table. A file that cannot be read or is not a tree text raises
    ValueError naming it, or with `problems` is left out and said there.
    Every interval read goes to the `timelines` too (native ChromeTrace
    and SpeedscopeTrace objects): in a Chrome trace, a thread per file and
    a process per directory, named here; in speedscope's file, an evented
    profile per file. With `tree_texts` (a file's path -> where its tree
    text goes), each file's tree text is written too (a record file's made
    in the same pass)."""
    from .. import _recorder

    scan = _recorder.TreeTextScan()
    # The timeline that names the processes and threads of its intervals.
    chrome = next((t for t in timelines if isinstance(t, _recorder.ChromeTrace)), None)
    results = []
    pids: dict[str, int] = {}
    for number, path in enumerate(paths, 1):
        folder = os.path.dirname(os.path.abspath(path))
        new_process = folder not in pids
        pid = pids.setdefault(folder, len(pids) + 1)
        if tree_texts is not None and not path.endswith(RECORD_SUFFIX):
            _copy_text(path, tree_texts(path), problems)
        if path.endswith(RECORD_SUFFIX):
            left = _read_left_records(
                scan,
                path,
                longest,
                unit,
                problems,
                timelines,
                pid,
                number,
                tree_texts(path) if tree_texts is not None else "",
            )
            if left is not None:
                results.append(left)
                if chrome is not None:
                    if new_process:
                        chrome.process(pid, left.calltree.process, pid)
                    chrome.thread(pid, number, left.calltree.thread, number)
            continue
        timed = bool(timelines)
        scale = 1e9 / PER_SECOND[unit or read_unit(path)] if timed else 1e9
        _, inherited, both = flag_texts()
        info = scan.read(
            path=path,
            options=_recorder.ScanOptions(
                inherited=inherited,
                inherited_unfinished=both,
                longest=longest,
                timelines=timelines,
                pid=pid,
                chrome_tid=number,
                ns_per_unit=scale,
                profile_name=profile_name(path),
            ),
        )
        if info.error:
            error = info.error
            problem = error if error.startswith("cannot read") else f"cannot read {path}: {error}"
            if problems is None:
                raise ValueError(problem)
            problems.append(problem)
            if chrome is not None:  # what it held up to the fault is in the trace
                if new_process:
                    chrome.process(pid, folder, pid)
                chrome.thread(pid, number, os.path.basename(path), number)
            continue
        header = _tree_text_header(info.header)
        header["extra_dict"] = extra_dict_of(header["extra"])
        tree_unit = _unit(header, unit)
        thread = header["extra_dict"].get("thread") or header["tid"] or os.path.basename(path)
        process = header["extra_dict"].get("process", "")
        from ..recording.threads import task_of

        calltree = calltree_of_pass(
            info, scan.names(), str(thread), str(process), tree_unit, task_of(header["extra_dict"])
        )
        results.append(TreeFile(path, header, calltree, info.longest))
        if chrome is not None:
            if new_process:
                chrome.process(pid, str(process) or folder, pid)
            chrome.thread(pid, number, str(thread), number)
    return results, scan.names()
