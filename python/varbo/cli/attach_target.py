"""What the attacher learns of a process before touching it, from /proc
alone: whether it exists and may be attached to, whether it runs Python
(and which), and whether it was started armed."""

from __future__ import annotations

import os
import re
import shlex
import subprocess

from .attach_files import ARMED_ENV
from .attach_refusals import Refusal

__all__ = ["Target", "inspect", "permission_help", "armed_settings"]

_EXE_VERSION = re.compile(r"python(\d)\.(\d+)")
_LIB_VERSION = re.compile(r"libpython(\d)\.(\d+)")


class Target:
    """A process to attach to, as /proc shows it."""

    def __init__(self, pid: int) -> None:
        self.pid = pid
        self.exe = ""
        self.version: tuple[int, int] | None = None
        self.armed: str | None = None  # the value of ARMED_ENV, when armed
        self.uid = -1
        self.gid = -1

    def alive(self) -> bool:
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return False
        except OSError:
            return True
        return _state(self.pid) != "Z"


def _state(pid: int) -> str:
    """The process's state letter ("Z" for a zombie), "" when unknown."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return f.read().rpartition(")")[2].split()[0]
    except (OSError, IndexError):
        return ""


def permission_help(pid: int) -> str:
    """What to do when attaching is not permitted."""
    scope = ""
    try:
        with open("/proc/sys/kernel/yama/ptrace_scope", encoding="ascii") as f:
            scope = f.read().strip()
    except OSError:
        pass
    hints = [
        "run varbo as the user that runs the target (or as root)",
    ]
    if scope and scope != "0":
        hints.append(
            f"/proc/sys/kernel/yama/ptrace_scope is {scope}: processes may attach only to "
            "their own children unless it is 0 (sysctl kernel.yama.ptrace_scope=0) or varbo "
            "runs with CAP_SYS_PTRACE"
        )
    hints.append(
        "in a container, run varbo inside the target's container (its PID namespace) with "
        "ptrace allowed (docker run --cap-add=SYS_PTRACE, or kubectl debug --target)"
    )
    return f"not permitted to attach to pid {pid}: " + "; ".join(hints)


def inspect(pid: int) -> Target:
    """The process `pid`; Refusal when it is gone, not ours to attach to,
    or not a Python program."""
    target = Target(pid)
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        raise Refusal("no-process", f"no process with pid {pid}") from None
    except PermissionError:
        raise Refusal("not-permitted", permission_help(pid)) from None
    if _state(pid) == "Z":
        raise Refusal("no-process", f"pid {pid} has exited (a zombie not yet reaped)")
    try:
        target.exe = os.readlink(f"/proc/{pid}/exe")
        st = os.stat(f"/proc/{pid}")
        target.uid, target.gid = st.st_uid, st.st_gid
    except PermissionError:
        raise Refusal("not-permitted", permission_help(pid)) from None
    except FileNotFoundError:
        raise Refusal("no-process", f"no process with pid {pid}") from None
    target.version = _version(target)
    if target.version is None:
        raise Refusal(
            "not-python", f"pid {pid} runs {target.exe or '?'}, which is not a Python program"
        )
    target.armed = _armed(pid)
    return target


def _version(target: Target) -> tuple[int, int] | None:
    """The target's Python version, from its executable's name, the
    libpython it maps, or (a plain python3) the executable itself."""
    name = os.path.basename(target.exe).replace(" (deleted)", "")
    found = _EXE_VERSION.search(name)
    if found:
        return int(found.group(1)), int(found.group(2))
    try:
        with open(f"/proc/{target.pid}/maps", encoding="utf-8", errors="replace") as f:
            for line in f:
                found = _LIB_VERSION.search(line)
                if found:
                    return int(found.group(1)), int(found.group(2))
    except PermissionError:
        raise Refusal("not-permitted", permission_help(target.pid)) from None
    except OSError:
        pass
    if name in ("python", "python3"):
        try:
            out = subprocess.run(
                [
                    f"/proc/{target.pid}/exe",
                    "-I",
                    "-S",
                    "-c",
                    "import sys; print(*sys.version_info[:2])",
                ],
                capture_output=True,
                text=True,
                timeout=30,
            ).stdout.split()
            return int(out[0]), int(out[1])
        except (OSError, ValueError, IndexError, subprocess.SubprocessError):
            return None
    return None


def _armed(pid: int) -> str | None:
    """The arming options the process was started with, if any."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = f.read()
    except OSError:
        return None
    prefix = ARMED_ENV.encode() + b"="
    for entry in environ.split(b"\0"):
        if entry.startswith(prefix):
            return entry[len(prefix) :].decode("utf-8", "surrogateescape")
    return None


def armed_settings(value: str) -> list[str]:
    """The arming options as words."""
    return shlex.split(value)
