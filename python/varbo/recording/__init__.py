"""Recording: what every recording needs, for the `Tracer` API and for the
command line's bootstrap alike: how calls are named, the options, and the
native recorder set up with them.

This module is imported before a traced program starts, so it imports
nothing beyond what a bare interpreter has already loaded."""

import sys

from ..file_names_and_units import PER_SECOND, UNITS

# Types for checkers only: this module is loaded into the traced program,
# which must not be made to import typing.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable
    from types import CodeType
    from typing import Any

    from .._recorder import Recorder

# ---- The options of a recording ----
#
# One typed value: what the native recorder takes (time unit, tree mode,
# threshold, memory budget, filters, CPU timing) and, for ``varbo trace``,
# where and how the run writes its files. The command line builds it,
# `Tracer` builds it from its keywords, `RecorderOptions.validate` checks it
# (the one place that does), and `pack` and `unpack` carry it across the exec
# into the traced program and into the Python processes that program starts.
# (It lives in this module, which the traced program loads anyway, so that
# the program sees no module more of the tracer's.)

# The zero-span threshold unless told otherwise.
DEFAULT_THRESHOLD_SECONDS = 1e-7

# The memory budget of a log where it cannot go to its record file, in bytes
# (see `max_memory_problem` for the sizes it takes): the one place it is
# written, for the native side too (its `_replay` reads it from here).
DEFAULT_MAX_MEMORY = 512 << 20
# The least budget: about a chunk of log (chunks grow to 1.5 MiB, 2 MiB with
# CPU times); below it every chunk would spill as soon as it is made.
LEAST_MAX_MEMORY = 1 << 20


def default_threshold(unit: "str") -> "float":
    return DEFAULT_THRESHOLD_SECONDS * PER_SECOND[unit]


def most_max_memory() -> "int":
    """The largest budget: the machine's memory (a log that large would
    never spill; the default is taken on any machine), or 2**62 bytes where
    it cannot be known."""
    import os

    try:
        memory = min(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES"), 1 << 62)
    except (AttributeError, ValueError, OSError):
        return 1 << 62
    return max(memory, DEFAULT_MAX_MEMORY)


def max_memory_problem(size: "float") -> "str":
    """What is wrong with a memory budget of `size` bytes for a recording,
    or "": it takes from LEAST_MAX_MEMORY to `most_max_memory()`."""
    if size < LEAST_MAX_MEMORY:
        return f"less than {LEAST_MAX_MEMORY >> 20} MiB, the least budget"
    most = most_max_memory()
    if size > most:
        return f"more than this machine's {most / (1 << 30):.1f} GiB of memory"
    return ""


class BadOption(ValueError):
    """An option out of its range: `name` is the option, `reason` what is
    wrong with its value (the message says both)."""

    def __init__(self, name: "str", reason: "str", message: "str") -> None:
        super().__init__(message)
        self.name = name
        self.reason = reason


# Separates the fields in their packed form (no path or name holds it).
FIELD_SEPARATOR = "\x1f"
# Separates the items of one field's value (the patterns of a filter, the
# names and paths of the exports).
ITEM_SEPARATOR = "\x1e"

# Each field, its default and how it is packed: "str", "int", "bool",
# "float?" (a float or None), "int?" (an int or None), "list" (strings) or
# "pairs" (name and text). A field's default is written here and nowhere
# else.
FIELDS: "tuple[tuple[str, object, str], ...]" = (
    # What the native recorder takes.
    ("unit", "s", "str"),  # the time unit: a key of PER_SECOND
    ("mode", 0, "int"),  # the trees' mode (0 drops short childless calls)
    ("zin_threshold", None, "float?"),  # in the unit; None: `default_threshold`
    ("builtins", False, "bool"),  # calls into built-ins too
    ("max_memory", DEFAULT_MAX_MEMORY, "int"),  # bytes of log kept in memory
    ("spill_dir", ".", "str"),  # where the log spills past it
    ("keep_raw_events", False, "bool"),  # each event as it came, for the tests
    ("include", (), "list"),  # fnmatch patterns of module names
    ("exclude", (), "list"),
    ("max_depth", None, "int?"),  # recorded levels; None: no limit
    ("skip_imports", False, "bool"),  # the import machinery left out
    ("cpu", False, "bool"),  # each call's CPU time too
    ("max_paths", None, "int?"),  # call paths a thread counts on their own; None: no limit
    # What `varbo trace` writes, and where (unused by `Tracer`).
    ("output_dir", "", "str"),  # absolute
    ("display_dir", "", "str"),  # the output directory as it was given
    ("top", 10, "int"),  # functions listed in each table
    ("svg", True, "bool"),  # run Graphviz
    ("vtree", False, "bool"),  # each thread's tree text too
    ("children", True, "bool"),  # the processes the program starts too
    ("exports", (), "pairs"),  # (export name, absolute path)
    # The run's folder, as the command has claimed and laid it out.
    ("lock_fd", -1, "int"),  # the folder's lock, inherited across the exec
    ("staging", "", "str"),  # where this run's files are made
    ("run", "", "str"),  # this run's name, shared by its processes
    ("made_folder", False, "bool"),  # the output directory is this run's own
    ("earlier", "", "str"),  # an earlier run's files, set aside for removal
    ("startup", "", "str"),  # the startup module's folder (children recorded)
)
_KINDS = {name: kind for name, _, kind in FIELDS}
_DEFAULTS = {name: default for name, default, _ in FIELDS}


def _is_int(value: "object") -> "bool":
    return isinstance(value, int) and not isinstance(value, bool)


def _patterns(what: "str", patterns: "Iterable[str]") -> "tuple[str, ...]":
    if isinstance(patterns, str):
        patterns = [patterns]
    patterns = tuple(patterns)
    for p in patterns:
        if not isinstance(p, str) or not p:
            raise TypeError(f"{what} takes module name patterns (non-empty strings), not {p!r}")
    return patterns


class RecorderOptions:
    """The options of one recording (see `FIELDS`), unchangeable once made:
    ``RecorderOptions(max_memory=64 << 20, cpu=True)``; `replace` makes a
    changed copy."""

    __slots__ = tuple(name for name, _, _ in FIELDS)

    if TYPE_CHECKING:
        unit: str
        mode: int
        zin_threshold: float | None
        builtins: bool
        max_memory: int
        spill_dir: str
        keep_raw_events: bool
        include: tuple[str, ...]
        exclude: tuple[str, ...]
        max_depth: int | None
        skip_imports: bool
        cpu: bool
        max_paths: int | None
        output_dir: str
        display_dir: str
        top: int
        svg: bool
        vtree: bool
        children: bool
        exports: tuple[tuple[str, str], ...]
        lock_fd: int
        staging: str
        run: str
        made_folder: bool
        earlier: str
        startup: str

    def __init__(self, **fields: "Any") -> None:
        unknown = [name for name in fields if name not in _KINDS]
        if unknown:
            raise TypeError(f"RecorderOptions has no option {unknown[0]!r}")
        for name, default, kind in FIELDS:
            value = fields.get(name, default)
            if kind == "list" and name in fields:
                value = _patterns(name, value)
            elif kind == "pairs":
                value = tuple((str(k), str(v)) for k, v in value)
            object.__setattr__(self, name, value)

    def __setattr__(self, name: "str", value: "object") -> None:
        raise AttributeError("RecorderOptions cannot be changed; make one with replace()")

    def __delattr__(self, name: "str") -> None:
        raise AttributeError("RecorderOptions cannot be changed; make one with replace()")

    def fields(self) -> "dict[str, Any]":
        """Each field's value, by name, in the order of `FIELDS`."""
        return {name: getattr(self, name) for name in _KINDS}

    def replace(self, **changes: "Any") -> "RecorderOptions":
        """A copy with the given fields changed."""
        return RecorderOptions(**{**self.fields(), **changes})

    def __eq__(self, other: "object") -> "bool":
        if not isinstance(other, RecorderOptions):
            return NotImplemented
        return self.fields() == other.fields()

    def __hash__(self) -> "int":
        return hash(tuple(self.fields().values()))

    def __repr__(self) -> "str":
        changed = [f"{k}={v!r}" for k, v in self.fields().items() if v != _DEFAULTS[k]]
        return f"RecorderOptions({', '.join(changed)})"

    @property
    def threshold(self) -> "float":
        """The zero-span threshold in the unit: given, or 1e-7 s in it."""
        if self.zin_threshold is not None:
            return float(self.zin_threshold)
        return default_threshold(self.unit)

    def export_path(self, name: "str") -> "str":
        """Where export `name` is to be written, or ""."""
        return dict(self.exports).get(name, "")

    def validate(self) -> "RecorderOptions":
        """Returns these options if the recorder takes them; else raises
        TypeError for a value of the wrong type, or BadOption (a ValueError)
        for one out of its range."""
        unit, mode, memory, depth = self.unit, self.mode, self.max_memory, self.max_depth
        if unit not in PER_SECOND:
            raise BadOption("unit", unit, f"unit must be one of {', '.join(UNITS)}, not {unit!r}")
        if not _is_int(mode):
            raise TypeError(f"mode must be an int, not {type(mode).__name__}")
        if not -(2**31) <= mode < 2**31:
            raise BadOption("mode", "too large", f"mode must fit in 32 bits, not {mode}")
        if not _is_int(memory):
            raise TypeError(f"max_memory must be a number of bytes, not {type(memory).__name__}")
        problem = max_memory_problem(memory)
        if problem:
            raise BadOption("max_memory", problem, f"max_memory of {memory} bytes is {problem}")
        if depth is not None and not _is_int(depth):
            raise TypeError(f"max_depth must be an int or None, not {type(depth).__name__}")
        if depth is not None and not 1 <= depth < 2**32:
            raise BadOption("max_depth", "too small", f"max_depth must be at least 1, not {depth}")
        paths = self.max_paths
        if paths is not None and not _is_int(paths):
            raise TypeError(f"max_paths must be an int or None, not {type(paths).__name__}")
        if paths is not None and not 1 <= paths < 2**31:
            raise BadOption(
                "max_paths", "out of range", f"max_paths must be from 1 to {2**31 - 1}, not {paths}"
            )
        return self

    def native(self) -> "dict[str, Any]":
        """The keyword arguments of the native recorder (`_recorder.Recorder`)
        that these options give."""
        return {
            "unit": self.unit,
            "mode": self.mode,
            "zin_threshold": self.threshold,
            "builtins": bool(self.builtins),
            "max_memory": self.max_memory,
            "spill_dir": str(self.spill_dir),
            "keep_raw_events": bool(self.keep_raw_events),
            "include": list(self.include),
            "exclude": list(self.exclude),
            "skip_imports": bool(self.skip_imports),
            "max_depth": self.max_depth or 0,
            "cpu": bool(self.cpu),
            "max_paths": self.max_paths or 0,
        }

    def pack(self) -> "str":
        """These options as one string (`unpack` reads it back), for an
        argument or an environment variable: the fields that differ from
        their defaults, as ``name=value``."""
        items = []
        for name, value in self.fields().items():
            if value == _DEFAULTS[name]:
                continue
            kind = _KINDS[name]
            if kind == "bool":
                text = "1" if value else "0"
            elif kind == "list":
                text = ITEM_SEPARATOR.join(value)
            elif kind == "pairs":
                text = ITEM_SEPARATOR.join(part for pair in value for part in pair)
            elif kind == "float?":
                text = repr(float(value))
            else:
                text = str(value)
            items.append(f"{name}={text}")
        return FIELD_SEPARATOR.join(items)


def unpack(packed: "str") -> "RecorderOptions":
    """The options `RecorderOptions.pack` packed (fields it does not know
    are left out)."""
    fields: dict[str, object] = {}
    for item in packed.split(FIELD_SEPARATOR):
        name, _, text = item.partition("=")
        kind = _KINDS.get(name)
        if kind is None:
            continue
        value: object
        if kind == "bool":
            value = text == "1"
        elif kind in ("int", "int?"):
            value = int(text)
        elif kind == "float?":
            value = float(text)
        elif kind == "list":
            value = tuple(p for p in text.split(ITEM_SEPARATOR) if p)
        elif kind == "pairs":
            parts = text.split(ITEM_SEPARATOR)
            value = tuple(zip(parts[::2], parts[1::2]))
        else:
            value = text
        fields[name] = value
    return RecorderOptions(**fields)


# ---- How calls are named ----

# The clock every unit is read from (the monotonic clock, as time.perf_counter reads it).
CLOCK_NAMES = {
    "s": "perf_counter",
    "ms": "perf_counter",
    "us": "perf_counter",
    "ns": "perf_counter_ns",
}
# What timing each call's CPU time (`--cpu`, `Tracer(cpu=True)`) costs a
# call, as `python bench/run.py cpu_times` measures it: the thread's CPU
# clock is read at most once per 5 µs of wall time.
CPU_COST = "about 27 ns a call"
# Where each function named so far is defined: name -> (file, first line,
# function name), as cProfile keys its functions (code objects that share a
# first line and function name may share a name, see `CodeNames`). One table
# per process, as names are.
LOCATIONS: "dict[str, tuple[str, int, str]]" = {}
# What calls still open when recording stops carry.
UNFINISHED = {"unfinished": True}
# What calls open in a forking parent carry in the child's trees.
INHERITED = {"inherited": True}


# How calls are named: ``module:qualified_name``, and, for a code object
# whose qualified name is not its own in its module, that name followed by
# ``@`` and its first line (``@line:column`` for code objects that also share
# the line), so that each lambda, comprehension, property accessor and piece
# of generated code is a function of its own.
#
# Whether a qualified name is shared is found from the code, not from what
# was met first, so that a function has the same name in every run: the
# lambdas and comprehensions of one scope are looked up among the code
# objects of their enclosing function or module (found through the module's
# globals, or as the module's code met when it ran); a plain name, through
# what the module binds to it (a property's accessors share one). Code made
# from a string (``exec``, ``eval``, dataclasses, namedtuples: the file
# ``<string>``) and run in a module always carries its line.
#
# Reads the program's objects only through dictionaries and slots, so that no
# code of the program runs.


# The parts of qualified names that one scope may hold many of.
SHARED_PARTS = frozenset({"<lambda>", "<listcomp>", "<genexpr>", "<dictcomp>", "<setcomp>"})

# The import machinery's modules are frozen: they carry their frozen names
# until `importlib` is first imported and renames them. One name per function
# for the whole run, whatever was imported when.
_IMPORT_MODULE_NAMES = {
    "_frozen_importlib": "importlib._bootstrap",
    "_frozen_importlib_external": "importlib._bootstrap_external",
}

_MODULE = type(sys)
_FUNCTION = type(lambda: None)
_GET_DICT = type.__dict__["__dict__"].__get__
# How far a chain of ``__wrapped__`` is followed.
_MAX_WRAPPERS = 32


def call_name(module: "str", qualname: "str") -> "str":
    """The node name of a call: ``module:qualified_name``, with any comma
    replaced by an underscore (the tree texts separate fields with commas)."""
    module = _IMPORT_MODULE_NAMES.get(module, module)
    return f"{module}:{qualname}".replace(",", "_")


_CODE = type(call_name.__code__)


def at_line(name: "str", line: "int", column: "int | None" = None) -> "str":
    """`name` told apart by the first line (and column) of its code."""
    return f"{name}@{line}" if column is None else f"{name}@{line}:{column}"


def _owner_module(func: "Any") -> "str":
    # A built-in method has no __module__: name it after its owner's module.
    owner = getattr(func, "__self__", None)
    if isinstance(owner, _MODULE):
        return owner.__name__
    if isinstance(owner, type):
        return owner.__module__
    if owner is not None:
        return type(owner).__module__
    return "builtins"


def name_of(kind: "str", obj: "Any", module: "object") -> "str":
    """The plain name of a code object (`kind` "code", run in a module
    whose ``__name__`` is `module`) or of a built-in (`kind` "builtin"),
    before telling apart code objects that share it (see `CodeNames`)."""
    if kind == "code":
        where = module if isinstance(module, str) else str(obj.co_filename)
        return call_name(where, getattr(obj, "co_qualname", obj.co_name))
    module = getattr(obj, "__module__", None)
    if module is None:
        module = _owner_module(obj)
    return call_name(module, getattr(obj, "__qualname__", "?"))


def function_name(func: "Any") -> "str":
    """The name the calls of `func` are recorded under: its code's, for a
    Python function (the function a ``functools.wraps`` wrapper wraps),
    else ``module:qualified_name``."""
    inner = _codes_of(func)
    if inner:
        return CodeNames().name(inner[-1], getattr(func, "__module__", None))
    return call_name(str(func.__module__), str(func.__qualname__))


def is_generated(filename: "str") -> "bool":
    """Whether code comes from a string rather than a file: compiled under
    the name that ``exec``, ``eval`` and ``compile`` are most often given,
    which many sources share (a notebook's cells, each with a name of its
    own, are named as files are)."""
    return filename == "<string>"


def first_column(code: "CodeType") -> "int":
    """The column (from 1) where the body of `code` starts on its line."""
    for line, _, column, _ in code.co_positions():
        if line == code.co_firstlineno and column:
            return column + 1
    return 0


def _module_dict(module: "object") -> "dict[str, object] | None":
    found = sys.modules.get(module) if isinstance(module, str) else None
    return found.__dict__ if type(found) is _MODULE else None


def _codes_of(obj: "object") -> "list[CodeType]":
    """The code objects a value bound in a module or class runs: a
    function's (through its wrappers), a method's, a property's accessors'."""
    found: list[CodeType] = []
    todo = [obj]
    for _ in range(_MAX_WRAPPERS):
        if not todo:
            break
        obj = todo.pop()
        kind = type(obj)
        if kind is _FUNCTION:
            code = obj.__code__  # type: ignore[attr-defined]
            if code not in found:
                found.append(code)
        elif kind is staticmethod or kind is classmethod:
            todo.append(obj.__func__)  # type: ignore[attr-defined]
        elif isinstance(obj, property):
            todo += [f for f in (obj.fget, obj.fset, obj.fdel) if f is not None]
            continue
        if kind.__getattribute__ is object.__getattribute__:
            try:
                own = object.__getattribute__(obj, "__dict__")
            except AttributeError:
                continue
            if type(own) is dict and "__wrapped__" in own:
                todo.append(own["__wrapped__"])
    return found


def _bound(scope: "dict[str, object]", parts: "list[str]") -> "tuple[object, int]":
    """What `scope` binds to the longest leading run of `parts` that names
    classes and then a value, and how many parts that took (0: none)."""
    value: object = None
    for taken, part in enumerate(parts):
        if taken and not issubclass(type(value), type):
            return value, taken
        held = (scope if not taken else _GET_DICT(value)).get(part)
        if held is None:
            return value, taken
        value = held
    return value, len(parts)


def _nested(roots: "list[CodeType]", qualname: "str") -> "list[CodeType]":
    """The code objects named `qualname` within `roots`."""
    found, todo = [], list(roots)
    while todo:
        code = todo.pop()
        for const in code.co_consts:
            if type(const) is not _CODE:
                continue
            if const.co_qualname == qualname:
                found.append(const)
            elif qualname.startswith(const.co_qualname + "."):
                todo.append(const)
    return found


class CodeNames:
    """Names code objects for one recorder (see the module's text); it is
    shown each code object once, modules' code first when they run."""

    def __init__(self) -> None:
        # The module code met per file.
        self._modules: dict[str, CodeType] = {}

    def name(self, code: "CodeType", module: "object") -> "str":
        name = name_of("code", code, module)
        qualname, file, line = code.co_qualname, code.co_filename, code.co_firstlineno
        if qualname == "<module>" and not is_generated(file):
            self._modules.setdefault(file, code)
            return name
        if (
            is_generated(file) and isinstance(module, str) and qualname != "<module>"
        ):  # else named after its file
            return at_line(name, line)
        parts = qualname.split(".")
        if any(p in SHARED_PARTS for p in parts):
            siblings = self._siblings(code, parts, module)
            if siblings is None:
                return at_line(name, line)
        else:
            value, taken = _bound(_module_dict(module) or {}, parts)
            if taken < len(parts):
                return name
            siblings = [
                c for c in _codes_of(value) if c.co_qualname == qualname and c.co_filename == file
            ]
            if not siblings:
                return name
            if code not in siblings:
                siblings.append(code)
        if len(siblings) == 1 and siblings[0].co_firstlineno == line:
            return name
        if sum(c.co_firstlineno == line for c in siblings) > 1:
            return at_line(name, line, first_column(code))
        return at_line(name, line)

    def _siblings(
        self, code: "CodeType", parts: "list[str]", module: "object"
    ) -> "list[CodeType] | None":
        """The code objects of `code`'s file named as it is, or None when
        its enclosing code is out of reach."""
        file = code.co_filename
        globals_ = _module_dict(module)
        if globals_ is not None:
            value, taken = _bound(globals_, parts)
            if 0 < taken < len(parts):
                outer = ".".join(parts[:taken])
                roots = [
                    c for c in _codes_of(value) if c.co_qualname == outer and c.co_filename == file
                ]
                if roots:
                    return _nested(roots, code.co_qualname)
        root = self._modules.get(file)
        return None if root is None else _nested([root], code.co_qualname)


def thread_info() -> "tuple[str, int | None]":
    """(name, ident) of the running thread."""
    threading = sys.modules.get("threading")
    if threading is not None:
        thread = threading.current_thread()
        return thread.name, thread.ident
    import _thread

    return "MainThread", _thread.get_ident()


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
    """A native recorder with these options (see `RecorderOptions`),
    checked, as `recorder_for` makes it; `max_memory` None is the default
    budget."""
    return recorder_for(
        RecorderOptions(
            unit=unit,
            mode=mode,
            zin_threshold=zin_threshold,
            builtins=builtins,
            max_memory=DEFAULT_MAX_MEMORY if max_memory is None else max_memory,
            spill_dir=spill_dir,
            keep_raw_events=keep_raw_events,
            include=include,
            exclude=exclude,
            max_depth=max_depth,
            skip_imports=skip_imports,
            cpu=cpu,
        )
    )


def recorder_for(options: "RecorderOptions") -> "tuple[Recorder, _Namer]":
    """A native recorder with `options`, checked (`RecorderOptions.validate`).
    Returns the recorder and the namer it calls (see `trace_new_threads`)."""
    native = options.validate().native()
    from .. import _recorder

    namer = _Namer()
    recorder = _recorder.Recorder(namer=namer, thread_info=thread_info, **native)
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
