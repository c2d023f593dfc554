"""The notebook magics, loaded with ``%load_ext varbo``.

``%%varbo [--unit U] [--mode M] [--include P] [--exclude P] [-o DIR]``
records the cell and shows its flame graph page inline; ``%varbo_show DIR``
shows the page of an earlier recording folder. The page is the
self-contained one ``varbo trace`` writes, shown in an iframe.
"""

from __future__ import annotations

import argparse
import html
import os
import shlex
import tempfile
from typing import Any, NoReturn

from IPython.core.error import UsageError
from IPython.core.magic import Magics, cell_magic, line_magic, magics_class

from ..recording.outputs import PAGE

__all__ = ["VarboMagics", "page_frame", "register"]

FRAME_HEIGHT = 560  # px: the page's toolbar, a dozen levels of bars and the details


def register(ipython: Any) -> None:
    """Adds the magics to `ipython` (an InteractiveShell)."""
    ipython.register_magics(VarboMagics)


def page_frame(page: str, height: int = FRAME_HEIGHT) -> str:
    """The HTML of an iframe showing `page` (a whole HTML document)."""
    return (
        f'<iframe srcdoc="{html.escape(page, quote=True)}" width="100%" height="{height}"'
        ' style="border: 1px solid #ccc"></iframe>'
    )


def _show_page(path: str) -> None:
    import IPython.display

    display: Any = IPython.display.display  # untyped
    with open(path, encoding="utf-8") as f:
        # The HTML itself, not an HTML object: IPython warns about a bare iframe
        # there, suggesting its IFrame, which shows a URL.
        display({"text/html": page_frame(f.read())}, raw=True)


class _Parser(argparse.ArgumentParser):
    """Says what is wrong as IPython says it, instead of exiting."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{self.prog}: {message}")


def _cell_options() -> argparse.ArgumentParser:
    parser = _Parser(prog="%%varbo", add_help=False)
    parser.add_argument("--unit", choices=("s", "ms", "us", "ns"), default="s")
    parser.add_argument("--mode", type=int, default=0)
    parser.add_argument("--include", action="append", default=[], metavar="PATTERN")
    parser.add_argument("--exclude", action="append", default=[], metavar="PATTERN")
    parser.add_argument("-o", dest="out", metavar="DIR")
    return parser


def _shell(magics: Magics) -> Any:
    if magics.shell is None:
        raise UsageError("varbo's magics run in an IPython shell")
    return magics.shell


@magics_class
class VarboMagics(Magics):
    @cell_magic
    def varbo(self, line: str, cell: str) -> None:
        """%%varbo [--unit {s,ms,us,ns}] [--mode M] [--include PATTERN]...
        [--exclude PATTERN]... [-o DIR]: records the cell with varbo (the
        options are those of ``varbo trace``) and shows its flame graph; with
        -o, the tree files and the page are also written into DIR."""
        from ..running.tracer import Tracer
        from .folder import write_folder

        shell = _shell(self)
        args = _cell_options().parse_args(shlex.split(line))
        tracer = Tracer(unit=args.unit, mode=args.mode, include=args.include, exclude=args.exclude)
        # Compiled before recording: only the cell's own run is recorded.
        code = compile(shell.transform_cell(cell), "<varbo cell>", "exec")
        try:
            tracer.start()
        except RuntimeError as e:
            raise UsageError(f"%%varbo cannot record this cell, which was not run: {e}") from None
        try:
            exec(code, shell.user_global_ns, shell.user_ns)
        finally:
            tracer.stop()
            if args.out:
                write_folder(tracer, args.out, title="varbo: notebook cell")
                _show_page(os.path.join(args.out, PAGE))
            else:
                with tempfile.TemporaryDirectory(prefix="varbo-cell-") as scratch:
                    write_folder(tracer, scratch, title="varbo: notebook cell")
                    _show_page(os.path.join(scratch, PAGE))

    @line_magic
    def varbo_show(self, line: str) -> None:
        """%varbo_show DIR: shows the flame graph of the tree files in DIR."""
        from ..reports.sources import read_tree_files, tree_files_in
        from ..reports.summaries import exact_calltrees
        from ..views.html import write_html

        folder = os.path.expanduser(line.strip())
        if not folder:
            raise UsageError("%varbo_show needs a folder of tree files")
        if not os.path.exists(folder):
            raise UsageError(f"%varbo_show: no such folder: {folder}")
        problems: list[str] = []
        files, _ = read_tree_files(tree_files_in([folder]), longest=0, problems=problems)
        if not files:
            raise UsageError(
                f"%varbo_show: no tree files (.vtree) could be read in {folder}"
                + "".join(f"\n  {p}" for p in problems)
            )
        # With the path summary beside the trees, the short calls count too.
        trees, more = exact_calltrees(files)
        for problem in problems + more:
            print(f"varbo: {problem}")
        with tempfile.TemporaryDirectory(prefix="varbo-show-") as scratch:
            path = os.path.join(scratch, PAGE)
            write_html(trees, path, title=f"varbo: {folder}")
            _show_page(path)
