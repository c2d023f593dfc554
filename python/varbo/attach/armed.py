"""A program started armed: untraced until its signal comes, then each
delivery of the signal opens or closes a window, each written as a run of
its own, DIR/window-1, DIR/window-2, ...

The program is armed by the environment variable VARBO_ARMED, whose value
is the options of ``varbo trace --armed`` (``-o DIR``, ``--signal NAME`` and
the recording options), read by varbo's startup folder on PYTHONPATH
(``varbo trace --armed`` sets both). The handler is installed only where the
program has none: a program that handles the signal itself keeps its own
handler, and a handler it installs later replaces varbo's."""

from __future__ import annotations

import os
import sys

from ..cli.attach_files import ARMED_ENV, WINDOW_PREFIX, signal_of, state_file

TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import FrameType

    from ..recording import RecorderOptions
    from .window import Window

__all__ = ["arm_from_environment"]


class _Armed:
    def __init__(self, words: list[str], signum: int) -> None:
        self.words = words
        self.signum = signum
        self.window: Window | None = None
        self.number = 0
        self.settings: RecorderOptions | None = None

    def _settings(self) -> RecorderOptions:
        if self.settings is None:
            from ..cli.attach import window_options

            self.settings = window_options(self.words, armed=True)
        return self.settings

    def _say(self, text: str) -> None:
        out = self._settings().output_dir
        path = state_file(out, os.getpid())
        try:
            os.makedirs(out, exist_ok=True)
            with open(path + ".new", "w", encoding="utf-8") as f:
                f.write(text + "\n")
            os.replace(path + ".new", path)
        except OSError:
            pass

    def on_signal(self, signum: int, frame: FrameType | None) -> None:
        # Runs between two bytecodes of the program's main thread: nothing
        # may escape into the program, nor print through a stream the
        # program may be writing to at this moment.
        try:
            if self.window is None:
                self.open()
            else:
                # Written on a thread of its own (never recorded): the
                # program goes on meanwhile.
                import _thread

                window, self.window = self.window, None
                _thread.start_new_thread(self._close, (window, self.number))
        except BaseException as e:
            _note(f"varbo: the window failed: {type(e).__name__}: {e}")

    def open(self) -> None:
        from .window import Window, WindowRefused

        try:
            settings = self._settings()
        except (SystemExit, ValueError) as e:
            _note(f"varbo: VARBO_ARMED: {e}")
            return
        out = settings.output_dir
        self.number = _next_number(out)
        folder = os.path.join(out, f"{WINDOW_PREFIX}{self.number}")
        options = settings.replace(output_dir=folder, display_dir=folder, spill_dir=folder)
        window = Window(options)
        try:
            window.open()
        except WindowRefused as e:
            self._say(f"failed {self.number} {e}")
            _note(f"varbo: no window opened: {e}")
            return
        self.window = window
        self._say(f"open {self.number}")

    def _close(self, window: Window, number: int, ending: str = "") -> None:
        try:
            window.close(ending or "window closed by its signal", _Armed._close, _Armed.on_signal)
        finally:
            self._say(f"closed {number}")

    def at_exit(self) -> None:
        window, self.window = self.window, None
        if window is not None:
            self._close(window, self.number, "the program exited during the window")


def _note(text: str) -> None:
    """Says `text` on standard error without its Python stream, which the
    interrupted code may hold."""
    try:
        os.write(2, (text + "\n").encode("utf-8", "replace"))
    except OSError:  # no standard error: nothing to say it on
        return


def _next_number(out: str) -> int:
    """One past the highest window number in `out`."""
    highest = 0
    try:
        for name in os.listdir(out):
            if name.startswith(WINDOW_PREFIX) and name[len(WINDOW_PREFIX) :].isdigit():
                highest = max(highest, int(name[len(WINDOW_PREFIX) :]))
    except OSError:
        pass
    return highest + 1


def arm_from_environment() -> None:
    """Arms this process when VARBO_ARMED says so (the variable is then
    removed, so that the processes it starts are not armed too)."""
    import shlex

    value = os.environ.pop(ARMED_ENV, None)
    if value is None:
        return
    words = shlex.split(value)
    import signal

    name = signal_of(words)
    signum = getattr(signal, name if name.startswith("SIG") else f"SIG{name}", None)
    if not isinstance(signum, int):
        print(f"varbo: VARBO_ARMED: no signal {name!r}", file=sys.stderr)
        return
    if signal.getsignal(signum) != signal.SIG_DFL:
        return  # the program's own handler wins
    armed = _Armed(words, signum)
    signal.signal(signum, armed.on_signal)
    import atexit

    atexit.register(armed.at_exit)
