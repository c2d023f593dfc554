"""Runs a program under the recorder, as the interpreter itself would run
it as ``__main__``.

``python -m varbo trace`` parses its options and then replaces itself with a
fresh interpreter running `main` here, so that the program starts in an
interpreter that has loaded nothing of the tracer's but this module (and
its package), the `varbo.recording` package, the units and the native
recorder. Reporting happens after the program has ended.

Like `varbo.recording`, this module imports nothing that a bare interpreter
has not already loaded (others only when they are needed)."""

import _io  # `io` itself is not loaded at start-up from 3.14 on
import os
import sys

from ..recording import own_calls, recorder_for, trace_new_threads, unpack
from ..recording.outputs import hold_lock, release

# Types for checkers only: this module is loaded into the traced program,
# which must not be made to import typing.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Sequence
    from types import CodeType, FrameType, TracebackType
    from typing import Any

    from .._recorder import FolderRemoval, Recorder
    from ..recording import RecorderOptions, _Namer

__all__ = [
    "command",
    "main",
    "start_child",
    "Session",
    "TargetError",
    "load_script",
    "load_module",
    "Outcome",
]

# What the fresh interpreter runs: `python START OPTIONS KIND TARGET ARGS...`,
# OPTIONS the packed `RecorderOptions`.
START = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "_start.py")


def _interpreter_flags() -> "list[str]":
    """This interpreter's own options (-X, -W, -O, ...), as it was started."""
    argv = getattr(sys, "orig_argv", [])
    for i in range(1, len(argv) - 1):
        if argv[i] == "-m" and argv[i + 1] == "varbo":  # python [flags] -m varbo ...
            return argv[1:i]
    import subprocess

    flags: list[str] = subprocess._args_from_interpreter_flags()  # type: ignore[attr-defined]
    return flags


def command(
    options: "RecorderOptions", kind: "str", target: "str", args: "Sequence[str]"
) -> "list[str]":
    """The argument vector that runs `target` ("script" or "module" `kind`)
    with `args` under the recorder, in an interpreter with this one's flags."""
    return [sys.executable, *_interpreter_flags(), START, options.pack(), kind, target, *args]


class TargetError(Exception):
    """The target cannot be started; ``status`` is the exit status the
    interpreter itself would give for the same fault."""

    def __init__(self, message: "str", status: "int") -> None:
        super().__init__(message)
        self.status = status


class Target:
    """What to run: a code object, how to name it, and the argv it sees."""

    def __init__(
        self,
        code: "CodeType",
        argv: "list[str]",
        path0: "str",
        attrs: "dict[str, Any]",
        label: "str",
    ) -> None:
        self.code = code
        self.argv = argv
        self.path0 = path0
        self.attrs = attrs
        self.label = label


def load_script(path: "str", args: "Sequence[str]") -> "Target":
    """A script file, run as ``python path args...`` would run it; a folder
    or zip file holding ``__main__.py`` too."""
    if _path_entry(path):
        return _load_main_of(path, args)
    try:
        with _io.open_code(path) as f:
            source = f.read()
    except OSError as e:
        raise TargetError(
            f"can't open file {os.path.abspath(path)!r}: [Errno {e.errno}] {e.strerror}", 2
        ) from None
    # The interpreter names a script by its absolute path (argv[0] stays as given).
    full = os.path.abspath(path)
    code = compile(source, full, "exec", dont_inherit=True)  # SyntaxError is the target's
    attrs = {
        "__file__": full,
        "__cached__": None,
        "__package__": None,
        "__spec__": None,
        "__loader__": None,
    }
    return Target(code, [path, *args], os.path.dirname(full), attrs, path)


class _NotFound(Exception):
    pass


def _program_label(kind: "str", name: "str") -> "str":
    """What the report calls a script, folder or module run as `kind`
    ("script" or "module"), known before it is loaded."""
    if kind == "script" and _path_entry(name):
        return os.path.basename(os.path.normpath(name))
    return name


def _path_entry(path: "str") -> "bool":
    """Whether the interpreter would run `path` from its ``__main__``
    module: whether an import hook takes it as a sys.path entry (a
    folder, a zip file)."""
    if path in sys.path_importer_cache:
        return sys.path_importer_cache[path] is not None
    for hook in sys.path_hooks:
        try:
            sys.path_importer_cache[path] = hook(path)
            return True
        except ImportError:
            continue
    return False


def _load_main_of(path: "str", args: "Sequence[str]") -> "Target":
    # As the interpreter does: `path` (made absolute, not normalised) first
    # on sys.path, and its __main__ module found there.
    import runpy

    entry = path if os.path.isabs(path) else os.path.join(os.getcwd(), path)
    saved = sys.path[:]
    sys.path[:1] = [entry]
    try:
        _, module_spec, code = runpy._get_main_module_details(_NotFound)  # type: ignore[attr-defined]
    except _NotFound as e:
        raise TargetError(str(e), 1) from None
    finally:
        sys.path[:] = saved
    attrs = _spec_attrs(module_spec)
    return Target(code, [path, *args], entry, attrs, _program_label("script", path))


def _spec_attrs(module_spec: "Any") -> "dict[str, Any]":
    """The ``__main__`` attributes of a module, from what importlib found of it
    (its file, cached bytecode, package and loader)."""
    return {
        "__file__": module_spec.origin,
        "__cached__": module_spec.cached,
        "__package__": module_spec.parent,
        "__spec__": module_spec,
        "__loader__": module_spec.loader,
    }


def load_module(
    name: "str", args: "Sequence[str]", lookup: "Callable[..., Any] | None" = None
) -> "Target":
    """A module found on sys.path, run as ``python -m name args...`` would
    run it (a package runs its ``__main__`` submodule). `lookup` finds it
    (by default the same look-up the interpreter's -m option makes, which
    imports the parent packages)."""
    import runpy  # `python -m` loads it too

    lookup = lookup or runpy._get_module_details  # type: ignore[attr-defined]
    try:
        mod_name, module_spec, code = lookup(name, _NotFound)
    except _NotFound as e:
        raise TargetError(str(e), 1) from None
    attrs = _spec_attrs(module_spec)
    argv0 = module_spec.origin if module_spec.has_location else name
    # A package is named as it was asked for, not by its __main__ submodule.
    label = mod_name[: -len(".__main__")] if mod_name.endswith(".__main__") else mod_name
    return Target(code, [argv0, *args], os.getcwd(), attrs, label)


class Outcome:
    """How the target ended: the exception (None after a normal end)."""

    def __init__(self, exc: "BaseException | None" = None) -> None:
        self.exc = exc

    @property
    def interrupted(self) -> "bool":
        return isinstance(self.exc, KeyboardInterrupt)

    def exit_code(self) -> "int | None":
        """The value to pass to SystemExit to end as the target would."""
        exc = self.exc
        if exc is None:
            return 0
        if isinstance(exc, SystemExit):
            code = exc.code
            return code if code is None or isinstance(code, int) else 1
        return 1

    def ending(self) -> "str":
        """How the program ended, in words for the report."""
        exc = self.exc
        if exc is None:
            return "exited normally"
        if self.interrupted:
            return "interrupted (KeyboardInterrupt, ended by SIGINT)"
        if isinstance(exc, SystemExit):
            code = self.exit_code()
            return f"exited with status {code}" if code else "exited normally"
        return f"ended with {describe_exception(exc)} (status 1)"


def describe_exception(exc: "BaseException") -> "str":
    """``ZeroDivisionError: division by zero``, on one line and cut short."""
    name = type(exc).__qualname__
    module = type(exc).__module__
    if module not in ("builtins", "__main__"):
        name = f"{module}.{name}"
    try:
        message = str(exc)
    except Exception:  # a __str__ that fails is the program's own
        message = ""
    message = " ".join(message.split())
    if len(message) > _LONGEST_MESSAGE:
        message = message[: _LONGEST_MESSAGE - 3] + "..."
    return f"{name}: {message}" if message else name


_LONGEST_MESSAGE = 200


def _trim(tb: "TracebackType | None") -> "TracebackType | None":
    # Drop this module's frames from the front of the target's traceback.
    while tb is not None and tb.tb_frame.f_globals.get("__name__") == __name__:
        tb = tb.tb_next
    return tb


def report(exc: "BaseException | None") -> None:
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


def _join_threads() -> None:
    # The interpreter waits for non-daemon threads before it exits; so does
    # the traced run, and their work is recorded.
    threading = sys.modules.get("threading")
    if threading is None:
        return
    main = threading.main_thread()
    while True:
        pending = [
            t
            for t in threading.enumerate()
            if t is not main
            and t is not threading.current_thread()
            and not t.daemon
            and t.is_alive()
        ]
        if not pending:
            return
        for t in pending:
            t.join()


def run(
    target: "Target",
    recorder: "Recorder",
    namer: "_Namer",
    untrace: "Callable[[], None] | None" = None,
) -> "Outcome":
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
    function: Any = type(run)  # types.FunctionType, without importing types
    body = function(target.code, main_module.__dict__)
    outcome = Outcome()
    if untrace is None:
        untrace = trace_new_threads(recorder, namer)
        recorder.start()
    else:
        recorder.resume_this_thread()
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


def end_like(outcome: "Outcome") -> None:
    """Ends the process the way the target would have ended it."""
    if outcome.interrupted:
        # The interpreter ends an interrupted program by SIGINT itself.
        import signal

        sys.stdout.flush()
        sys.stderr.flush()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    raise SystemExit(outcome.exit_code())


def _remove_earlier(folder: "str | None") -> "FolderRemoval | None":
    """Removes the earlier run's files, set aside by the command, while the
    program runs; a fork waits for it (the thread that removes them would
    not be in the child)."""
    if not folder:
        return None
    from .._recorder import FolderRemoval

    removal = FolderRemoval(folder)
    os.register_at_fork(before=removal.wait)
    return removal


def main() -> None:
    """The fresh interpreter's entry: ``_start.py OPTIONS KIND TARGET ARGS...``."""
    options = unpack(sys.argv[1])
    kind, name, args = sys.argv[2], sys.argv[3], sys.argv[4:]
    # The interpreter put this script's folder first on the path: a module
    # target is looked up from the working directory, as `python -m` does.
    if sys.path:
        sys.path[0] = os.getcwd()
    hold_lock(options)
    recorder, namer = recorder_for(options)
    if options.staging:  # records leave memory as they are made, into the run's folder
        from ..recording.outputs import child_record_prefix

        prefix = child_record_prefix(options.output_dir, options.run)
        recorder.record_into(options.staging, _program_label(kind, name), prefix)
    removal = _remove_earlier(options.earlier)
    untrace = None
    try:
        if kind == "script":
            target = load_script(name, args)
        else:
            # Importing a module's packages is part of its run: recorded, the
            # look-up a top-level call of its own.
            import runpy

            own = own_calls(recorder)
            untrace = trace_new_threads(recorder, namer)
            recorder.start()
            try:
                found = runpy._get_module_details(name, _NotFound)  # type: ignore[attr-defined]
            except _NotFound as e:
                found = TargetError(str(e), 1)
            finally:
                recorder.pause_this_thread(own)
            if isinstance(found, TargetError):
                raise found
            target = load_module(name, args, lambda *_: found)
    except (TargetError, SyntaxError) as e:
        if untrace is not None:
            recorder.stop(own_calls(recorder))
            untrace()
        recorder.close_record_files(remove=True)
        release(options, keep_folder=not options.made_folder)
        if isinstance(e, TargetError):
            print(f"varbo trace: {e}", file=sys.stderr)
            raise SystemExit(e.status) from None
        e.__traceback__ = None  # the program's own error, reported as Python would
        sys.excepthook(type(e), e, None)
        raise SystemExit(1) from None
    session = Session(recorder, options, target.label, own_process=True)
    session.removal = removal
    session.install()
    outcome = run(target, recorder, namer, untrace)
    session.ending = outcome.ending()
    # A forked child that did not leave through os._exit comes here too.
    status = session.save()
    if status:
        code = outcome.exit_code()
        raise SystemExit(code if code not in (0, None) else status)
    end_like(outcome)


# Carries the options to the Python processes the traced program starts,
# whose startup module (see `varbo.recording.children`) calls `start_child`.
CHILD_ENV = "VARBO_TRACE_CHILD"
# Signals that end a process after its files are written (SIGINT ends it
# through KeyboardInterrupt).
_SAVING_SIGNALS = ("SIGTERM", "SIGHUP")
_DEFAULT = "default"


class Session:
    """The recording of one process, saved once whichever way the process
    ends: at the end of the program, through ``os._exit``, or by SIGTERM or
    SIGHUP. The traced program's own process writes into the output
    directory; any other (forked, or started with the startup module) into
    a folder of its own under it."""

    def __init__(
        self,
        recorder: "Recorder",
        options: "RecorderOptions",
        label: "str | None",
        own_process: "bool",
    ) -> None:
        self.recorder = recorder
        self.options = options
        self.label = label  # None: named at the end, after what it ran
        self.own_pid = os.getpid() if own_process else None
        self.children = options.children
        self.saved_by: int | None = None
        self.pending_signal = 0
        self.removal: FolderRemoval | None = None  # of the earlier run's files
        self.ending = ""  # how the program ended, for the report

    def install(self) -> None:
        """Follows forks, saves before ``os._exit``, and before SIGTERM and
        SIGHUP end the process (unless the program handles them itself);
        with children traced, tells new interpreters to record."""
        import _signal  # type: ignore[import-not-found]

        recorder = self.recorder
        os.register_at_fork(after_in_child=recorder.after_fork if self.children else recorder.stop)
        real_exit = os._exit
        save = self.save

        def _exit(status: "int") -> None:
            if not self.ending:
                self.ending = f"exited with status {status} through os._exit"
            save(_exit)
            real_exit(status)

        _exit.__doc__ = real_exit.__doc__
        os._exit = _exit  # type: ignore[assignment]
        from .. import _recorder

        for name in _SAVING_SIGNALS:
            signum = getattr(_signal, name)
            if _signal.getsignal(signum) == _signal.SIG_DFL:
                _signal.signal(signum, self.on_signal)
                # A main thread blocked when the signal comes is woken up for it.
                _recorder.kick_main_thread_on(signum)
        os.register_at_fork(after_in_child=_recorder.kick_this_process)
        startup = self.options.startup
        if self.children and self.own_pid is not None and startup:
            os.environ[CHILD_ENV] = self.options.pack()
            path = os.environ.get("PYTHONPATH")
            os.environ["PYTHONPATH"] = os.pathsep.join([startup, path] if path else [startup])

    def on_signal(self, signum: "int", frame: "FrameType | None") -> None:
        from .. import _recorder

        _recorder.stop_kicking()
        self._set_signals(self.on_signal, _DEFAULT)  # a second one ends the process at once
        self.ending = f"ended by signal {_signal_name(signum)}"
        try:
            self.save(Session.on_signal)
        finally:
            _end_by(signum)

    def _signal_while_saving(self, signum: "int", frame: "FrameType | None") -> None:
        # The files are nearly written: the process ends by the signal right
        # after (a second one ends it at once).
        self._set_signals(self._signal_while_saving, _DEFAULT)
        self.pending_signal = signum

    def _set_signals(self, current: "object", new: "object") -> None:
        # Changes the handler of each saving signal that is still `current`.
        import _signal

        for name in _SAVING_SIGNALS:
            signum = getattr(_signal, name)
            try:
                if _signal.getsignal(signum) == current:
                    _signal.signal(signum, _signal.SIG_DFL if new is _DEFAULT else new)
            except ValueError:  # not the main thread: they stay
                pass

    def at_exit(self) -> None:
        self.save(Session.at_exit)

    def save(self, *own: "Callable[..., object]") -> "int":
        """Stops recording (`own` are the functions of the tracer's on the
        stack, left out of the trees) and writes this process's files, once
        per process; returns 0, or 1 when something could not be written."""
        pid = os.getpid()
        if self.saved_by == pid:
            return 0
        # The signals wait before this save counts as begun: a SIGTERM in
        # between saves in full itself, and one after waits for this save.
        self._set_signals(self.on_signal, self._signal_while_saving)
        self.saved_by = pid
        self.recorder.stop(own_calls(self.recorder, *own))
        status = 0
        # The files take many objects and make no cycles: the collector would
        # walk them over and over (a tenth of the end of a 10,000-task run).
        import gc

        collecting = gc.isenabled()
        gc.disable()
        try:
            status = self._write(pid)
        finally:
            if collecting:
                gc.enable()
        self._set_signals(self._signal_while_saving, _DEFAULT)
        if self.pending_signal:
            _end_by(self.pending_signal)
        return status

    def _write(self, pid: "int") -> "int":
        """Writes this process's files: the traced program's own, or another
        process's quietly; returns the exit status they call for."""
        if pid == self.own_pid:
            from .results import write_results

            status = write_results(
                self.recorder, self.options, self.label or program_label(), self.ending
            )
            if self.removal is not None:
                self.removal.wait()  # what is left of it is the file system's own work
            release(self.options)  # the folder is the next run's now
            return status
        if self.children:
            try:
                from .results import write_process_results

                write_process_results(self.recorder, self.options, self.label or program_label())
            except Exception as e:  # the program's exit must not change
                print(f"varbo: could not write the files of process {pid}: {e}", file=sys.stderr)
        return 0


def _signal_name(signum: "int") -> "str":
    import _signal

    for name in _SAVING_SIGNALS:
        if getattr(_signal, name) == signum:
            return name
    return str(signum)


def _end_by(signum: "int") -> None:
    """Ends this process by `signum` as its default action would."""
    import _signal

    _signal.signal(signum, _signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _record_child(recorder: "Recorder", options: "RecorderOptions") -> None:
    """Appends this process's records, as they are made, to record files in
    a folder of its own under the output directory."""
    from ..file_names_and_units import RECORD_SUFFIX
    from ..recording.outputs import child_record_prefix

    prefix = child_record_prefix(options.output_dir, options.run)
    folder = f"{prefix}{os.getpid()}"
    try:
        os.makedirs(folder, exist_ok=True)
        # Left by this very process before it ran exec: calls never saved.
        for entry in os.scandir(folder):
            if entry.name.endswith(RECORD_SUFFIX):
                os.remove(entry.path)
    except OSError:
        return  # recorded in memory only, as the process will save its files
    recorder.record_into(folder, program_label(), prefix)


def program_label() -> "str":
    """What a process that the traced program started runs: its module (-m),
    its script, or "python-c"."""
    found = getattr(sys.modules.get("__main__"), "__spec__", None)
    if found is not None and found.name:
        name = str(found.name)
        return name[: -len(".__main__")] if name.endswith(".__main__") else name
    first = sys.argv[0] if sys.argv else ""
    if first in ("", "-", "-c"):
        return "python-c" if first == "-c" else "python"
    return os.path.basename(first)


def start_child() -> None:
    """Records this interpreter, started by a traced program, from now on
    (its startup module calls this before its main code runs)."""
    options = unpack(os.environ.get(CHILD_ENV, ""))
    if not options.output_dir:
        return
    recorder, namer = recorder_for(options)
    _record_child(recorder, options)
    session = Session(recorder, options, None, own_process=False)
    session.install()
    import atexit

    atexit.register(session.at_exit)
    trace_new_threads(recorder, namer)

    def _at_main(frame: "FrameType", event: "str", arg: "object") -> object:
        # Recording starts with the main code, not with the rest of startup.
        if (
            event == "call"
            and frame.f_code.co_name == "<module>"
            and frame.f_globals.get("__name__") == "__main__"
        ):
            recorder.start(frame)
        return None

    sys.setprofile(_at_main)
