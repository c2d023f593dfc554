"""Which functions are a test runner's or an event loop's plumbing: the
frames between the start of a run and the program's own code (pytest's
hooks, unittest's cases and suites, asyncio's loop and selectors). The
flame graph page folds each run of them into one bar named after the
runner, so that a test suite or a server opens on its own work."""

from __future__ import annotations

__all__ = ["PLUMBING_MODULES", "plumbing_of"]

#: Module (or package, for every module below it) -> the runner it belongs to.
PLUMBING_MODULES = {
    "pytest": "pytest",
    "_pytest": "pytest",
    "pluggy": "pytest",
    "unittest": "unittest",
    "asyncio.base_events": "asyncio",
    "asyncio.events": "asyncio",
    "asyncio.runners": "asyncio",
    "selectors": "asyncio",
}
#: Modules below a plumbing package that hold what a program calls itself.
_OWN_USE = frozenset({"unittest.mock"})


def plumbing_of(name: str) -> str:
    """The runner whose plumbing `name` ("module:qualified_name") is, else ""."""
    module = name.partition(":")[0]
    if module in _OWN_USE or module.startswith("unittest.mock."):
        return ""
    while module:
        runner = PLUMBING_MODULES.get(module)
        if runner is not None:
            return runner
        module = module.rpartition(".")[0]
    return ""
