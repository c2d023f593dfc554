"""The target's side of ``varbo attach`` through ``sys.remote_exec``.

The attach script (see `varbo.cli.attach_files.script_text`) reads its settings from a JSON file
beside it and calls `begin`, on the target's main thread. `begin` opens the
window and starts a watcher thread of its own (through ``_thread``, so that
the window does not record it) that closes the window when the attacher
asks (a file in the private folder), when the attacher is gone, or at the
deadline; the status file tells the attacher each step, as JSON."""

from __future__ import annotations

import json
import os
import time

from ..cli.attach_files import REPORT, STATUS, STOP

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from .window import Window

__all__ = ["begin", "write_status"]

# How often the watcher looks for the stop file, in seconds.
_POLL = 0.05


def write_status(folder: str, **fields: Any) -> None:
    """Replaces the status file at once (the attacher never reads half of one)."""
    path = os.path.join(folder, STATUS)
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(fields, f)
    os.replace(path + ".new", path)


def begin(settings_path: str) -> None:
    """Opens the window the settings describe and starts its watcher; the
    status file says "recording" or what stopped it."""
    folder = os.path.dirname(settings_path)
    try:
        with open(settings_path, encoding="utf-8") as f:
            settings = json.load(f)
        from ..recording import unpack
        from .window import Window, WindowRefused

        window = Window(unpack(settings["options"]), report=os.path.join(folder, REPORT))
        try:
            window.open()
        except WindowRefused as e:
            write_status(folder, state=e.kind, error=str(e))
            return
        write_status(folder, state="recording", opened=window.opened_at, pid=os.getpid())
        import _thread

        _thread.start_new_thread(_watch, (window, folder, settings))
    except BaseException as e:  # the target goes on, whatever happened here
        write_status(folder, state="error", error=f"{type(e).__name__}: {e}")


def _attacher_gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False
    return False


def _watch(window: Window, folder: str, settings: dict[str, Any]) -> None:
    """Closes the window when asked, when the attacher is gone or at the
    deadline, then writes the folder and says so."""
    import atexit

    stop = os.path.join(folder, STOP)
    deadline = time.monotonic() + float(settings.get("longest", 86400.0))
    attacher = int(settings.get("attacher", 0))
    ending = "window closed by the attacher"

    def at_exit() -> None:
        # The program ends in the window: what it recorded is kept.
        _close(window, folder, "the program exited during the window", exited=True)

    atexit.register(at_exit)
    while not window.closed:
        if os.path.exists(stop):
            break
        if attacher and _attacher_gone(attacher):
            ending = "window closed: the attaching command was gone"
            break
        if time.monotonic() >= deadline:
            ending = "window closed at its deadline"
            break
        time.sleep(_POLL)
    atexit.unregister(at_exit)
    _close(window, folder, ending)
    if attacher and _attacher_gone(attacher):
        # No one is left to read the status or remove the private folder.
        import shutil

        shutil.rmtree(folder, ignore_errors=True)


def _close(window: Window, folder: str, ending: str, exited: bool = False) -> None:
    if window.closed:
        return
    closing = time.monotonic()
    try:
        status = window.close(ending, _watch, _close)
    except BaseException as e:
        write_status(folder, state="error", error=f"{type(e).__name__}: {e}", exited=exited)
        return
    write_status(
        folder,
        state="written",
        status=status,
        exited=exited,
        opened=window.opened_at,
        first_joined=window.first_joined,
        threads=window.joined,
        closing=closing,
        written=time.monotonic(),
    )
