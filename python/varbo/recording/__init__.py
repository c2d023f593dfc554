"""Recording: what every recording needs, for the `Tracer` API and for the
command line's bootstrap alike: how calls are named, the options, and the
native recorder set up with them.

This module is imported before a traced program starts, so it imports
nothing beyond what a bare interpreter has already loaded."""

import sys

from .naming import CodeNames, at_line, name_of

# Types for checkers only: this module is loaded into the traced program,
# which must not be made to import typing.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable
    from typing import Any

    from .._recorder import Recorder

UNITS = ("s", "ms", "us", "ns")
# How many units make a second.
PER_SECOND = {"s": 1.0, "ms": 1e3, "us": 1e6, "ns": 1e9}
# The clock every unit is read from (the monotonic clock, as time.perf_counter reads it).
CLOCK_NAMES = {
    "s": "perf_counter",
    "ms": "perf_counter",
    "us": "perf_counter",
    "ns": "perf_counter_ns",
}
# The memory budget of a log where it cannot go to its record file, in bytes
# (see `usable_max_memory` for the sizes it takes).
DEFAULT_MAX_MEMORY = 512 << 20
DEFAULT_THRESHOLD_SECONDS = 1e-7
# Where each function named so far is defined: name -> (file, first line,
# function name), as cProfile keys its functions (code objects that share a
# first line and function name may share a name, see `naming`). One table
# per process, as names are.
LOCATIONS: "dict[str, tuple[str, int, str]]" = {}
# What calls still open when recording stops carry.
UNFINISHED = {"unfinished": True}
# What calls open in a forking parent carry in the child's trees.
INHERITED = {"inherited": True}


def thread_info() -> "tuple[str, int | None]":
    """(name, ident) of the running thread."""
    threading = sys.modules.get("threading")
    if threading is not None:
        thread = threading.current_thread()
        return thread.name, thread.ident
    import _thread

    return "MainThread", _thread.get_ident()


# The task each asyncio task's context belongs to: a task made in it copies
# the context, so this names the task that made it.
_MADE_IN: "Any" = None


def task_info(coroutine: "Any") -> "tuple[str, str, str, str]":
    """(track name, task, coroutine, parent) of an outermost coroutine,
    recorded on a track of its own: an asyncio task's ("Task-17 client",
    the task, its coroutine and the task it was made in), or one driven by
    hand (task "", the task driving it as parent)."""
    global _MADE_IN
    name = str(getattr(coroutine, "__qualname__", None) or "coroutine")
    asyncio = sys.modules.get("asyncio")
    if asyncio is None:
        return name, "", name, ""
    try:
        task = asyncio.current_task()
    except RuntimeError:  # no loop is running
        task = None
    if _MADE_IN is None:
        import contextvars

        _MADE_IN = contextvars.ContextVar("varbo_task", default="")
    made_in = str(_MADE_IN.get())
    if task is None or task.get_coro() is not coroutine:
        return name, "", name, task.get_name() if task is not None else ""
    label = task.get_name()
    _MADE_IN.set(label)  # in the task's own context, which it runs in
    return f"{label} {name}", label, name, made_in


def default_threshold(unit: "str") -> "float":
    return DEFAULT_THRESHOLD_SECONDS * PER_SECOND[unit]


def usable_max_memory(size: "float") -> "bool":
    """Whether a recording takes a memory budget of `size` bytes: at least
    one, and below 2**62."""
    return 1 <= size < 1 << 62


def _patterns(what: "str", patterns: "Iterable[str]") -> "list[str]":
    if isinstance(patterns, str):
        patterns = [patterns]
    patterns = list(patterns)
    for p in patterns:
        if not isinstance(p, str) or not p:
            raise TypeError(f"{what} takes module name patterns (non-empty strings), not {p!r}")
    return patterns


def new_recorder(
    unit: "str" = "s",
    mode: "int" = 0,
    zin_threshold: "float | None" = None,
    builtins: "bool" = False,
    max_memory: "int | None" = None,
    spill_dir: "str" = ".",
    keep_raw_events: "bool" = False,
    include: "Iterable[str]" = (),
    exclude: "Iterable[str]" = (),
    max_depth: "int | None" = None,
    skip_imports: "bool" = False,
    cpu: "bool" = False,
) -> "tuple[Recorder, _Namer]":
    """A native recorder with these options, checked. `include` and
    `exclude` are fnmatch patterns of module names (a module is recorded
    when it matches an include pattern, if any are given, and no exclude
    pattern); `max_depth` caps the recorded levels; `skip_imports` leaves
    the import machinery out; `cpu` times each call's CPU time too.
    `zin_threshold` and `max_memory` default to `default_threshold` of the
    unit and `DEFAULT_MAX_MEMORY`. Returns the recorder and the namer it
    calls (see `trace_new_threads`)."""
    if unit not in PER_SECOND:
        raise ValueError(f"unit must be one of {', '.join(UNITS)}, not {unit!r}")
    if isinstance(mode, bool) or not isinstance(mode, int):
        raise TypeError(f"mode must be an int, not {type(mode).__name__}")
    if not -(2**31) <= mode < 2**31:
        raise ValueError(f"mode must fit in 32 bits, not {mode}")
    if zin_threshold is None:
        zin_threshold = default_threshold(unit)
    if max_memory is None:
        max_memory = DEFAULT_MAX_MEMORY
    if isinstance(max_memory, bool) or not isinstance(max_memory, int):
        raise TypeError(f"max_memory must be a number of bytes, not {type(max_memory).__name__}")
    if not usable_max_memory(max_memory):
        raise ValueError(
            f"max_memory must be positive, not {max_memory}"
            if max_memory <= 0
            else f"max_memory must be below 2**62 bytes, not {max_memory}"
        )
    if max_depth is not None and (isinstance(max_depth, bool) or not isinstance(max_depth, int)):
        raise TypeError(f"max_depth must be an int or None, not {type(max_depth).__name__}")
    if max_depth is not None and not 1 <= max_depth < 2**32:
        raise ValueError(f"max_depth must be at least 1, not {max_depth}")
    from .. import _recorder

    namer = _Namer()
    recorder = _recorder.Recorder(
        unit,
        mode,
        float(zin_threshold),
        bool(builtins),
        max_memory,
        str(spill_dir),
        namer,
        thread_info,
        keep_raw_events,
        include=_patterns("include", include),
        exclude=_patterns("exclude", exclude),
        skip_imports=bool(skip_imports),
        cpu=bool(cpu),
        max_depth=max_depth or 0,
        task_info=task_info,
    )
    return recorder, namer


def own_calls(recorder: "Recorder", *functions: "Callable[..., object]") -> "list[str]":
    """The names of the calls that stop a recording (they are removed from
    the calling thread's log): the given Python functions and the
    recorder's own stopping methods, as built-ins."""
    codes = CodeNames()
    names = [codes.name(f.__code__, f.__module__) for f in functions]
    names += [name_of("builtin", m, None) for m in (recorder.stop, recorder.pause_this_thread)]
    return names


class _Namer:
    """Names code objects and built-ins for one recorder, once each.

    It also sees, once, the first call of ``threading.Thread.start``: that
    is when the thread hook is set for threads started from then on. A
    program that never uses ``threading`` is not made to import it, and the
    hook's setting costs no frame of its own in the trace."""

    def __init__(self) -> None:
        self.starter: Callable[..., object] | None = None
        self.codes = CodeNames()

    def __call__(self, kind: "str", obj: "Any", module: "object") -> "str":
        if (
            kind == "code"
            and self.starter is not None
            and module == "threading"
            and getattr(obj, "co_qualname", None) == "Thread.start"
        ):
            threading = sys.modules.get("threading")
            if threading is not None:
                threading.setprofile(self.starter)
        if kind != "code":
            return name_of(kind, obj, module)
        name = self.codes.name(obj, module)
        where = (str(obj.co_filename), int(obj.co_firstlineno), str(obj.co_name))
        known = LOCATIONS.setdefault(name, where)
        if known[:2] != where[:2]:  # a name only the code met first can have
            name = at_line(name, where[1])
            LOCATIONS.setdefault(name, where)
        return name


def trace_new_threads(recorder: "Recorder", namer: "_Namer") -> "Callable[[], None]":
    """Makes threads started through ``threading`` from now on record into
    `recorder`; returns a function that undoes it."""
    namer.starter = starter = recorder.thread_starter()
    threading = sys.modules.get("threading")
    if threading is not None:
        threading.setprofile(starter)

    def undo() -> None:
        namer.starter = None
        now = sys.modules.get("threading")
        if now is not None and getattr(now, "_profile_hook", None) is starter:
            now.setprofile(None)

    return undo
