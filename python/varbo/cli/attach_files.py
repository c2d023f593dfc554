"""What the attaching command and the program it attaches to share: the
files of the private folder, the code handed to ``sys.remote_exec``, and
how a program is armed (its variable, its signal, its windows' names)."""

from __future__ import annotations

import os

__all__ = [
    "SETTINGS",
    "STATUS",
    "STOP",
    "REPORT",
    "script_text",
    "ARMED_ENV",
    "DEFAULT_SIGNAL",
    "WINDOW_PREFIX",
    "state_file",
    "signal_of",
]

# The files of the private folder, by their job.
SETTINGS = "settings.json"
STATUS = "status.json"
STOP = "stop"
REPORT = "report.txt"

# The environment variable that arms a program: its value is the options
# of `varbo trace --armed` (-o DIR, --signal NAME, recording options).
ARMED_ENV = "VARBO_ARMED"
DEFAULT_SIGNAL = "SIGUSR2"
WINDOW_PREFIX = "window-"
_STATE_PREFIX = ".varbo-armed-"


def script_text(settings_path: str) -> str:
    """The code handed to the target: every path in it quoted by repr()."""
    return (
        "__varbo_window__ = True\n"
        "def _varbo_attach():\n"
        f"    settings = {settings_path!r}\n"
        "    import os\n"
        "    folder = os.path.dirname(settings)\n"
        f"    if os.path.exists(os.path.join(folder, {STOP!r})):  # withdrawn: tidy up\n"
        "        import shutil\n"
        "        shutil.rmtree(folder, ignore_errors=True)\n"
        "        return\n"
        "    try:\n"
        "        from varbo.attach.remote import begin\n"
        "    except BaseException as e:\n"
        "        import json\n"
        f"        status = os.path.join(folder, {STATUS!r})\n"
        "        with open(status + '.new', 'w', encoding='utf-8') as f:\n"
        "            json.dump({'state': 'no-varbo', 'error': f'{type(e).__name__}: {e}'}, f)\n"
        "        os.replace(status + '.new', status)\n"
        "        return\n"
        "    begin(settings)\n"
        "_varbo_attach()\n"
        "del _varbo_attach\n"
    )


def state_file(out_dir: str, pid: int) -> str:
    """Where an armed process says whether a window is open: "open N" or
    "closed N" (N the window's number), "failed N MESSAGE" when it could not
    open one."""
    return os.path.join(out_dir, f"{_STATE_PREFIX}{pid}")


def signal_of(words: list[str]) -> str:
    """The --signal of the arming options (the default when absent)."""
    for i, word in enumerate(words):
        if word == "--signal" and i + 1 < len(words):
            return words[i + 1]
        if word.startswith("--signal="):
            return word.partition("=")[2]
    return DEFAULT_SIGNAL
