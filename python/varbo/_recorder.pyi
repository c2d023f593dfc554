"""The native call recorder of varbo and its streaming writers."""

from collections.abc import Callable, Iterable, Sequence
from types import FrameType
from typing import Any

# What the recorder calls to name a code object ("code", code, the module's
# __name__) or a built-in ("builtin", function, None), once each.
_Namer = Callable[[str, object, object], str]
# A profile function, as sys.setprofile and threading.setprofile take it.
_ProfileFunction = Callable[[FrameType, str, object], object]

# How calls reach the recorder on this interpreter: "profile" (the C profile
# hook) or "monitoring" (sys.monitoring, from Python 3.12 on).
BACKEND: str
# How many longest intervals of each thread a recording keeps as its calls end.
LONGEST_KEPT: int
# The name the calls past a recording's max_paths are counted under.
DEEPER_PATHS: str
# How many of its ended tracks each thread keeps whole (the longest); the
# others are folded into one track per outermost coroutine.
TRACKS_KEPT: int

def timeline_json(
    depth: Sequence[int], path: Sequence[int], start: Sequence[float], end: Sequence[float]
) -> str:
    """A timeline's entries as a JSON array of [depth, path, start, end]
    arrays, the times as repr writes them."""

def path_rows(
    parent: Sequence[int],
    func: Sequence[int],
    calls: Sequence[int],
    total: Sequence[float],
    self_time: Sequence[float],
) -> str:
    """The rows of a path summary: a line "parent func calls total self" per
    path, the times as repr writes them."""

def table_path_rows(table: PathTable, start: int, stop: int) -> str:
    """The rows [start, stop) of a table as path_rows writes them."""

def table_cpu_rows(table: PathTable, start: int, stop: int, ticks: float = 0.0) -> str:
    """The CPU times of a timed table's paths [start, stop), a line each as repr writes them
    (with `ticks`, as table_compact_rows writes times)."""

def path_table(
    parent: Sequence[int],
    func: Sequence[int],
    calls: Sequence[int],
    total: Sequence[float],
    self_time: Sequence[float],
    cpu: Sequence[float] | None,
) -> PathTable:
    """A PathTable of these columns (`cpu` None when the paths have no CPU times)."""

def table_compact_rows(table: PathTable, start: int, stop: int, ticks: float = 0.0) -> str | None:
    """The compact rows [start, stop) of a table: "up func calls total" and
    " self" where it is not the row's own part; None when the rows are not
    in pre-order. With `ticks` (clock ticks per unit), a time of whole ticks
    is written as their number."""

def parse_compact_rows(
    text: str, names: int, ticks: float = 0.0
) -> tuple[list[int], list[int], list[int], list[float], list[float]] | None:
    """The columns (parent, func, calls, total, self) of compact rows, each
    line ending in a newline; None when a line is not such a row, climbs
    above the top level or names a function outside `names`. With `ticks`,
    a whole number is that many ticks."""

def ints_json(values: Sequence[int]) -> str:
    """Integers comma-separated, as a JSON array holds them."""

def numbers_json(values: Sequence[float]) -> str:
    """Numbers comma-separated as "{:.6g}" writes them, "0" for one not finite."""

def parse_path_rows(
    text: str, names: int
) -> tuple[list[int], list[int], list[int], list[float], list[float]] | None:
    """The columns (parent, func, calls, total, self) of rows as path_rows
    writes them, each line ending in a newline, in pre-order, each function
    one of `names`; None when a line is not such a row."""

def largest_floor(
    totals: Sequence[Sequence[float] | PathTable], scales: Sequence[float], keep: int
) -> tuple[float, int] | None:
    """The smallest of the `keep` largest of every total times its column's
    scale, and how many of those `keep` are exactly it; (0.0, 0) when there
    are fewer; None when a total is not a number."""

def path_sums(
    parent: Sequence[int],
    func: Sequence[int],
    calls: Sequence[int],
    total: Sequence[float],
    own: Sequence[float],
    functions: int,
) -> tuple[list[int], list[float], list[float], list[tuple[int, int, int, float]]] | None:
    """Per function the calls, own and cumulative times of the paths (a
    recursive function counted once, at its outermost path), and the
    (caller, callee, calls, time) edges in the order first met; None when
    the columns are not a tree of `functions` functions."""

def fold_import_paths(
    parent: Sequence[int],
    func: Sequence[int],
    calls: Sequence[int],
    total: Sequence[float],
    self_time: Sequence[float],
    cpu: Sequence[float],
    machinery: Sequence[bool],
) -> (
    tuple[list[int], list[int], list[int], list[float], list[float], list[float], list[int]] | None
):
    """The paths with each caller's callees that `machinery` flags, and all
    they ran, folded into one path of the caller of function len(machinery):
    (parent, func, calls, total, self, cpu, used), the functions renumbered
    in the order first used and `used` their old numbers; `cpu` empty when
    given empty; None when the columns are not a tree."""

def import_folded_sums(
    parent: Sequence[int],
    func: Sequence[int],
    calls: Sequence[int],
    total: Sequence[float],
    self_time: Sequence[float],
    cpu: Sequence[float],
    machinery: Sequence[bool],
) -> (
    tuple[
        list[int],
        list[int],
        list[float],
        list[float],
        list[tuple[int, int, int, float]],
        list[float],
        list[float],
    ]
    | None
):
    """What path_sums makes of the paths fold_import_paths folds, without
    the folded paths: (used, calls, self, cumulative, edges, cpu_self,
    cpu_cumulative), the functions numbered as fold_import_paths numbers
    them, `used` their old numbers, the CPU sums empty when `cpu` is; None
    when the columns are not a tree."""

def table_import_folded_sums(
    table: PathTable, machinery: Sequence[bool]
) -> (
    tuple[
        list[int],
        list[int],
        list[float],
        list[float],
        list[tuple[int, int, int, float]],
        list[float],
        list[float],
    ]
    | None
):
    """import_folded_sums of a table's paths."""

def table_fold_paths(
    table: PathTable, scale: float, floor: float, ties: int, other: int
) -> tuple[PathTable, bytes, int, int]:
    """fold_paths of a table's paths: (the kept paths as a PathTable, kept, dropped, ties)."""

def table_column_json(table: PathTable, name: str) -> str:
    """One column of a table as ints_json or numbers_json writes it: "parent", "func",
    "calls", "total", "self_time" or "cpu_total"."""

def fold_paths(
    parent: Sequence[int],
    func: Sequence[int],
    calls: Sequence[int],
    total: Sequence[float],
    self_time: Sequence[float],
    cpu: Sequence[float],
    scale: float,
    floor: float,
    ties: int,
    other: int,
) -> tuple[list[int], list[int], list[int], list[float], list[float], list[float], bytes, int, int]:
    """The paths whose total times `scale` is above `floor` (or equal to it
    while `ties` lasts), with their callers, each caller's other callees
    summed into one path of function `other`: (parent, func, calls, total,
    self, cpu, kept, dropped, ties), `cpu` empty when given empty, `kept` per
    path its new index or -1 as native 64-bit integers, `ties` what is left
    of them."""

class _pybind11_type(type):
    """The metaclass that the binding layer gives its classes
    (``pybind11_builtins.pybind11_type`` at run time)."""

class PathTable(metaclass=_pybind11_type):
    """A tree's call paths as native columns in pre-order: what
    Recorder.export's and TreeTextScan's passes give up with take_paths()."""
    def __init__(self, *args: object, **kwargs: object) -> None:
        """Made by the recorder only: called from Python, raises TypeError."""
    def __len__(self) -> int: ...
    @property
    def timed(self) -> bool:
        """Whether it has CPU times."""
    def column(self, name: str) -> list[Any]:
        """One column as a list: "parent", "func", "calls", "total",
        "self_time" or "cpu_total" (empty when not timed)."""
    def calls_sum(self) -> int:
        """The calls of every path, summed."""

class PassResult(metaclass=_pybind11_type):
    """One pass over a thread's intervals: its call paths (per path node, in
    pre-order) and the per-function sums the reports make of them."""
    def __init__(self, *args: object, **kwargs: object) -> None:
        """Made by the recorder only: called from Python, raises TypeError."""
    @property
    def parent(self) -> list[int]: ...
    @property
    def func(self) -> list[int]: ...
    @property
    def calls(self) -> list[int]: ...
    @property
    def total(self) -> list[float]: ...
    @property
    def self_time(self) -> list[float]: ...
    @property
    def functions(self) -> list[int]:
        """The functions met, as name ids."""
    @property
    def path_function(self) -> list[int]: ...
    @property
    def function_calls(self) -> list[int]: ...
    @property
    def function_self(self) -> list[float]: ...
    @property
    def function_cumulative(self) -> list[float]: ...
    @property
    def cpu_total(self) -> list[float] | None:
        """None unless the recording timed the CPU."""
    @property
    def function_cpu_self(self) -> list[float] | None: ...
    @property
    def function_cpu_cumulative(self) -> list[float] | None: ...
    @property
    def edges(self) -> list[tuple[int, int, int, float]]:
        """(caller, callee, calls, time) by function index."""
    @property
    def longest(self) -> list[tuple[float, int, int]]:
        """(span, depth, name id), longest first."""
    @property
    def timeline(self) -> list[tuple[int, int, float, float]]:
        """(depth, path, start, end)."""
    @property
    def intervals(self) -> int: ...
    @property
    def earliest(self) -> float: ...
    @property
    def top_span(self) -> float: ...
    @property
    def error(self) -> str:
        """What went wrong; empty when nothing did."""
    @property
    def text(self) -> str | None:
        """The tree text, when it was asked for and not written to a file; else None."""
    @property
    def cpu(self) -> float | None:
        """The thread's CPU seconds, None when unknown."""
    def take_paths(self) -> PathTable:
        """The call paths as a PathTable (func as path_function numbers
        them); the path columns are empty after."""

class ThreadExport(PassResult):
    """Recorder.export's pass over a thread."""
    @property
    def count(self) -> int: ...
    @property
    def depth(self) -> int: ...

class TreeTextHeader(metaclass=_pybind11_type):
    """The header line of a tree text."""
    def __init__(self, *args: object, **kwargs: object) -> None:
        """Made by the recorder only: called from Python, raises TypeError."""
    @property
    def tid(self) -> str: ...
    @property
    def tag(self) -> str: ...
    @property
    def mode(self) -> int: ...
    @property
    def count(self) -> int: ...
    @property
    def depth(self) -> int: ...
    @property
    def monotonic(self) -> bool: ...
    @property
    def zin_threshold(self) -> float: ...
    @property
    def extra(self) -> str: ...
    @property
    def error(self) -> str: ...

class TreeTextPass(PassResult):
    """TreeTextScan.read's pass over a tree text."""
    @property
    def header(self) -> TreeTextHeader: ...

class RecordHeader(metaclass=_pybind11_type):
    """The header of a record file."""
    def __init__(self, *args: object, **kwargs: object) -> None:
        """Made by the recorder only: called from Python, raises TypeError."""
    @property
    def pid(self) -> int: ...
    @property
    def ident(self) -> int: ...
    @property
    def unit(self) -> str: ...
    @property
    def clock(self) -> str: ...
    @property
    def thread(self) -> str: ...
    @property
    def program(self) -> str: ...
    @property
    def task(self) -> list[str] | None:
        """A task's file: (task, coroutine, parent, thread); None for a thread's."""
    @property
    def mode(self) -> int: ...
    @property
    def ticks_per_unit(self) -> float: ...
    @property
    def zin_threshold(self) -> float: ...
    @property
    def error(self) -> str: ...
    @property
    def first_start_ns(self) -> float | None:
        """The start of its first record in nanoseconds, as record_header reads it; else None."""

class RecordsPass(PassResult):
    """TreeTextScan.read_records's pass over a record file."""
    @property
    def header(self) -> RecordHeader: ...
    @property
    def count(self) -> int: ...
    @property
    def kept(self) -> int: ...
    @property
    def finished(self) -> bool: ...
    @property
    def unfinished_calls(self) -> int: ...
    @property
    def depth(self) -> int: ...

class MemoryUse(metaclass=_pybind11_type):
    """How much of its memory budget a recording uses, in bytes."""
    def __init__(self, *args: object, **kwargs: object) -> None:
        """Made by the recorder only: called from Python, raises TypeError."""
    @property
    def used(self) -> int: ...
    @property
    def peak(self) -> int: ...
    @property
    def limit(self) -> int: ...
    @property
    def spilled_bytes(self) -> int: ...
    @property
    def spilled_chunks(self) -> int: ...

class ExportOptions(metaclass=_pybind11_type):
    """What Recorder.export makes of a thread's pass besides its call paths."""
    def __init__(
        self,
        *,
        path: str = "",
        want_text: bool = False,
        tid: str = "",
        extra: str = "",
        unfinished: str = "",
        inherited: str = "",
        inherited_unfinished: str = "",
        longest: int = 10,
        timelines: Iterable[ChromeTrace | SpeedscopeTrace] = (),
        pid: int = 1,
        chrome_tid: int = 1,
        background: bool = False,
        last: bool = False,
    ) -> None: ...
    @property
    def path(self) -> str:
        """Where the tree text goes; "" for none."""
    @property
    def want_text(self) -> bool:
        """The tree text returned (as text), when no path is given."""
    @property
    def tid(self) -> str: ...
    @property
    def extra(self) -> str: ...
    @property
    def unfinished(self) -> str: ...
    @property
    def inherited(self) -> str: ...
    @property
    def inherited_unfinished(self) -> str: ...
    @property
    def longest(self) -> int: ...
    @property
    def timelines(self) -> list[ChromeTrace | SpeedscopeTrace]:
        """The timeline outputs that get the thread's intervals."""
    @property
    def pid(self) -> int: ...
    @property
    def chrome_tid(self) -> int: ...
    @property
    def background(self) -> bool:
        """The tree text written on a thread of its own while the pass runs."""
    @property
    def last(self) -> bool:
        """The last pass of the thread: its path counts are freed once taken."""

class Recorder(metaclass=_pybind11_type):
    def __init__(
        self,
        *,
        unit: str,
        mode: int,
        zin_threshold: float,
        builtins: bool,
        max_memory: int,
        spill_dir: str,
        namer: _Namer,
        thread_info: Callable[[], tuple[str, int | None]],
        keep_raw_events: bool,
        include: Sequence[str],
        exclude: Sequence[str],
        skip_imports: bool,
        max_depth: int,
        cpu: bool,
        max_paths: int,
    ) -> None: ...
    def start(self, frame: FrameType | None = None) -> None: ...
    def thread_starter(self) -> _ProfileFunction: ...
    def pause_this_thread(self, own_names: Sequence[str] = ...) -> None: ...
    def resume_this_thread(self) -> None: ...
    def adopt_this_thread(self, frame: FrameType | None, builtin: object = None) -> None:
        """Records the calling thread from now on, the calls open in `frame`
        (None: none) and below it (and the built-in `builtin`, when built-ins
        are recorded) entered now, marked inherited."""
    def stop(self, own_names: Sequence[str] = ..., owner: int | None = None) -> bool: ...
    @property
    def failure(self) -> str: ...
    @property
    def threads(self) -> list[tuple[str, int]]:
        """(name, ident) of each recorded thread."""
    @property
    def tasks(self) -> list[tuple[str, str, str, str] | None]:
        """By thread (as threads gives them): None for a thread, (task,
        coroutine, parent, thread) for a track of one, task "" for a
        coroutine driven by hand."""
    @property
    def folded(self) -> list[int]:
        """By thread (as threads gives them): how many ended tracks a fold
        holds, 0 for a thread or a track kept whole."""
    def names(self) -> list[str]: ...
    def memory(self) -> MemoryUse: ...
    def raw_events(self, arg0: int, /) -> list[tuple[str | None, float]]: ...
    def export(self, thread: int, options: ExportOptions | None = None) -> ThreadExport:
        """One pass over a recorded thread, the recorder stopped; `options`
        (ExportOptions) says what else it makes."""
    def open_span(self, name: str) -> bool:
        """Opens a call named `name` on the calling thread, when it is being recorded. While
        built-ins are recorded, this call is one, and its end would close the span: use span()."""
    def close_span(self) -> bool:
        """Closes the innermost span the calling thread opened."""
    def span(self, name: str) -> Span:
        """A context manager that opens and closes a span named `name`."""
    def calls_of(self, name: str) -> int:
        """Calls of `name` ended so far on the calling thread, short ones included;
        -1 when the thread is not being recorded."""
    def wait_writes(self) -> list[str]:
        """Waits for the tree texts written in the background; returns what went wrong."""
    def after_fork(self) -> None: ...
    def record_into(self, dir: str, program: str, child_prefix: str = "") -> None:
        """Appends each thread's log to a record file in `dir` as it goes, from
        now on; a forked child (after after_fork) into `child_prefix` + its pid."""
    def close_record_files(self, remove: bool) -> None:
        """Closes the record files, removing them with `remove`."""
    def record_files(self) -> list[str]: ...
    def finish_record_files(self) -> list[str]:
        """Completes and closes the record files; by thread, the path of its
        record file (complete unless writing it failed), or "" when it has none."""
    def thread_cpu(self, thread: int) -> float | None:
        """The CPU time of a recorded thread in seconds, None when unknown."""

class Span(metaclass=_pybind11_type):
    def __init__(self, recorder: Recorder, name: str) -> None: ...
    def __enter__(self) -> Span: ...
    def __exit__(self, *args: object) -> bool: ...
    @property
    def name(self) -> str: ...

class ChromeTrace(metaclass=_pybind11_type):
    def __init__(
        self,
        out: str | int,
        origin_ns: float,
        clock: str,
        unit: str,
        args_of: Callable[[str], object] | None = None,
    ) -> None: ...
    def process(self, arg0: int, arg1: str, arg2: int, /) -> None: ...
    def thread(self, arg0: int, arg1: int, arg2: str, arg3: int, /) -> None: ...
    @property
    def events(self) -> int: ...
    def close(self) -> None: ...

class SpeedscopeTrace(metaclass=_pybind11_type):
    def __init__(self, out: str | int, name: str, origin_ns: float) -> None: ...
    def profile(self, json: str) -> None: ...
    @property
    def events(self) -> int: ...
    def close(self, frames: list[str]) -> None: ...

class ScanOptions(metaclass=_pybind11_type):
    """What TreeTextScan.read and read_records make besides the call paths."""
    def __init__(
        self,
        *,
        longest: int = 10,
        timelines: Iterable[ChromeTrace | SpeedscopeTrace] = (),
        pid: int = 1,
        chrome_tid: int = 1,
        profile_name: str = "",
        ns_per_unit: float = 1e9,
        unfinished: str = "",
        inherited: str = "",
        inherited_unfinished: str = "",
        tree_path: str = "",
        tid: str = "",
        extra: str = "",
        want_text: bool = False,
    ) -> None: ...
    @property
    def longest(self) -> int: ...
    @property
    def timelines(self) -> list[ChromeTrace | SpeedscopeTrace]:
        """The timeline outputs (ChromeTrace, SpeedscopeTrace) that get every interval read."""
    @property
    def pid(self) -> int: ...
    @property
    def chrome_tid(self) -> int: ...
    @property
    def profile_name(self) -> str: ...
    @property
    def ns_per_unit(self) -> float:
        """A tree text's nanoseconds a unit (a record file says its own)."""
    @property
    def unfinished(self) -> str: ...
    @property
    def inherited(self) -> str:
        """How an inherited call's flags show; a tree text's calls shown so
        count by their time alone."""
    @property
    def inherited_unfinished(self) -> str:
        """As inherited, for a call unfinished too."""
    @property
    def tree_path(self) -> str:
        """Where a record file's tree text goes; "" for none."""
    @property
    def tid(self) -> str: ...
    @property
    def extra(self) -> str: ...
    @property
    def want_text(self) -> bool:
        """A record file's tree text returned (as text), when no path is given."""

class TreeTextScan(metaclass=_pybind11_type):
    def __init__(self) -> None: ...
    def names(self) -> list[str]: ...
    def read(
        self, path: str = "", text: str | None = None, options: ScanOptions | None = None
    ) -> TreeTextPass: ...
    def read_records(self, path: str, options: ScanOptions | None = None) -> RecordsPass:
        """Reads a record file as a stream, as read() reads a tree text, with
        its header; with `tree_path`, writes the tree text of its records
        there too, and with `want_text` and no path gives it as `text`."""
    def record_header(self, path: str) -> RecordHeader:
        """The header of a record file, read alone, with the start of its
        first record in nanoseconds (first_start_ns, None when it has none)."""
    def header(self, path: str) -> TreeTextHeader: ...
    def first_start(self, path: str) -> float | None: ...

class FolderRemoval(metaclass=_pybind11_type):
    def __init__(self, path: str) -> None: ...
    def wait(self) -> bool: ...

def kick_main_thread_on(signum: int) -> bool: ...
def kick_this_process() -> bool: ...
def stop_kicking() -> None: ...
def _replay(
    events: Sequence[tuple[str | None, int]],
    unit: str = "s",
    mode: int = 0,
    zin_threshold: float = 1e-07,
    max_memory: int | None = None,
    spill_dir: str = ".",
    tid: str = "t",
    unfinished: str = "",
    stop_at: int | None = None,
    record_path: str = "",
    cpu_clock: Sequence[int] | None = None,
) -> str: ...
