"""``varbo trace --armed``: runs the program untraced, armed by VARBO_ARMED
(see `varbo.attach.armed`), which varbo's startup folder reads."""

from __future__ import annotations

import os
import shlex
import sys

from ..terminal import say

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

__all__ = ["run_armed"]

# Options of trace's that an armed run does not take.
_NOT_ARMED = ("--armed", "--no-children")


def _arming_words(options: list[str]) -> list[str]:
    """Trace's options as the arming variable carries them."""
    return [word for word in options if word not in _NOT_ARMED]


def run_armed(
    args: Any, options: list[str], script: list[str] | None, program_args: list[str], example: str
) -> int:
    """Runs the program armed (`example` when none is given)."""
    import signal

    from ..recording.children import STARTUP
    from ..running.launch import _interpreter_flags
    from .attach_files import ARMED_ENV, DEFAULT_SIGNAL

    if not args.armed:
        say(sys.stderr, "varbo trace: --signal goes with --armed")
        return 2
    name = args.signal or DEFAULT_SIGNAL
    full = name if name.startswith("SIG") else f"SIG{name}"
    if not isinstance(getattr(signal, full, None), int) or full in ("SIGKILL", "SIGSTOP"):
        say(sys.stderr, f"varbo trace: --signal {name}: not a signal a program can handle")
        return 2
    try:
        os.makedirs(args.output_dir, exist_ok=True)
    except OSError as e:
        say(sys.stderr, f"varbo trace: cannot create {args.output_dir}: {e}")
        return 1
    words = _arming_words(options)
    # The folder as the program sees it, whatever directory it moves to.
    words += ["-o", os.path.abspath(args.output_dir)]
    os.environ[ARMED_ENV] = shlex.join(words)
    path = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join([STARTUP, path] if path else [STARTUP])
    target = [script[0]] if script else ["-m", args.module or example]
    argv = [sys.executable, *_interpreter_flags(), *target, *program_args]
    say(
        sys.stderr,
        f"varbo: {' '.join(target)} runs armed (pid {os.getpid()}): `kill -{full[3:]} "
        f"{os.getpid()}` or `varbo attach {os.getpid()}` opens and closes a window",
    )
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(argv[0], argv)
