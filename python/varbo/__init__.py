"""varbo: record what a Python program calls as interval trees.

The engine is the native module `_varbo` (trees of intervals built from
``discover``/``finish`` events); this package is a collector built on it:

- `Tracer` records every Python call of a running program, one tree per
  thread;
- `save_tree` / `load_tree` store trees as ``.vtree`` text files;
- `write_chrome_trace` and `write_folded` export trees for trace viewers and
  flame graph tools;
- ``python -m varbo trace`` and ``python -m varbo show`` do all of this from
  the command line.
"""
from .exporters import unit_of, write_chrome_trace, write_folded
from .files import load_tree, save_tree
from .report import format_report, longest_intervals
from .tracer import Tracer, call_name
from .walk import iter_nodes, top_level, total_span

__version__ = "0.0.4"

__all__ = [
    "Tracer", "call_name", "save_tree", "load_tree", "write_chrome_trace", "write_folded",
    "unit_of", "longest_intervals", "format_report", "iter_nodes", "top_level", "total_span",
]
