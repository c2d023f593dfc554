"""How calls are named: ``module:qualified_name``, and, for a code object
whose qualified name is not its own in its module, that name followed by
``@`` and its first line (``@line:column`` for code objects that also share
the line), so that each lambda, comprehension, property accessor and piece
of generated code is a function of its own.

Whether a qualified name is shared is found from the code, not from what
was met first, so that a function has the same name in every run: the
lambdas and comprehensions of one scope are looked up among the code
objects of their enclosing function or module (found through the module's
globals, or as the module's code met when it ran); a plain name, through
what the module binds to it (a property's accessors share one). Code made
from a string (``exec``, ``eval``, dataclasses, namedtuples: the file
``<string>``) and run in a module always carries its line.

Loaded into the traced program before it starts: imports nothing, and
reads the program's objects only through dictionaries and slots, so that no
code of the program runs."""

import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import CodeType
    from typing import Any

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
        if is_generated(file) and isinstance(module, str):  # else named after its file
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
