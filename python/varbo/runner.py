"""Runs a target program in this process as the interpreter would run it as
``__main__``, under a tracer, and reports its outcome as the program's own."""
import io
import os
import runpy
import signal
import sys
import threading
import types

__all__ = ["Target", "TargetError", "load_script", "load_module", "Outcome", "run", "report",
           "end_like"]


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
    """How the target ended: ``exit_status`` as the interpreter would report
    it, and the exception (None after a normal end)."""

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
    # The display reads the exception's own traceback: trim that.
    exc.__traceback__ = _trim(exc.__traceback__)
    sys.excepthook(type(exc), exc, exc.__traceback__)


def _join_threads():
    # The interpreter waits for non-daemon threads before it exits; so does
    # the traced run, and their work is recorded.
    main = threading.main_thread()
    while True:
        pending = [t for t in threading.enumerate()
                   if t is not main and t is not threading.current_thread()
                   and not t.daemon and t.is_alive()]
        if not pending:
            return
        for t in pending:
            t.join()


def run(target, tracer):
    """Runs the target under the tracer with ``sys.argv``, ``sys.path[0]``
    and ``sys.modules['__main__']`` set as for a real run, and restores them
    afterwards. Returns an `Outcome`; an exception of the target has already
    been reported through ``sys.excepthook`` with the tracer's own frames
    left out. The tracer is stopped on return."""
    main = types.ModuleType("__main__")
    main.__dict__.update(target.attrs)
    main.__dict__["__builtins__"] = __builtins__
    saved_main = sys.modules.get("__main__")
    saved_argv = sys.argv
    saved_path0 = sys.path[0] if sys.path else None
    sys.modules["__main__"] = main
    sys.argv = list(target.argv)
    if sys.path:
        sys.path[0] = target.path0
    else:
        sys.path.append(target.path0)
    # Module code called as a function runs in its globals exactly as exec()
    # would run it, without an exec() call of the tracer's above it.
    body = types.FunctionType(target.code, main.__dict__)
    outcome = Outcome()
    try:
        tracer.start()
        try:
            body()
        except BaseException as exc:
            sys.setprofile(None)  # the report below is not the target's work
            outcome.exc = exc
        else:
            sys.setprofile(None)
        report(outcome.exc)
        try:
            _join_threads()
        except KeyboardInterrupt as exc:
            outcome.exc = outcome.exc or exc
        tracer.stop()
    finally:
        sys.modules["__main__"] = saved_main
        sys.argv = saved_argv
        if saved_path0 is not None:
            sys.path[0] = saved_path0
    return outcome


def end_like(outcome):
    """Ends the process the way the target would have ended it."""
    if outcome.interrupted:
        # The interpreter ends an interrupted program by SIGINT itself.
        sys.stdout.flush()
        sys.stderr.flush()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    raise SystemExit(outcome.exit_code())
