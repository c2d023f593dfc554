"""The native call recorder of varbo and its streaming writers."""

from collections.abc import Callable, Sequence
from types import FrameType
from typing import Any

# What the recorder calls to name a code object ("code", code, the module's
# __name__) or a built-in ("builtin", function, None), once each.
_Namer = Callable[[str, Any, Any], str]
# A profile function, as sys.setprofile and threading.setprofile take it.
_ProfileFunction = Callable[[FrameType, str, Any], object]

# How calls reach the recorder on this interpreter: "profile" (the C profile
# hook) or "monitoring" (sys.monitoring, from Python 3.12 on).
BACKEND: str
# How many longest intervals of each thread a recording keeps as its calls end.
LONGEST_KEPT: int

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

def parse_path_rows(
    text: str, names: int
) -> tuple[list[int], list[int], list[int], list[float], list[float]] | None:
    """The columns (parent, func, calls, total, self) of rows as path_rows
    writes them, each line ending in a newline, in pre-order, each function
    one of `names`; None when a line is not such a row."""

class _pybind11_type(type):
    """The metaclass that the binding layer gives its classes
    (``pybind11_builtins.pybind11_type`` at run time)."""

class Recorder(metaclass=_pybind11_type):
    def __init__(
        self,
        unit: str,
        mode: int,
        zin_threshold: float,
        builtins: bool,
        max_memory: int,
        spill_dir: str,
        namer: _Namer,
        thread_info: Callable[[], tuple[str, int | None]],
        keep_raw_events: bool = False,
        include: Sequence[str] = ...,
        exclude: Sequence[str] = ...,
        skip_imports: bool = False,
        max_depth: int = 0,
        task_info: Callable[[object], tuple[str, str, str, str]] | None = None,
        cpu: bool = False,
    ) -> None: ...
    def start(self, frame: FrameType | None = None) -> None: ...
    def thread_starter(self) -> _ProfileFunction: ...
    def pause_this_thread(self, own_names: Sequence[str] = ...) -> None: ...
    def resume_this_thread(self) -> None: ...
    def stop(self, own_names: Sequence[str] = ..., owner: int | None = None) -> bool: ...
    @property
    def active(self) -> bool: ...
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
    def names(self) -> list[str]: ...
    def memory(self) -> dict[str, int]: ...
    def earliest(self) -> float | None: ...
    def raw_events(self, arg0: int, /) -> list[tuple[str | None, float]]: ...
    def export(
        self,
        thread: int,
        path: str = "",
        want_text: bool = False,
        tid: str = "",
        extra: str = "",
        unfinished: str = "",
        longest: int = 10,
        chrome: ChromeTrace | None = None,
        pid: int = 1,
        chrome_tid: int = 1,
        inherited: str = "",
        inherited_unfinished: str = "",
        background: bool = False,
    ) -> dict[str, Any]: ...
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
        path: str,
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
    def __init__(self, path: str, name: str, origin_ns: float) -> None: ...
    def profile(self, json: str) -> None: ...
    @property
    def events(self) -> int: ...
    def close(self, frames: list[str]) -> None: ...

class TreeTextScan(metaclass=_pybind11_type):
    def __init__(self) -> None: ...
    def names(self) -> list[str]: ...
    def read(
        self,
        path: str = "",
        text: str | None = None,
        longest: int = 10,
        chrome: ChromeTrace | None = None,
        pid: int = 1,
        chrome_tid: int = 1,
        ns_per_unit: float = 1e9,
        speedscope: SpeedscopeTrace | None = None,
        profile_name: str = "",
    ) -> dict[str, Any]: ...
    def read_records(
        self,
        path: str,
        unfinished: str = "",
        inherited: str = "",
        inherited_unfinished: str = "",
        longest: int = 10,
        chrome: ChromeTrace | None = None,
        pid: int = 1,
        chrome_tid: int = 1,
        speedscope: SpeedscopeTrace | None = None,
        profile_name: str = "",
        tree_path: str = "",
        tid: str = "",
        extra: str = "",
        want_text: bool = False,
    ) -> dict[str, Any]:
        """Reads a record file as a stream: a dict as read() gives, with its
        header's fields; with `tree_path`, writes the tree text of its records
        there too, and with `want_text` and no path gives it as `text`."""
    def record_header(self, path: str) -> dict[str, Any]:
        """The header fields of a record file, read alone, and the start of its
        first record in nanoseconds (first_start_ns, None when it has none)."""
    def header(self, path: str) -> dict[str, Any]: ...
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
    max_memory: int = 536870912,
    spill_dir: str = ".",
    tid: str = "t",
    unfinished: str = "",
    stop_at: int | None = None,
    record_path: str = "",
) -> str: ...
