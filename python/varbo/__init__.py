"""varbo: record what a Python program calls as interval trees.

The engine is the native module `_varbo` (trees of intervals built from
``discover``/``finish`` events); this package is a collector built on it:

- `Tracer` records every Python call of a running program, one tree per
  thread, into a compact native log;
- `save_tree` / `load_tree` store trees as ``.vtree`` text files
  (`load_tree` reads the ``.vrec`` record files that ``trace`` writes too);
- `write_chrome_trace` and `write_folded` export trees for trace viewers and
  flame graph tools;
- ``python -m varbo trace`` and ``python -m varbo show`` do all of this from
  the command line.

Nothing is imported until it is used: a traced program starts with this
package loaded, and it should see as few modules as possible.

PYTEST_DONT_REWRITE: the package carries pytest's plugin, so pytest would
rewrite its asserts, and warns (an error under ``-W error``) when it finds
it already imported, as it is in a program that ``varbo trace`` runs.
"""

# Not `typing.TYPE_CHECKING`: a traced program must not be made to load typing.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

# Public name -> the module that defines it.
_EXPORTS = {
    "Tracer": "running.tracer",
    "call_name": "recording",
    "save_tree": "files",
    "load_tree": "files",
    "write_chrome_trace": "views.tree_exports",
    "write_folded": "views.tree_exports",
    "unit_of": "reports.tree_report",
    "longest_intervals": "reports.tree_report",
    "format_report": "reports.tree_report",
    "iter_nodes": "walk",
    "top_level": "walk",
    "total_span": "walk",
}

__all__ = list(_EXPORTS)


def __getattr__(name: str) -> "Any":
    if name == "__version__":
        from ._version import version

        return version
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'varbo' has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value


def load_ipython_extension(ipython: "Any") -> None:
    """``%load_ext varbo`` in IPython or Jupyter: adds the ``%%varbo`` cell
    magic (records the cell and shows its flame graph) and ``%varbo_show
    DIR``. IPython is imported only here."""
    from .integrations.notebook import register

    register(ipython)


def __dir__() -> list[str]:
    return sorted([*globals(), *_EXPORTS, "__version__"])
