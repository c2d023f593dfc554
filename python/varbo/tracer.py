"""Records a running program's Python calls as one interval tree per thread.

The profile hook is the hot path: it runs for every call, return and
built-in call of the traced program. It is generated from a small template
so that each combination of options gets a hook without branches it does not
need: per event it makes a few local and closure loads, reads the clock and
makes one call into the tree.
"""
import sys
import threading
import time
import types

import _varbo

__all__ = ["Tracer", "UNITS", "call_name"]

# Clock and scale factor for each time unit. Values are what the clock returns
# multiplied by the factor (None: no multiplication).
UNITS = {
    "s": (time.perf_counter, None),
    "ms": (time.perf_counter, 1e3),
    "us": (time.perf_counter, 1e6),
    "ns": (time.perf_counter_ns, None),
}

# How many units make a second; the exporters use it to convert back.
PER_SECOND = {"s": 1.0, "ms": 1e3, "us": 1e6, "ns": 1e9}

_HOOK_TEMPLATE = '''
def make_hook(discover, finish, clock, scale, code_names, c_names, name_of_code, name_of_c):
    stack = []
    push = stack.append
    pop = stack.pop
    closed = {}
    active = True

    def hook(frame, event, arg):
        if event == "call":
            if active:
                code = frame.f_code
                name = code_names.get(id(code))
                if name is None:
                    name = name_of_code(frame)
                discover(name, CLOCK, {})
                push(name)
        elif event == "return":
            if stack and active:
                finish(pop(), CLOCK, closed)
BUILTINS
    def off():
        nonlocal active
        active = False

    return hook, off, stack
'''

_BUILTINS_BRANCH = '''
        elif event == "c_call":
            if active:
                key = (arg.__module__, arg.__qualname__)
                name = c_names.get(key)
                if name is None:
                    name = name_of_c(arg, key)
                discover(name, CLOCK, {})
                push(name)
        elif stack and active:  # c_return, c_exception
            finish(pop(), CLOCK, closed)
'''


def _hook_factory(scaled, builtins):
    clock = "clock() * scale" if scaled else "clock()"
    source = _HOOK_TEMPLATE.replace("BUILTINS", _BUILTINS_BRANCH if builtins else "")
    namespace = {}
    exec(compile(source.replace("CLOCK", clock), "<varbo hook>", "exec"), namespace)
    return namespace["make_hook"]


def _clean(text):
    # Node names may not hold a comma (the tree texts separate fields with it).
    return text.replace(",", "_")


def call_name(module, qualname):
    """The node name of a call: ``module:qualified_name``, with any comma
    replaced by an underscore."""
    return _clean(f"{module}:{qualname}")


class _Names:
    """Names of code objects and built-ins, computed once each.

    Code objects are looked up by id(), which is far cheaper than hashing a
    code object; the cache keeps every code object it names alive so that an
    id is never reused for another code object while the cache exists."""

    def __init__(self):
        self.codes = {}
        self.builtins = {}
        self._pinned = []

    def of_code(self, frame):
        code = frame.f_code
        module = frame.f_globals.get("__name__")
        if not isinstance(module, str):
            module = code.co_filename
        name = call_name(module, getattr(code, "co_qualname", code.co_name))
        self._pinned.append(code)
        self.codes[id(code)] = name
        return name

    def of_builtin(self, func, key):
        module, qualname = key
        if module is None:  # a method: name it after its owner's module
            owner = getattr(func, "__self__", None)
            if isinstance(owner, types.ModuleType):
                module = owner.__name__
            elif isinstance(owner, type):
                module = owner.__module__
            elif owner is not None:
                module = type(owner).__module__
            else:
                module = "builtins"
        name = call_name(module, qualname)
        self.builtins[key] = name
        return name


class _Recorder:
    """One thread's tree and the hook that fills it."""

    def __init__(self, tracer, thread):
        self.thread = thread
        tid = _clean(thread.name).replace("^", "_")
        extra = {"thread": thread.name, "thread_id": thread.ident, "unit": tracer.unit,
                 "clock": tracer._clock.__name__}
        self.tree = _varbo.Tree(tid, extra, True, 1024, tracer.zin_threshold)
        self.tree.mode = tracer.mode
        self.hook, self.off, self.stack = tracer._make_hook(
            self.tree.discover, self.tree.finish, tracer._clock, tracer._scale,
            tracer._names.codes, tracer._names.builtins,
            tracer._names.of_code, tracer._names.of_builtin)


class Tracer:
    """Records every Python function call of the running program.

    Each call becomes an interval opened with ``discover(name, time)`` and
    closed with ``finish(name, time)`` on one `_varbo.Tree` per thread, whose
    ``tid`` is the thread's name and whose ``extra`` records the thread, the
    time unit and the clock. Returns by exception and generator suspensions
    close intervals too, and resumptions open new ones, so the tree's stack
    always matches the interpreter's.

    Use it as a context manager, or call `start` and `stop` from the same
    thread::

        with Tracer() as tracer:
            work()
        for tree in tracer.trees:
            print(tree)

    unit: "s" (default), "ms", "us" or "ns", read from ``time.perf_counter``
        (``time.perf_counter_ns`` for "ns").
    mode: the trees' mode (0 drops childless intervals shorter than the
        zero-span threshold).
    zin_threshold: the zero-span threshold in `unit`; by default 1e-7 seconds
        expressed in that unit.
    builtins: also record calls into built-in functions and methods.

    Threads started through ``threading`` while the tracer runs get trees of
    their own; threads that were already running are not traced.
    """

    def __init__(self, unit="s", mode=0, zin_threshold=None, builtins=False):
        if unit not in UNITS:
            raise ValueError(f"unit must be one of {', '.join(UNITS)}, not {unit!r}")
        if isinstance(mode, bool) or not isinstance(mode, int):
            raise TypeError(f"mode must be an int, not {type(mode).__name__}")
        if zin_threshold is None:
            zin_threshold = 1e-7 * PER_SECOND[unit]
        self.unit = unit
        self.mode = mode
        self.zin_threshold = float(zin_threshold)
        self.builtins = bool(builtins)
        self._clock, self._scale = UNITS[unit]
        self._make_hook = _hook_factory(self._scale is not None, self.builtins)
        self._names = _Names()
        self._recorders = []
        self._lock = threading.Lock()
        self._state = "new"
        self._owner = None

    @property
    def trees(self):
        """The recorded trees, one per thread, in the order the threads first
        ran under the tracer (the starting thread first)."""
        return [r.tree for r in self._recorders]

    def start(self):
        """Starts recording on the calling thread and on threads started
        from now on."""
        if self._state != "new":
            raise RuntimeError("a Tracer records once; make a new one")
        if sys.getprofile() is not None:
            raise RuntimeError("another profiler is active on this thread")
        self._state = "running"
        self._owner = threading.current_thread()
        recorder = self._add(self._owner)
        threading.setprofile(self._first_event)
        sys.setprofile(recorder.hook)
        return self

    def stop(self):
        """Stops recording and tidies the trees; returns them.

        The calls that stop the tracer (``stop`` and ``__exit__``) are not
        complete intervals and are removed. Other calls still open (in daemon
        threads that keep running, or in a function that called ``stop``) are
        closed at the stop time and marked with ``{"unfinished": True}``."""
        if self._state != "running":
            raise RuntimeError("the tracer is not running")
        sys.setprofile(None)  # first, so that the rest of this call is not recorded
        current = threading.current_thread()
        if current is not self._owner:
            for recorder in self._recorders:
                if recorder.thread is current:
                    sys.setprofile(recorder.hook)
            raise RuntimeError("stop the tracer from the thread that started it")
        threading.setprofile(None)
        value = self._now()
        with self._lock:
            self._state = "stopped"
            recorders = list(self._recorders)
        for recorder in recorders:
            recorder.off()
        for recorder in recorders:
            if recorder.thread is self._owner:
                # The calls that lead to this one are the tracer's own.
                own = _first_own_call(recorder.tree)
                _discard_open(recorder.tree, own)
            _close_open(recorder.tree, value)
        return self.trees

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def _now(self):
        value = self._clock()
        return value * self._scale if self._scale is not None else value

    def _add(self, thread):
        recorder = _Recorder(self, thread)
        self._recorders.append(recorder)
        return recorder

    def _first_event(self, frame, event, arg):
        # A thread's first event: give the thread its own tree and hook.
        with self._lock:
            if self._state != "running":
                sys.setprofile(None)
                return
            recorder = self._add(threading.current_thread())
        sys.setprofile(recorder.hook)
        recorder.hook(frame, event, arg)


def _open_nodes(tree):
    """The open intervals, outermost first (the stack without its bottom)."""
    return tree.stk[1:]


def _own_call_names():
    return {call_name(__name__, Tracer.stop.__qualname__),
            call_name(__name__, Tracer.__exit__.__qualname__),
            call_name("sys", "setprofile")}


def _first_own_call(tree):
    """Index in the stack of the first open call that belongs to stopping the
    tracer, or None. Open calls below it are the program's own (for example
    when the program replaced the profile hook)."""
    own = _own_call_names()
    for index, node in enumerate(tree.stk):
        if index and node.name in own:
            return index
    return None


def _discard_open(tree, index):
    """Removes the open call at stack position `index` and everything above
    and below it in the tree (they are not complete intervals)."""
    if index is None:
        return
    stk = tree.stk
    parent, first = stk[index - 1], stk[index]
    kids = parent.nodes
    for i in range(len(kids) - 1, -1, -1):
        if kids[i] is first:
            del kids[i]
            break
    parent.nodes = kids
    tree.stk = stk[:index]
    removed = 0
    walk = [first]
    while walk:
        node = walk.pop()
        removed += 1
        walk.extend(node.nodes)
    tree.count = max(0, tree.count - removed)


def _close_open(tree, value):
    for node in reversed(_open_nodes(tree)):
        try:
            tree.finish(node.name, value, {"unfinished": True})
        except RuntimeError:  # the thread changed its tree meanwhile
            break
