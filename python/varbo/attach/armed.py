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

    from .window import Window

__all__ = ["arm_from_environment"]


class _Armed:
    def __init__(self, words: list[str], signum: int) -> None:
        self.words = words
        self.signum = signum
        self.window: Window | None = None
        self.number = 0
        self.settings: dict[str, str] | None = None

    def _settings(self) -> dict[str, str]:
        if self.settings is None:
            from ..cli.attach import window_settings

            self.settings = window_settings(self.words, armed=True)
        return self.settings

    def _say(self, text: str) -> None:
        out = self._settings()["output_dir"]
        path = state_file(out, os.getpid())
        try:
            os.makedirs(out, exist_ok=True)
            with open(path + ".new", "w", encoding="utf-8") as f:
                f.write(text + "\n")
            os.replace(path + ".new", path)
        except OSError:
            pass

    def on_signal(self, signum: int, frame: FrameType | None) -> None:
        if self.window is None:
            self.open()
        else:
            self.close("window closed by its signal", _Armed.on_signal)

    def open(self) -> None:
        from .window import Window, WindowRefused

        try:
            settings = self._settings()
        except (SystemExit, ValueError) as e:
            print(f"varbo: VARBO_ARMED: {e}", file=sys.stderr)
            return
        out = settings["output_dir"]
        self.number = _next_number(out)
        options = dict(settings)
        options["output_dir"] = options["display_dir"] = os.path.join(
            out, f"{WINDOW_PREFIX}{self.number}"
        )
        window = Window(options)
        try:
            window.open()
        except WindowRefused as e:
            self._say(f"failed {self.number} {e}")
            print(f"varbo: no window opened: {e}", file=sys.stderr)
            return
        self.window = window
        self._say(f"open {self.number}")

    def close(self, ending: str, *own: object) -> None:
        window, self.window = self.window, None
        if window is None:
            return
        window.close(ending, *own)  # type: ignore[arg-type]
        self._say(f"closed {self.number}")

    def at_exit(self) -> None:
        self.close("the program exited during the window", _Armed.at_exit)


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
