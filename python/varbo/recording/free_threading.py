"""Free-threaded CPython builds (3.13t, 3.14t, ...) are refused: the recorder
keeps one log per thread but counts on the GIL to run its callbacks one at a
time, so on such a build it could crash or record wrong numbers."""

from __future__ import annotations

import sysconfig

FREE_THREADED_REFUSAL = (
    "varbo cannot record on a free-threaded build of CPython (Py_GIL_DISABLED): "
    "run it with the standard build of the same version (python3.X rather than python3.Xt)"
)


def free_threaded() -> bool:
    """Whether the running interpreter was built without the GIL."""
    return bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def refuse_free_threaded() -> None:
    """Raises RuntimeError on a free-threaded build, before anything records."""
    if free_threaded():
        raise RuntimeError(FREE_THREADED_REFUSAL)
