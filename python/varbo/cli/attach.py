"""``varbo attach PID``: records a window of a running program's calls.

On Python 3.14 and later the target is reached through ``sys.remote_exec``
(see `varbo.attach.remote`); a program started armed (``varbo trace
--armed`` or VARBO_ARMED) is reached on any version through its signal.
Everything that can be checked is checked before the target is touched;
each refusal has its own exit status (`varbo.cli.attach_refusals`)."""

from __future__ import annotations

import os
import sys
import time

from ..terminal import say
from .attach_refusals import REFUSALS, Refusal, status_of
from .option_table import PROG
from .sizes import parse_duration

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any

    from ..recording import RecorderOptions
    from .attach_target import Target

__all__ = ["attach_main", "attach_parser", "window_options", "ATTACH_USAGE"]

ATTACH_USAGE = f"{PROG} attach PID [-o DIR] [--duration 30s] [recording options]"
ATTACH_DESCRIPTION = """\
Records every call a running Python program makes for a while (a window),
then writes into the output directory the same files `varbo trace` writes
(record files, path summary, flame graph page, call graph), read by `varbo
show` and `varbo diff`. Every thread is recorded from the window's start;
the calls already running then are kept as entered before the window
(they count no call). When the window ends the program lets go of every
hook varbo set and runs at its untraced speed again.

Python 3.14 and later are reached through sys.remote_exec: the program
imports varbo from its own environment. A program started with `varbo
trace --armed` (or VARBO_ARMED) is reached on every version by its signal,
and writes its windows into its own folder (DIR/window-N).

The window ends after --duration, on Ctrl-C or SIGTERM, or when the program
exits (what it recorded until then is kept)."""

_DEFAULT_DURATION = "30s"
# Trace's options that have no meaning for a window.
_NOT_FOR_WINDOWS = {"-m", "--no-children", "--armed", "--signal"}


def _epilog() -> str:
    rows = [f"  {status:>2}  {meaning}" for status, meaning in REFUSALS.values()]
    return "exit status:\n   0  the window was recorded and written\n" + "\n".join(rows)


def _options() -> list[tuple[tuple[str, ...], dict[str, Any]]]:
    from .attach_files import DEFAULT_SIGNAL
    from .trace import OPTIONS

    rows = [(flags, kw) for flags, kw in OPTIONS if not set(flags) & _NOT_FOR_WINDOWS]
    rows.append(
        (
            ("--duration",),
            dict(
                default=_DEFAULT_DURATION,
                metavar="DURATION",
                help="how long the window lasts, such as 5s, 2m or 1h "
                f"(default: {_DEFAULT_DURATION})",
            ),
        )
    )
    rows.append(
        (
            ("--signal",),
            dict(
                default=DEFAULT_SIGNAL,
                metavar="NAME",
                help=f"for an armed program: the signal that opens and closes its windows "
                f"(default: {DEFAULT_SIGNAL})",
            ),
        )
    )
    return rows


def attach_parser(armed: bool = False) -> argparse.ArgumentParser:
    import argparse

    p = argparse.ArgumentParser(
        prog=f"{PROG} attach" if not armed else "VARBO_ARMED",
        usage=ATTACH_USAGE,
        description=ATTACH_DESCRIPTION,
        epilog=_epilog(),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    if not armed:
        p.add_argument("pid", type=int, metavar="PID", help="the process to record")
    for flags, kw in _options():
        p.add_argument(*flags, **kw)
    return p


def window_seconds(text: str) -> float:
    """A window's length: ``30s``, ``500ms``, ``2m``, ``1h`` or seconds."""
    s = text.strip().lower()
    for suffix, seconds in (("min", 60.0), ("m", 60.0), ("h", 3600.0)):
        if s.endswith(suffix) and not s.endswith("ms"):
            return float(s[: -len(suffix)]) * seconds
    try:
        return float(s)
    except ValueError:
        return parse_duration(s)


def options_of(args: Any) -> RecorderOptions:
    """The recording options of a window, read as ``varbo trace`` reads them
    (the log spills into the window's folder; its children are not
    followed)."""
    from ..views.formats import trace_exports
    from .trace import recorder_options

    where = os.path.abspath(args.output_dir)
    exports = [
        (fmt.key, os.path.abspath(getattr(args, fmt.key)))
        for fmt in trace_exports()
        if getattr(args, fmt.key)
    ]
    return (
        recorder_options(args)
        .replace(output_dir=where, spill_dir=where, children=False, exports=exports)
        .validate()
    )


def window_options(words: list[str], armed: bool = False) -> RecorderOptions:
    """The options of the command line `words` (an armed program's, read in it)."""
    args = attach_parser(armed).parse_args(words)
    return options_of(args)


def _check_folder(out_dir: str) -> None:
    """Refusal unless `out_dir` can take the window's files (made if missing)."""
    from .output_lock import FolderBusy, claim

    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise Refusal("folder", f"cannot create {out_dir}: {e}") from None
    if not os.access(out_dir, os.W_OK | os.X_OK):
        raise Refusal("folder", f"cannot write into {out_dir}: permission denied")
    try:
        fd = claim(out_dir, "a check of varbo attach")
    except FolderBusy as e:
        raise Refusal("folder", str(e)) from None
    except OSError as e:
        raise Refusal("folder", f"cannot write into {out_dir}: {e}") from None
    from ..recording import RecorderOptions
    from ..recording.outputs import release

    release(RecorderOptions(output_dir=out_dir, lock_fd=fd))
    os.close(fd)


def attach_main(argv: list[str]) -> int:
    args = attach_parser().parse_args(argv)
    try:
        seconds = window_seconds(args.duration)
    except ValueError as e:
        attach_parser().error(str(e))
    if not 0 < seconds < float("inf"):
        attach_parser().error(f"--duration must be more than 0, not {args.duration!r}")
    try:
        options_of(args)
    except ValueError as e:  # an option out of its range
        attach_parser().error(str(e))
    try:
        from ..running.exports import unwritable
        from ..views.formats import trace_exports

        for fmt in trace_exports():
            path = getattr(args, fmt.key)
            problem = path and unwritable(path)
            if problem:
                raise Refusal("folder", problem)
        from .attach_target import inspect

        target = inspect(args.pid)  # reads /proc only
        if target.armed is not None:
            return _attach_armed(target, args, seconds)
        _check_folder(args.output_dir)
        if target.version is None or target.version < (3, 14):
            shown = ".".join(map(str, target.version or ()))
            raise Refusal(
                "no-remote-exec",
                f"pid {args.pid} runs Python {shown}, which has no sys.remote_exec "
                "(3.14 and later have it), and it was not started armed: start it with "
                "`varbo trace --armed` (or VARBO_ARMED) to attach to it on this version",
            )
        return _attach_remote(target, args, seconds)
    except Refusal as e:
        say(sys.stderr, f"varbo attach: {e}")
        return e.status


# The signals that end the window (Ctrl-C, SIGTERM) once they came: they
# are noted, never raised, so that no point of the attach is cut short.
_stop_signals: list[int] = []


def _note_ending(signum: int, frame: object) -> None:
    _stop_signals.append(signum)


def _catch_endings() -> None:
    import signal

    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, _note_ending)


def _wait(seconds: float, target: Target) -> str:
    """Waits for the window's end: "duration", "interrupted" or "exited"."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if _stop_signals:
            return "interrupted"
        if not target.alive():
            return "exited"
        time.sleep(min(0.05, max(0.0, end - time.monotonic())))
    return "duration"


def _private_folder(target: Target) -> str:
    """A folder only this user (and the target's, when root attaches to
    another user's process) can enter."""
    import tempfile

    folder = tempfile.mkdtemp(prefix="varbo-attach-")  # mode 0700
    if os.geteuid() == 0 and target.uid not in (-1, 0):
        os.chown(folder, target.uid, target.gid)
    return folder


def _private_file(folder: str, name: str, text: str, target: Target) -> str:
    path = os.path.join(folder, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    if os.geteuid() == 0 and target.uid not in (-1, 0):
        os.chown(path, target.uid, target.gid)
    return path


def _remote_exec(target: Target, script: str) -> None:
    """Hands `script` to the target's main thread, through this interpreter
    when it is the target's version, else through the target's own."""
    if target.version == sys.version_info[:2] and hasattr(sys, "remote_exec"):
        try:
            sys.remote_exec(target.pid, script)
        except PermissionError:
            raise Refusal("not-permitted", _permission(target)) from None
        except ProcessLookupError:
            raise Refusal("no-process", f"no process with pid {target.pid}") from None
        except (OSError, RuntimeError) as e:
            raise Refusal("failed", f"sys.remote_exec failed on pid {target.pid}: {e}") from None
        return
    import subprocess

    code = (
        "import sys\n"
        "try:\n"
        "    sys.remote_exec(int(sys.argv[1]), sys.argv[2])\n"
        "except PermissionError:\n"
        "    sys.exit(13)\n"
        "except Exception as e:\n"
        "    print(f'{type(e).__name__}: {e}', file=sys.stderr); sys.exit(1)\n"
    )
    try:
        done = subprocess.run(
            [f"/proc/{target.pid}/exe", "-I", "-S", "-c", code, str(target.pid), script],
            capture_output=True,
            text=True,
        )
    except OSError as e:
        raise Refusal("failed", f"cannot run the target's Python ({target.exe}): {e}") from None
    if done.returncode == 13:
        raise Refusal("not-permitted", _permission(target))
    if done.returncode:
        raise Refusal(
            "failed", f"sys.remote_exec failed on pid {target.pid}: {done.stderr.strip()}"
        )


def _permission(target: Target) -> str:
    from .attach_target import permission_help

    return permission_help(target.pid)


def _read_status(folder: str) -> dict[str, Any]:
    import json

    from .attach_files import STATUS

    try:
        with open(os.path.join(folder, STATUS), encoding="utf-8") as f:
            found: dict[str, Any] = json.load(f)
            return found
    except (OSError, ValueError):
        return {}


# How long to wait, after the window closed, before saying the target is slow.
_NOTE_AFTER = 2.0


def _attach_remote(target: Target, args: Any, seconds: float) -> int:
    import json
    import shutil

    from .attach_files import REPORT, SETTINGS, STOP, script_text

    options = options_of(args).pack()
    folder = _private_folder(target)
    folder_kept = False
    try:
        settings = {
            "options": options,
            "attacher": os.getpid(),
            # The window closes by itself a while after its end, should this
            # command be stopped by SIGKILL.
            "longest": seconds + 60.0,
        }
        path = _private_file(folder, SETTINGS, json.dumps(settings), target)
        script = _private_file(folder, "attach.py", script_text(path), target)
        asked = time.monotonic()
        _catch_endings()
        _remote_exec(target, script)
        status = _wait_for(folder, target, lambda s: bool(s), "open the window", True)
        if status is None:
            folder_kept = True  # the program removes it when it runs the request
            return _interrupted_before_start(folder, target)
        os.unlink(script)  # read by now
        state = status.get("state")
        if state != "recording":
            kind = state if state in REFUSALS else "failed"
            if kind == "no-varbo":
                message = (
                    f"varbo cannot be imported in pid {target.pid} ({status.get('error')}): "
                    "install varbo into the environment the program runs in"
                )
            elif kind == "busy":
                message = f"pid {target.pid} records already: {status.get('error')}"
            else:
                message = f"pid {target.pid} could not open the window: {status.get('error')}"
            raise Refusal(kind, message)
        opened = float(status.get("opened", asked))
        say(
            sys.stderr,
            f"varbo attach: recording pid {target.pid} for {args.duration} "
            f"(window open {opened - asked:.3f} s after attaching; Ctrl-C ends it sooner)",
        )
        how = _wait(seconds, target)
        closed = time.monotonic()
        with open(os.path.join(folder, STOP), "w"):
            pass
        final = _wait_for(folder, target, lambda s: s.get("state") != "recording", "write")
        final = final or _read_status(folder)
        _show_report(os.path.join(folder, REPORT))
        return _ending(target, args, final, how, asked, closed)
    except Refusal as e:
        say(sys.stderr, f"varbo attach: {e}")
        return e.status
    finally:
        if not folder_kept:
            shutil.rmtree(folder, ignore_errors=True)


def _wait_for(
    folder: str, target: Target, done: Any, what: str, interruptible: bool = False
) -> dict[str, Any] | None:
    """The status once `done` holds of it, or once the target is gone
    ({}); None when Ctrl-C or SIGTERM came (`interruptible`), or came again
    (the wait for the folder, which a second Ctrl-C gives up)."""
    start = time.monotonic()
    seen = 0 if interruptible else len(_stop_signals)
    noted = False
    while True:
        status = _read_status(folder)
        if status and done(status):
            return status
        if not target.alive():
            return _read_status(folder)
        if len(_stop_signals) > seen:
            return None
        if not noted and time.monotonic() - start > _NOTE_AFTER:
            noted = True
            say(
                sys.stderr,
                f"varbo attach: waiting for pid {target.pid} to {what} "
                "(its main thread runs the request once it runs Python code)",
            )
        time.sleep(0.01)


def _interrupted_before_start(folder: str, target: Target) -> int:
    from .attach_files import STOP

    with open(os.path.join(folder, STOP), "w"):
        pass
    say(
        sys.stderr,
        f"varbo attach: interrupted before pid {target.pid} opened the window; "
        "it will not open one (its request, withdrawn, removes its folder when it runs)",
    )
    return 130


def _show_report(path: str) -> None:
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return
    sys.stderr.write(text)
    sys.stderr.flush()


def _ending(
    target: Target, args: Any, final: dict[str, Any], how: str, asked: float, closed: float
) -> int:
    state = final.get("state")
    shown = args.output_dir
    if state != "written":
        if how == "exited" or not target.alive():
            say(
                sys.stderr,
                f"varbo attach: pid {target.pid} exited during the window before writing it; "
                "nothing was kept",
            )
            return status_of("exited")
        say(sys.stderr, f"varbo attach: the window could not be written: {final.get('error')}")
        return status_of("failed")
    first = float(final.get("first_joined") or 0.0)
    written = float(final.get("written") or closed)
    timing = []
    if first:
        timing.append(f"first call recorded {first - asked:.3f} s after attaching")
    if not final.get("exited"):
        timing.append(f"folder complete {written - closed:.3f} s after the window closed")
    say(sys.stderr, "varbo attach: " + "; ".join(timing) if timing else "")
    if final.get("exited"):
        say(
            sys.stderr,
            f"varbo attach: pid {target.pid} exited during the window; what it recorded "
            f"until then is in {shown}",
        )
        return status_of("exited")
    return 1 if final.get("status") else 0


def _attach_armed(target: Target, args: Any, seconds: float) -> int:
    """Opens and closes a window of an armed program by its signal."""
    import signal

    from .attach_files import WINDOW_PREFIX, signal_of, state_file
    from .attach_target import armed_settings

    assert target.armed is not None
    words = armed_settings(target.armed)
    name = signal_of(words)
    signum = getattr(signal, name if name.startswith("SIG") else f"SIG{name}", None)
    if not isinstance(signum, int):
        raise Refusal("failed", f"pid {target.pid} is armed with an unknown signal {name!r}")
    try:
        out = _armed_dir(words)
    except SystemExit:
        raise Refusal(
            "failed", f"pid {target.pid} is armed with bad options: {target.armed}"
        ) from None
    # The armed program's folder is relative to its own working directory.
    if not os.path.isabs(out):
        try:
            out = os.path.join(os.readlink(f"/proc/{target.pid}/cwd"), out)
        except OSError:
            raise Refusal("not-permitted", _permission(target)) from None
    state_path = state_file(out, target.pid)
    before = _read_text(state_path)
    if before.startswith("open "):
        raise Refusal("busy", f"pid {target.pid} has a window open already (its signal {name})")
    asked = time.monotonic()
    _catch_endings()
    try:
        os.kill(target.pid, signum)
    except PermissionError:
        raise Refusal("not-permitted", _permission(target)) from None
    except ProcessLookupError:
        raise Refusal("no-process", f"no process with pid {target.pid}") from None
    opened = _wait_text(state_path, target, lambda t: t != before and t.split()[:1] != ["closed"])
    if not opened.startswith("open "):
        raise Refusal("failed", f"pid {target.pid} did not open a window: {opened or 'no answer'}")
    number = opened.split()[1]
    window_dir = os.path.join(out, f"{WINDOW_PREFIX}{number}")
    say(
        sys.stderr,
        f"varbo attach: recording armed pid {target.pid} for {args.duration} into {window_dir} "
        f"(window open {time.monotonic() - asked:.3f} s after attaching)",
    )
    how = _wait(seconds, target)
    closed = time.monotonic()
    if how == "exited":
        say(
            sys.stderr,
            f"varbo attach: pid {target.pid} exited during the window; what it "
            f"recorded until then is in {window_dir}",
        )
        return status_of("exited")
    os.kill(target.pid, signum)
    done = _wait_text(state_path, target, lambda t: t == f"closed {number}")
    if done != f"closed {number}":
        say(
            sys.stderr,
            f"varbo attach: pid {target.pid} exited during the window; what it "
            f"recorded until then is in {window_dir}",
        )
        return status_of("exited")
    say(
        sys.stderr,
        f"varbo attach: window written to {window_dir}; folder complete "
        f"{time.monotonic() - closed:.3f} s after the window closed",
    )
    return 0


def _armed_dir(words: list[str]) -> str:
    args = attach_parser(armed=True).parse_args(words)
    return str(args.output_dir)


def _read_text(path: str) -> str:
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


def _wait_text(path: str, target: Target, done: Any) -> str:
    while True:
        text = _read_text(path)
        if text and done(text):
            return text
        if not target.alive():
            return _read_text(path)
        time.sleep(0.01)
