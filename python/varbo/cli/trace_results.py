"""What ``varbo trace`` writes and prints once the program has ended,
streamed from the recorder's log."""
import os
import pathlib
import sys

from ..files import file_stem
from ..recording import UNFINISHED
from ..recording.threads import tree_extra, tree_id
from .output import say

__all__ = ["write_results"]


def _number(value):
    return f"{value:.6g}"


def longest_table(rows, names, total, unit):
    """The lines of the table of the longest intervals: rows of (span,
    level, name id), longest first."""
    if not rows:
        return ["  no intervals recorded"]
    lines = [f"  the {len(rows)} longest intervals, as shares of {_number(total)} {unit}"
             " (the top-level intervals' total):"]
    spans = [_number(span) for span, _, _ in rows]
    width = max(len(f"span ({unit})"), *(len(s) for s in spans))
    lines.append(f"  {f'span ({unit})':>{width}}   share  level  name")
    for text, (span, level, name) in zip(spans, rows):
        share = f"{100.0 * span / total:5.1f}%" if total > 0 else "    -"
        lines.append(f"  {text:>{width}}  {share:>6}  {level:>5}  {names[name]}")
    return lines


def write_results(recorder, options, label):
    """Writes each thread's files and prints the report on stderr; returns
    0, or 1 when something could not be written."""
    err = sys.stderr
    out_dir = pathlib.Path(options["output_dir"])
    unit, top = options["unit"], int(options["top"])
    threads = recorder.threads
    count = len(threads)
    say(err, f"varbo: recorded {label} ({count} thread{'s' if count != 1 else ''}); "
             f"files in {options.get('display_dir', out_dir)}{os.sep}")
    if recorder.failure:
        say(err, f"varbo: recording stopped early: {recorder.failure}")
    names = recorder.names()
    taken = set()
    status = 0
    for index, (name, ident) in enumerate(threads):
        tid = tree_id(name)
        extra = tree_extra(name, ident, unit)
        vtree = pathlib.Path(options.get("display_dir", out_dir)) / (file_stem(tid, taken) + ".vtree")
        info = recorder.export(index, path=str(vtree), tid=tid, extra=str(extra),
                               unfinished=str(UNFINISHED), longest=top)
        say(err, "")
        say(err, f"{tid or '(no id)'}: (🌳 id={tid},c={info['count']},x={len(extra)},"
                 f"d={info['depth']},m={options['mode']},o=1)")
        if top > 0:
            for line in longest_table(info["longest"], names, info["top_span"], unit):
                say(err, line)
        if info["error"]:
            say(err, f"  varbo trace: could not write the results: {info['error']}")
            status = 1
        else:
            say(err, f"  wrote {vtree}")
    return status
