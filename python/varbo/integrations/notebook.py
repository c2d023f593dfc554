"""The notebook magics, loaded with ``%load_ext varbo``.

``%%varbo [--unit U] [--mode M] [--include P] [--exclude P] [-o DIR]``
records the cell and shows its flame graph page inline; ``%varbo_show DIR``
shows the page of an earlier recording folder. The page is the
self-contained one ``varbo trace`` writes, shown in an iframe.
"""

from __future__ import annotations

import html
import os
import tempfile
from typing import Any

from IPython.core.error import UsageError
from IPython.core.magic import Magics, cell_magic, line_magic, magics_class
from IPython.core.magic_arguments import argument, magic_arguments, parse_argstring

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
    from IPython.display import HTML, display

    with open(path, encoding="utf-8") as f:
        # In a div: IPython suggests its IFrame for a bare iframe, which takes a URL.
    display(HTML(f"<div>{page_frame(f.read())}</div>"))


@magics_class
class VarboMagics(Magics):
    @magic_arguments()
    @argument("--unit", choices=("s", "ms", "us", "ns"), default="s", help="the time unit")
    @argument("--mode", type=int, default=0, help="the trees' mode (0 drops short childless calls)")
    @argument(
        "--include",
        action="append",
        default=[],
        metavar="PATTERN",
        help="record only calls into modules matching PATTERN (repeatable)",
    )
    @argument(
        "--exclude",
        action="append",
        default=[],
        metavar="PATTERN",
        help="leave out calls into modules matching PATTERN (repeatable)",
    )
    @argument("-o", dest="out", metavar="DIR", help="also write the tree files and page into DIR")
    @cell_magic
    def varbo(self, line: str, cell: str) -> None:
        """Records the cell with varbo and shows its flame graph."""
        from ..recording.tracer import Tracer
        from .folder import write_folder

        args = parse_argstring(self.varbo, line)
        tracer = Tracer(unit=args.unit, mode=args.mode, include=args.include, exclude=args.exclude)
        # Compiled before recording: only the cell's own run is recorded.
        code = compile(self.shell.transform_cell(cell), "<varbo cell>", "exec")
        try:
            tracer.start()
        except RuntimeError as e:
            raise UsageError(f"%%varbo cannot record this cell, which was not run: {e}") from None
        try:
            exec(code, self.shell.user_global_ns, self.shell.user_ns)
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
        for problem in problems:
            print(f"varbo: {problem}")
        with tempfile.TemporaryDirectory(prefix="varbo-show-") as scratch:
            path = os.path.join(scratch, PAGE)
            write_html([f.calltree for f in files], path, title=f"varbo: {folder}")
            _show_page(path)
