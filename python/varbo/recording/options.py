"""The options of one recording, as one typed value: what the native
recorder takes (time unit, tree mode, threshold, memory budget, filters,
CPU timing) and, for ``varbo trace``, where and how the run writes its
files. The command line builds it, `Tracer` builds it from its keywords,
`validate` checks it (the one place that does), and `pack` and `unpack`
carry it across the exec into the traced program and into the Python
processes that program starts.

Like `varbo.recording`, this module is loaded into the traced program:
it imports nothing beyond what a bare interpreter has already loaded."""

# Types for checkers only: this module is loaded into the traced program,
# which must not be made to import typing.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Any

__all__ = [
    "UNITS",
    "PER_SECOND",
    "DEFAULT_THRESHOLD_SECONDS",
    "default_threshold",
    "DEFAULT_MAX_MEMORY",
    "LEAST_MAX_MEMORY",
    "BadOption",
    "RecorderOptions",
    "max_memory_problem",
    "most_max_memory",
]

UNITS = ("s", "ms", "us", "ns")
# How many units make a second.
PER_SECOND = {"s": 1.0, "ms": 1e3, "us": 1e6, "ns": 1e9}
# The zero-span threshold unless told otherwise.
DEFAULT_THRESHOLD_SECONDS = 1e-7

# The memory budget of a log where it cannot go to its record file, in bytes
# (see `max_memory_problem` for the sizes it takes): the one place it is
# written, for the native side too (its `_replay` reads it from here).
DEFAULT_MAX_MEMORY = 512 << 20
# The least budget: about a chunk of log (chunks grow to 1.5 MiB); below it
# every chunk would spill as soon as it is made.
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
