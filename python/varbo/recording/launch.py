"""Runs a program under the recorder, as the interpreter itself would run
it as ``__main__``.

``python -m varbo trace`` parses its options and then replaces itself with a
fresh interpreter running `main` here, so that the program starts in an
interpreter that has loaded nothing of the tracer's but this module, the
`varbo.recording` package and the native recorder. Reporting happens after
the program has ended.

Like `varbo.recording`, this module imports nothing that a bare interpreter
has not already loaded (others only when they are needed)."""
import io
import os
import sys

from . import new_recorder, own_calls, trace_new_threads

__all__ = ["command", "main", "TargetError", "load_script", "load_module", "Outcome"]

# What the fresh interpreter runs: `python -c CODE OPTIONS KIND TARGET ARGS...`.
CODE = "from varbo.recording.launch import main; main()"
# Separates the options in their one argument (no path or name holds it).
_SEPARATOR = "\x1f"


def command(options, kind, target, args):
    """The argument vector that runs `target` ("script" or "module" `kind`)
    with `args` under the recorder, in an interpreter with this one's flags.
    `options` maps option names to strings."""
    import subprocess
    packed = _SEPARATOR.join(f"{key}={value}" for key, value in options.items())
    return [sys.executable, *subprocess._args_from_interpreter_flags(), "-c", CODE, packed, kind,
            target, *args]


# Separates the patterns of one filter option in its value.
PATTERN_SEPARATOR = "\x1e"


def filters(options):
    """The recorder's filter arguments from the packed options."""
    return {"include": [p for p in options.get("include", "").split(PATTERN_SEPARATOR) if p],
            "exclude": [p for p in options.get("exclude", "").split(PATTERN_SEPARATOR) if p],
            "max_depth": int(options.get("max_depth") or 0) or None,
            "skip_imports": options.get("skip_imports") == "1"}


def _unpack(packed):
    return dict(item.partition("=")[::2] for item in packed.split(_SEPARATOR) if item)


class TargetError(Exception):
    """The target cannot be started; ``status`` is the exit status the
    interpreter itself would give for the same fault."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


class Target:
    """What to run: a code object, how to name it, and the argv it sees."""

    def __init__(self, code, argv, path0, attrs, label):
        self.code = code
        self.argv = argv
        self.path0 = path0
        self.attrs = attrs
        self.label = label


def load_script(path, args):
    """A script file, run as ``python path args...`` would run it."""
    try:
        with io.open_code(path) as f:
            source = f.read()
    except OSError as e:
        raise TargetError(f"can't open file {os.path.abspath(path)!r}: "
                          f"[Errno {e.errno}] {e.strerror}", 2) from None
    # The interpreter names a script by its absolute path (argv[0] stays as given).
    full = os.path.abspath(path)
    code = compile(source, full, "exec", dont_inherit=True)  # SyntaxError is the target's
    attrs = {"__file__": full, "__cached__": None, "__package__": None,
             "__spec__": None, "__loader__": None}
    return Target(code, [path, *args], os.path.dirname(full), attrs, path)


class _NotFound(Exception):
    pass


def load_module(name, args):
    """A module found on sys.path, run as ``python -m name args...`` would
    run it (a package runs its ``__main__`` submodule)."""
    import runpy  # `python -m` loads it too
    try:
        # The same look-up the interpreter's -m option makes (imports parent
        # packages, finds a package's __main__).
        mod_name, module_spec, code = runpy._get_module_details(name, _NotFound)
    except _NotFound as e:
        raise TargetError(str(e), 1) from None
    attrs = {"__file__": module_spec.origin, "__cached__": module_spec.cached,
             "__package__": module_spec.parent, "__spec__": module_spec,
             "__loader__": module_spec.loader}
    argv0 = module_spec.origin if module_spec.has_location else name
    return Target(code, [argv0, *args], os.getcwd(), attrs, mod_name)


class Outcome:
    """How the target ended: the exception (None after a normal end)."""

    def __init__(self, exc=None):
        self.exc = exc

    @property
    def interrupted(self):
        return isinstance(self.exc, KeyboardInterrupt)

    def exit_code(self):
        """The value to pass to SystemExit to end as the target would."""
        exc = self.exc
        if exc is None:
            return 0
        if isinstance(exc, SystemExit):
            code = exc.code
            return code if code is None or isinstance(code, int) else 1
        return 1


def _trim(tb):
    # Drop this module's frames from the front of the target's traceback.
    while tb is not None and tb.tb_frame.f_globals.get("__name__") == __name__:
        tb = tb.tb_next
    return tb


def report(exc):
    """Reports how the program ended, as the interpreter would at its end:
    the traceback of an exception (without the tracer's frames) through
    sys.excepthook, or the message of a SystemExit whose code is not an
    integer."""
    if exc is None:
        return
    if isinstance(exc, SystemExit):
        code = exc.code
        if code is not None and not isinstance(code, int):
            print(code, file=sys.stderr)
        return
    exc.__traceback__ = _trim(exc.__traceback__)
    sys.excepthook(type(exc), exc, exc.__traceback__)


def _join_threads():
    # The interpreter waits for non-daemon threads before it exits; so does
    # the traced run, and their work is recorded.
    threading = sys.modules.get("threading")
    if threading is None:
        return
    main = threading.main_thread()
    while True:
        pending = [t for t in threading.enumerate()
                   if t is not main and t is not threading.current_thread()
                   and not t.daemon and t.is_alive()]
        if not pending:
            return
        for t in pending:
            t.join()


def run(target, recorder):
    """Runs the target as ``__main__`` (``sys.argv``, ``sys.path[0]`` and
    ``sys.modules['__main__']`` set as for a real run) under the recorder;
    returns an `Outcome` once its non-daemon threads have ended too, the
    recorder stopped. An exception of the target has been reported through
    ``sys.excepthook`` by then, the tracer's own frames left out."""
    main_module = type(sys)("__main__")
    main_module.__dict__.update(target.attrs)
    main_module.__dict__["__builtins__"] = __builtins__
    sys.modules["__main__"] = main_module
    sys.argv = list(target.argv)
    if sys.path:
        sys.path[0] = target.path0
    else:
        sys.path.append(target.path0)
    # Module code called as a function runs in its globals exactly as exec()
    # would run it, without an exec() call of the tracer's above it.
    body = type(run)(target.code, main_module.__dict__)
    outcome = Outcome()
    untrace = trace_new_threads(recorder)
    recorder.start()
    try:
        body()
    except BaseException as exc:
        recorder.pause_this_thread()
        outcome.exc = exc
    else:
        recorder.pause_this_thread()
    report(outcome.exc)
    try:
        _join_threads()
    except KeyboardInterrupt as exc:
        outcome.exc = outcome.exc or exc
    recorder.stop(own_calls(recorder))
    untrace()
    return outcome


def end_like(outcome):
    """Ends the process the way the target would have ended it."""
    if outcome.interrupted:
        # The interpreter ends an interrupted program by SIGINT itself.
        import signal
        sys.stdout.flush()
        sys.stderr.flush()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    raise SystemExit(outcome.exit_code())


def main():
    """The fresh interpreter's entry: ``-c CODE OPTIONS KIND TARGET ARGS...``."""
    options = _unpack(sys.argv[1])
    kind, name, args = sys.argv[2], sys.argv[3], sys.argv[4:]
    try:
        target = load_script(name, args) if kind == "script" else load_module(name, args)
    except TargetError as e:
        print(f"varbo trace: {e}", file=sys.stderr)
        raise SystemExit(e.status) from None
    except SyntaxError as e:  # the program's own error, reported as Python would
        e.__traceback__ = None
        sys.excepthook(type(e), e, None)
        raise SystemExit(1) from None
    zin = options.get("zin_threshold")
    recorder = new_recorder(options["unit"], int(options["mode"]), float(zin) if zin else None,
                            options.get("builtins") == "1", int(options["max_memory"]),
                            options["output_dir"], **filters(options))
    outcome = run(target, recorder)
    from ..cli.trace_results import write_results
    status = write_results(recorder, options, target.label)
    if status:
        code = outcome.exit_code()
        raise SystemExit(code if code not in (0, None) else status)
    end_like(outcome)
