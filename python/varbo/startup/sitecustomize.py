"""Put first on PYTHONPATH by ``python -m varbo trace`` for the Python
processes a traced program starts: records this interpreter as one of them,
then runs the sitecustomize module it would have run anyway.

It imports nothing beyond what the interpreter has loaded at this point."""

import sys


def _chain() -> None:
    # The interpreter's own sitecustomize, found past this folder.
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != here]
    own = sys.modules.pop(__name__)
    try:
        import sitecustomize  # type: ignore[import-not-found]  # noqa: F401
    except ModuleNotFoundError as e:
        if e.name != __name__:
            raise
        sys.modules[__name__] = own


def _record() -> None:
    import _imp
    import os

    # The folder varbo is imported from: this file is varbo/startup/.
    home = os.path.abspath(__file__)
    for _ in range(3):
        home = os.path.dirname(home)
    native = os.path.join(home, "varbo", "_recorder")
    if not any(os.path.exists(native + suffix) for suffix in _imp.extension_suffixes()):
        return  # another interpreter: varbo's recorder is not built for it
    saved = sys.path[:]
    sys.path.insert(0, home)
    try:
        from varbo.running.launch import start_child

        if "VARBO_ARMED" in os.environ:  # a program armed for windows
            from varbo.attach.armed import arm_from_environment

            arm_from_environment()
    except ImportError as e:
        print(f"varbo: this process is not recorded: {e}", file=sys.stderr)
        return
    finally:
        sys.path[:] = saved
    start_child()


try:
    _chain()
finally:
    _record()
