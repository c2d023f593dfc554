"""Environment for programs the tests start (mypy, traced scripts)."""
import os


def child_environ(**extra):
    """A copy of this process's environment for a child program. Under the
    sanitizer run the children inherit the preloaded runtime; their leak check
    is turned off, since what they leak at exit is the interpreter's or a
    third-party package's (mypy's compiled modules, orjson), and the test
    process itself keeps checking the extension's. Run under pytest-xdist,
    the worker's own variables are left out."""
    # A pytest the child starts must not take itself for an xdist worker of
    # this run's.
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTEST_XDIST")}
    env.update(extra)
    if env.get("VARBO_SANITIZED") == "1":
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def tool_environ():
    """The environment for a program that is not Python (Chromium, go): under
    the sanitizer run it must not get the preloaded runtime, which is there
    for the extension, not for it."""
    drop = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
    return {k: v for k, v in os.environ.items() if k not in drop}
