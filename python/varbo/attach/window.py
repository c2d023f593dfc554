"""A window of a running program's calls, recorded inside the program.

The window is opened on one thread (the main thread, running the attach
script or the arming signal's handler) and may be closed from any. Every
thread joins the recording at its next event: the calls open on it at that
moment are entered then, marked inherited, so that what the window counts
are the calls made in it while the calls already running keep their places
in the trees. Closing removes every hook the window set (sys.monitoring's
tool id, profile functions, threading's hook) and writes the folder as
``varbo trace`` does."""

from __future__ import annotations

import contextlib
import os
import sys
import time

from ..recording import own_calls, recorder_for, trace_new_threads
from ..running.launch import program_label

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable
    from types import FrameType

    from .._recorder import Recorder
    from ..recording import RecorderOptions

__all__ = ["Window", "WindowRefused", "busy_recording", "OWN_MARK"]

# The name the attach script's namespace carries, so that its frames are
# known as the window's own and not the program's.
OWN_MARK = "__varbo_window__"
# Where the built-in being called is, by event (None: no built-in).
_BUILTIN_EVENTS = ("c_call", "c_return", "c_exception")
# Whether a profile function runs before the recorder's own hook sees the
# same event (sys.monitoring calls the legacy profile tool first) or instead
# of it (the profile backend, replaced by the adoption).
_MONITORING = sys.version_info >= (3, 12)


class WindowRefused(Exception):
    """The window cannot be opened; ``kind`` says why, in the attacher's terms."""

    def __init__(self, kind: str, message: str) -> None:
        super().__init__(message)
        self.kind = kind


def busy_recording() -> str:
    """Why this process already records (a profiler or tracer of its own,
    another window), or ""."""
    if _open_window is not None:
        return "a varbo window is already open in it"
    monitoring = getattr(sys, "monitoring", None)
    if monitoring is not None:
        holder = monitoring.get_tool(monitoring.PROFILER_ID)
        if holder is not None:
            return f"{holder!r} holds sys.monitoring's profiler tool id"
    if sys.getprofile() is not None:
        return f"a profile function is set ({sys.getprofile()!r})"
    return ""


_open_window: Window | None = None


def _is_own(frame: FrameType | None) -> bool:
    """Whether `frame` or a frame below it is the window's own code."""
    while frame is not None:
        g = frame.f_globals
        if OWN_MARK in g or str(g.get("__name__", "")).startswith("varbo.attach"):
            return True
        frame = frame.f_back
    return False


class Window:
    """One window: `open` it, then `close` it once (from any thread)."""

    def __init__(self, options: RecorderOptions, label: str = "", report: str = "") -> None:
        self.options = options
        # Where the window's report goes (standard error when "").
        self.report = report
        self.label = label or program_label()
        self.recorder: Recorder | None = None
        self._untrace: Callable[[], None] = lambda: None
        self._lock: int | None = None
        self.opened_at = 0.0
        # When the first thread joined (time.monotonic), 0 until one has.
        self.first_joined = 0.0
        self.closed = False
        self.joined = 0
        import _thread

        self._closing = _thread.allocate_lock()

    def open(self) -> None:
        """Starts recording every thread (each from its next event); raises
        WindowRefused when this process records already or the folder is
        taken."""
        global _open_window
        from ..recording.free_threading import FREE_THREADED_REFUSAL, free_threaded

        if free_threaded():
            raise WindowRefused("failed", FREE_THREADED_REFUSAL)
        busy = busy_recording()
        if busy:
            raise WindowRefused("busy", busy)
        from ..cli.output_lock import FolderBusy, claim
        from ..recording.outputs import staging_folder

        out = self.options.output_dir
        try:
            os.makedirs(out, exist_ok=True)
            self._lock = claim(out, f"a window of pid {os.getpid()}")
            os.set_inheritable(self._lock, False)
            staging = staging_folder(out, os.getpid())
            os.makedirs(staging, exist_ok=True)
        except FolderBusy as e:
            self._release()
            raise WindowRefused("folder", str(e)) from None
        except OSError as e:
            self._release()
            raise WindowRefused("folder", f"cannot write into {out}: {e}") from None
        self.options = self.options.replace(
            # The window's own code (an armed program's handler, which runs
            # again to close the window) is not the program's.
            exclude=(*self.options.exclude, "varbo.attach.*"),
            staging=staging,
            lock_fd=self._lock,
            run=self.options.run or f"{os.getpid()}-{os.urandom(6).hex()}",
        )
        recorder, namer = recorder_for(self.options)
        recorder.record_into(staging, self.label)
        self.recorder = recorder
        self._untrace = trace_new_threads(recorder, namer)
        recorder.start()
        # This thread joins at its first event outside the window's own code,
        # as the others do.
        recorder.pause_this_thread()
        self.opened_at = time.monotonic()
        _open_window = self
        self._set_joiner(self._join)

    def _set_joiner(self, joiner: object) -> None:
        """`joiner` as the profile function of every thread that runs now."""
        every = getattr(sys, "_setprofileallthreads", None)
        if every is not None:
            every(joiner)
        else:  # before 3.12: the calling thread (new threads through threading's hook)
            sys.setprofile(joiner)  # type: ignore[arg-type]

    def _join(self, frame: FrameType, event: str, arg: object) -> None:
        """A thread's first event in the window: it records from here."""
        recorder = self.recorder
        if recorder is None or self.closed:
            sys.setprofile(None)  # a thread that never ran in the window
            return
        if _is_own(frame):
            return
        sys.setprofile(None)
        # The calls open now: those the recorder's hook will not end or enter
        # itself for this very event. The frame of a built-in's event is its
        # caller's, which stays open; a frame that returns here is closed
        # already (before 3.12), or is entered now and closed by the
        # recorder's hook (from 3.12 on, where that hook sees this event too).
        top: FrameType | None = frame
        if event == ("call" if _MONITORING else "return"):
            top = frame.f_back
        builtin = arg if event in _BUILTIN_EVENTS and (event == "c_call") != _MONITORING else None
        recorder.adopt_this_thread(top, builtin)
        self._joined()

    def _joined(self) -> None:
        self.joined += 1
        if not self.first_joined:
            self.first_joined = time.monotonic()

    def close(self, ending: str, *own: Callable[..., object]) -> int:
        """Stops recording, lets go of every hook and writes the folder;
        `own` are the functions of the caller's on the stack (left out of
        the trees). Returns 0, or 1 when something could not be written."""
        global _open_window
        recorder = self.recorder
        if recorder is None or not self._closing.acquire(blocking=False):
            return 0  # closed, or being closed by another thread
        self.closed = True
        recorder.stop(own_calls(recorder, Window.close, *own))
        self._set_joiner(None)
        self._untrace()
        _open_window = None
        status = self.write(ending)
        self.recorder = None
        return status

    def write(self, ending: str) -> int:
        """Writes the folder (its report goes to the file `report` when set,
        else to standard error) and gives the folder's lock back."""
        from ..running.results import write_results

        recorder = self.recorder
        assert recorder is not None
        report = self.report
        try:
            if report:
                with open(report, "w", encoding="utf-8") as f, contextlib.redirect_stderr(f):
                    return write_results(recorder, self.options, self.label, ending)
            return write_results(recorder, self.options, self.label, ending)
        finally:
            self._release()

    def _release(self) -> None:
        from ..recording.outputs import release

        if self._lock is not None:
            release(self.options)
            with contextlib.suppress(OSError):
                os.close(self._lock)
            self._lock = None
