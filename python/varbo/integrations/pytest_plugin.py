"""The pytest plugin, registered as the ``varbo`` entry point of ``pytest11``.

``pytest --varbo=DIR`` records the whole session with one Tracer into
record files, as ``varbo trace`` does (the log leaves memory as it goes),
and writes DIR/trees/THREAD.vrec, DIR/summary.vpaths and the flame graph
page DIR/index.html at its end.
Each test's call phase (the test function, not its fixtures' setup and
teardown) is a span of its own, named by the test's node id.

``@pytest.mark.varbo_calls(func="pkg.mod:name", max=N)`` (or ``exact=N``)
fails a test whose call phase called `func` more (or other) than N times on
the test's own thread, counting the calls too short for the trees. It works
without ``--varbo`` too: then only that test is recorded.

Under pytest-xdist the tests run in worker processes, which this plugin
leaves alone: nothing is recorded there and the limits are not checked.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Generator

import pytest

TYPE_CHECKING = False
if TYPE_CHECKING:
    from ..running.tracer import Tracer

__all__ = ["MARKER", "SessionRecorder"]

MARKER = "varbo_calls"
MARKER_HELP = (
    f'{MARKER}(func="pkg.mod:name", max=N, exact=N): fail the test when its call phase'
    " calls func more than max times (or other than exact times); varbo counts the calls"
)
XDIST_NOTE = (
    "varbo: the tests ran in pytest-xdist workers, which varbo does not record: nothing was"
    f" recorded and {MARKER} limits were not checked (run without -n to record)"
)


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("varbo", "recording with varbo")
    group.addoption(
        "--varbo",
        metavar="DIR",
        dest="varbo_dir",
        default=None,
        help="record the whole session with varbo; write the tree files and the flame graph"
        " page (index.html) into DIR, each test a subtree named by its node id",
    )


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", MARKER_HELP)
    config.pluginmanager.register(SessionRecorder(config), "varbo-session")


def _in_xdist_worker(config: pytest.Config) -> bool:
    return hasattr(config, "workerinput") or "PYTEST_XDIST_WORKER" in os.environ


def _runs_xdist_workers(config: pytest.Config) -> bool:
    return bool(getattr(config.option, "numprocesses", None)) or (
        getattr(config.option, "dist", "no") != "no"
    )


class Limit:
    """One ``varbo_calls`` mark: the function's call name and the bounds."""

    def __init__(self, mark: pytest.Mark) -> None:
        func = mark.kwargs.get("func", mark.args[0] if mark.args else None)
        if callable(func):
            from ..recording import function_name

            func = function_name(func)
        if not isinstance(func, str) or ":" not in func:
            pytest.fail(
                f'{MARKER} needs func="module:qualified_name" (or the function), not {func!r}',
                pytrace=False,
            )
        self.func = func
        self.max: int | None = mark.kwargs.get("max")
        self.exact: int | None = mark.kwargs.get("exact")
        if self.max is None and self.exact is None:
            pytest.fail(f"{MARKER}(func={func!r}) needs max=N or exact=N", pytrace=False)

    def broken_by(self, calls: int) -> str:
        """Why `calls` calls break this limit, or ""."""
        times = "once" if calls == 1 else f"{calls} times"
        said = f"{self.func} was called {times} in this test"
        if self.exact is not None and calls != self.exact:
            return f"{said}; exactly {self.exact} expected"
        if self.max is not None and calls > self.max:
            return f"{said}; at most {self.max} allowed"
        return ""


class SessionRecorder:
    """The plugin's state for one pytest run: the session's Tracer (with
    ``--varbo``) and the summary paragraph for the terminal."""

    def __init__(self, config: pytest.Config) -> None:
        self.config = config
        self.folder: str | None = config.getoption("varbo_dir")
        self.worker = _in_xdist_worker(config)
        self.tracer: Tracer | None = None
        self.summary = ""
        self.pid = os.getpid()
        self.staging = ""  # where the record files are written while it records
        if self.worker:
            return
        if _runs_xdist_workers(config):
            if self.folder is not None:
                self.summary = XDIST_NOTE
            return
        if self.folder is not None:
            from ..running.tracer import Tracer
            from .folder import record_folder

            self.folder = os.path.abspath(self.folder)
            tracer = Tracer()
            try:
                self.staging = record_folder(self.folder)
                tracer.record_into(self.staging, "pytest")
                tracer.start()
            except (OSError, RuntimeError) as e:
                self._drop_staging()
                raise pytest.UsageError(f"--varbo cannot record this session: {e}") from None
            self.tracer = tracer

    def _drop_staging(self) -> None:
        """Removes the record files of a session that is not saved."""
        if self.staging:
            import shutil

            shutil.rmtree(self.staging, ignore_errors=True)
            self.staging = ""

    @pytest.hookimpl(wrapper=True)
    def pytest_runtest_call(self, item: pytest.Item) -> Generator[None, object, object]:
        limits = [] if self.worker else [Limit(m) for m in item.iter_markers(MARKER)]
        if self.tracer is None and not limits:
            return (yield)
        # The test runs inside a function of ours that stays on the stack
        # while it runs, so that the span has a caller that outlives it.
        item.runtest = _in_span(item, item.runtest, self.tracer, limits)  # type: ignore[method-assign]
        try:
            return (yield)
        finally:
            del item.runtest

    @pytest.hookimpl(trylast=True)
    def pytest_sessionfinish(self, session: pytest.Session) -> None:
        tracer, self.tracer = self.tracer, None
        if tracer is None or self.folder is None:
            return
        tracer.stop()
        if os.getpid() != self.pid:  # a process a test forked: the session is not its own
            return
        from .folder import summary, write_record_folder

        trees, problems = write_record_folder(
            tracer,
            self.folder,
            title=f"varbo: pytest {session.name}",
            process=f"pytest (pid {self.pid})",
        )
        self.staging = ""
        self.summary = summary(trees, self.folder)
        if tracer.failure:
            self.summary += f" Recording stopped early: {tracer.failure}."
        for problem in problems:
            self.summary += f" {problem[:1].upper()}{problem[1:]}."

    def pytest_terminal_summary(self, terminalreporter: pytest.TerminalReporter) -> None:
        if self.summary:
            terminalreporter.write_sep("-", "varbo")
            terminalreporter.write_line(self.summary)

    def pytest_unconfigure(self) -> None:
        # A run that ended before its session finished (a usage error).
        if self.tracer is not None:
            self.tracer.stop()
            self.tracer = None
            if os.getpid() == self.pid:
                self._drop_staging()


def _in_span(
    item: pytest.Item, runtest: Callable[[], None], tracer: Tracer | None, limits: list[Limit]
) -> Callable[[], None]:
    """`runtest` run within a span named by the test's node id, its calls
    counted against `limits`; with no session `tracer`, a Tracer of its own
    records the test."""

    def run_in_span() -> None:
        own = None
        recording = tracer
        if recording is None:
            from ..running.tracer import Tracer

            own = recording = Tracer()
            try:
                own.start()
            except RuntimeError as e:
                pytest.fail(f"{MARKER} cannot count calls: {e}", pytrace=False)
        try:
            # Counted outside the span, so that it holds the test alone.
            before = [recording.calls_of(limit.func) for limit in limits]
            with recording.span(item.nodeid):
                runtest()
            after = [recording.calls_of(limit.func) for limit in limits]
        finally:
            if own is not None:
                own.stop()
        if min(before + after, default=0) < 0:  # the recording stopped early
            pytest.fail(f"{MARKER} cannot count calls: this thread is not recorded", pytrace=False)
        broken = [
            why for limit, n, m in zip(limits, before, after) if (why := limit.broken_by(m - n))
        ]
        if broken:
            pytest.fail("\n".join(broken), pytrace=False)

    return run_in_span
