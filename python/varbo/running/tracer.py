"""The `Tracer` API: records every Python call of the running program into
the native recorder's log, one log per thread."""

from __future__ import annotations

import os
import sys
import tempfile
import threading

from ..recording import (
    DEFAULT_MAX_MEMORY,
    UNFINISHED,
    RecorderOptions,
    own_calls,
    recorder_for,
    trace_new_threads,
)
from ..recording.free_threading import refuse_free_threaded
from ..recording.threads import task_of, tree_extra, tree_id

TYPE_CHECKING = False
if TYPE_CHECKING:
    import pathlib
    from collections.abc import Callable, Iterable

    import _varbo

    from .._recorder import Span, ThreadExport
    from ..reports.calltree import CallTree
    from ..reports.profile import Profile

__all__ = ["Tracer"]


class Tracer:
    """Records every Python function call of the running program.

    Each call becomes an interval, on one tree per thread whose ``tid`` is
    the thread's name and whose ``extra`` records the thread, the time unit
    and the clock. Returns by exception and generator suspensions close
    intervals too, and resumptions open new ones.

    Use it as a context manager, or call `start` and `stop` from the same
    thread::

        with Tracer() as tracer:
            work()
        for tree in tracer.trees:
            print(tree)

    unit: "s" (default), "ms", "us" or "ns", read from the monotonic clock
        that ``time.perf_counter`` reads.
    mode: the trees' mode (0 drops childless intervals shorter than the
        zero-span threshold).
    zin_threshold: the zero-span threshold in `unit`; by default 1e-7 seconds
        expressed in that unit.
    builtins: also record calls into built-in functions and methods.
    max_memory: bytes of log to keep in memory (default 512 MiB); past it,
        completed parts of the log go to a file in `spill_dir` (default: the
        temporary directory), and `trees` refuses to build what no longer
        fits; `save` writes the tree files of any size.
    include, exclude: module name patterns (fnmatch-style, such as
        "myapp" or "toolz.*"); only calls into modules that match an include
        pattern (when any is given) and no exclude pattern are recorded.
    max_depth: calls deeper than this many recorded levels are not recorded.
    skip_imports: leave the import machinery (importlib's bootstrap) out.
    cpu: also time each call's CPU time (the thread's CPU clock; a task's
        only while it runs), so that the profile has CPU self and
        cumulative times beside the wall times (what it costs a call:
        `varbo.recording.CPU_COST`).
    max_paths: the call paths each thread counts on their own (None: no
        limit); past them, a call on a new path is counted on a path named
        "<deeper paths>" below its caller, so that memory stops growing
        with the paths.
        Calls left out by a filter take no interval; their time counts
        toward the caller's, and the calls they make are recorded under
        the nearest recorded caller.

    options: all of the above as one `varbo.recording.RecorderOptions`,
        instead of the keywords (its `spill_dir` is taken as it is).

    Threads started through ``threading`` while the tracer runs get trees of
    their own; threads that were already running are not traced.
    """

    def __init__(
        self,
        unit: str = "s",
        mode: int = 0,
        zin_threshold: float | None = None,
        builtins: bool = False,
        max_memory: int = DEFAULT_MAX_MEMORY,
        spill_dir: str | os.PathLike[str] | None = None,
        include: Iterable[str] = (),
        exclude: Iterable[str] = (),
        max_depth: int | None = None,
        skip_imports: bool = False,
        cpu: bool = False,
        *,
        max_paths: int | None = None,
        options: RecorderOptions | None = None,
    ) -> None:
        given = RecorderOptions(
            unit=unit,
            mode=mode,
            zin_threshold=zin_threshold,
            builtins=builtins,
            max_memory=DEFAULT_MAX_MEMORY if max_memory is None else max_memory,
            spill_dir=str(spill_dir or "."),
            include=include,
            exclude=exclude,
            max_depth=max_depth,
            skip_imports=skip_imports,
            cpu=cpu,
            max_paths=max_paths,
        )
        if options is None:
            if spill_dir is None:
                given = given.replace(spill_dir=tempfile.gettempdir())
            options = given
        elif given != RecorderOptions():
            raise TypeError("give a Tracer its options or its keyword arguments, not both")
        self._recorder, self._namer = recorder_for(options)
        self.options = options
        self.unit = options.unit
        self.mode = options.mode
        self.zin_threshold = options.threshold
        self.builtins = bool(options.builtins)
        self.max_memory = options.max_memory
        self._state = "new"
        self._owner: int | None = None
        self._untrace_threads: Callable[[], None] = lambda: None
        self._trees: list[_varbo.Tree] | None = None

    def start(self) -> Tracer:
        """Starts recording on the calling thread and on threads started
        from now on."""
        if self._state != "new":
            raise RuntimeError("a Tracer records once; make a new one")
        refuse_free_threaded()
        if sys.getprofile() is not None:
            raise RuntimeError("another profiler is active on this thread")
        self._state = "running"
        self._owner = threading.get_ident()
        self._own = own_calls(self._recorder, Tracer.stop, Tracer.__exit__)
        self._untrace_threads = trace_new_threads(self._recorder, self._namer)
        try:
            self._recorder.start()
        except BaseException:  # sys.monitoring's profiler id is taken: nothing started
            self._untrace_threads()
            self._state = "new"
            raise
        return self

    def stop(self) -> None:
        """Stops recording. The results are then read through `trees`,
        `save` and `profile`.

        The calls that stop the tracer (``stop`` and ``__exit__``) are not
        complete intervals and are removed. Other calls still open (in daemon
        threads that keep running, or in a function that called ``stop``) are
        closed at the stop time and marked with ``{"unfinished": True}``."""
        # Stopped first thing, so that nothing of the stopping is recorded.
        if self._state != "running":
            raise RuntimeError("the tracer is not running")
        if not self._recorder.stop(self._own, self._owner):
            raise RuntimeError("stop the tracer from the thread that started it")
        self._untrace_threads()
        self._state = "stopped"

    def __enter__(self) -> Tracer:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()
        return None

    def span(self, name: str) -> Span:
        """A context manager that marks a named span on the calling thread:
        ``with tracer.span("load"): ...`` records a call named "load" whose
        children are the calls made inside the block. Outside a recording
        (the tracer not running, or a thread it does not trace) it does
        nothing. Commas and line breaks in `name` become underscores, as in
        every call name."""
        return self._recorder.span(name)

    def calls_of(self, name: str) -> int:
        """How many calls of `name` ("module:qualified_name") the calling
        thread has made and ended so far in this recording, counting the
        calls too short for the trees; -1 when the thread is not being
        recorded."""
        return self._recorder.calls_of(name)

    @property
    def spilled(self) -> bool:
        """Whether part of the log went to the spill file."""
        return self._recorder.memory().spilled_bytes > 0

    @property
    def failure(self) -> str:
        """Why recording stopped early (the spill file could not be
        written), or ""."""
        return self._recorder.failure

    @property
    def trees(self) -> list[_varbo.Tree]:
        """The recorded trees as `_varbo.Tree` objects, one per thread, the
        starting thread first (empty until the tracer has stopped)."""
        if self._state != "stopped":
            return []
        if self.spilled:
            raise RuntimeError(
                f"this recording outgrew its memory budget (max_memory={self.max_memory} bytes) "
                "and part of it was spilled to disk, so it is not built as trees in memory; "
                "write it with Tracer.save(directory) and read it with `python -m varbo show`, "
                "or raise max_memory"
            )
        if self._trees is None:
            import _varbo

            self._trees = [
                _varbo.deserialize_tree_(str(self._export(i, thread, want_text=True).text))
                for i, thread in enumerate(self.threads())
            ]
        return self._trees

    def threads(self) -> list[tuple[str, dict[str, object]]]:
        """(tree id, extra dictionary) of each recorded thread, in order."""
        return [
            (tree_id(name), tree_extra(name, ident, self.unit, task, folded))
            for (name, ident), task, folded in zip(
                self._recorder.threads, self._recorder.tasks, self._recorder.folded
            )
        ]

    def _export(
        self,
        index: int,
        thread: tuple[str, dict[str, object]],
        path: str = "",
        want_text: bool = False,
        longest: int = 10,
    ) -> ThreadExport:
        """Thread `index`'s native pass; `thread` is its entry of `threads()`."""
        from .._recorder import ExportOptions

        tid, extra = thread
        options = ExportOptions(
            path=path,
            want_text=want_text,
            tid=tid,
            extra=str(extra),
            unfinished=str(UNFINISHED),
            longest=longest,
        )
        info = self._recorder.export(index, options)
        if info.error:
            raise OSError(info.error)
        return info

    def calltrees(self, process: str = "") -> list[CallTree]:
        """Each thread's calls aggregated by call path, as
        `varbo.reports.calltree.CallTree` objects: streamed from the log, so
        fine at any size (spilled or not)."""
        from ..reports.sources import calltree_of_pass

        if self._state != "stopped":
            raise RuntimeError("stop the tracer first")
        names = self._recorder.names()
        return [
            calltree_of_pass(
                self._export(index, thread, longest=0),
                names,
                name,
                process,
                self.unit,
                task_of(thread[1]),
            )
            for index, ((name, _), thread) in enumerate(zip(self._recorder.threads, self.threads()))
        ]

    def profile(self) -> Profile:
        """The profile of the recording as data (`varbo.reports.profile.Profile`):
        per function its calls, self time and cumulative time, over every
        thread; `profile().top(10, "self_time")` lists the heaviest."""
        from ..reports.profile import build_profile

        return build_profile(self.calltrees())

    def record_into(self, directory: str, program: str) -> None:
        """Appends each thread's calls to a record file in `directory` (an
        existing folder of its own) as they complete, from now on, as
        ``varbo trace`` records: the log then leaves memory as it goes,
        whatever the length of the run. `program` names the process in the
        files. `write_records` saves them once the tracer has stopped."""
        self._recorder.record_into(str(directory), program)

    def write_records(self, folder: str, process: str) -> tuple[list[CallTree], list[str]]:
        """Completes the record files (see `record_into`) and saves them as
        ``varbo trace`` saves its own: FOLDER/trees/THREAD.vrec and the path
        summary FOLDER/summary.vpaths, the threads named as of `process`;
        returns each thread's CallTree and the problems met. The folder the
        files were recorded into is removed, and the tracer's calls are in
        the files only from then on."""
        from .results import drop_records, export_trees

        if self._state != "stopped":
            raise RuntimeError("stop the tracer first")
        folders = {os.path.dirname(path) for path in self._recorder.record_files()}
        trees, problems = export_trees(self._recorder, folder, self.unit, process, mode=self.mode)
        drop_records(self._recorder, folders)
        return trees, problems

    def save(self, directory: str | os.PathLike[str]) -> list[pathlib.Path]:
        """Writes one ``.vtree`` file per thread into `directory` (made if
        missing), streamed from the log whatever its size; returns the
        paths."""
        import pathlib

        from ..recording.threads import file_stem

        if self._state != "stopped":
            raise RuntimeError("stop the tracer first")
        out = pathlib.Path(directory)
        out.mkdir(parents=True, exist_ok=True)
        taken: set[str] = set()
        paths: list[pathlib.Path] = []
        for index, thread in enumerate(self.threads()):
            path = out / (file_stem(thread[0], taken) + ".vtree")
            self._export(index, thread, path=str(path))
            paths.append(path)
        return paths
