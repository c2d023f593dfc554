"""The source folders form a stack: an include never runs back up it."""
import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parents[1] / "src"

# From the bottom up. A folder may include its own headers and those of any
# folder in a lower layer; folders in one layer stand side by side and do not
# include one another.
LAYERS = [
    {"capi"},                              # owned references, error kinds and texts
    {"core"},                              # Node, Tree, building, virtual nodes
    {"text"},                              # text codecs, tree equality
    {"recorder", "render", "standalone"},  # event log; summaries and DOT; clocks, uuid, zeph, mod/_exe
    {"stats"},                             # ForestStats and its text
    {"hook"},                              # the interpreter's profile hook
    {"binding", "recorder_binding"},       # the two extension modules' registrations
]
LAYER_OF = {folder: level for level, layer in enumerate(LAYERS) for folder in layer}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes():
    """(file, included path) for every quoted include under src/."""
    for path in sorted(SRC.rglob("*")):
        if path.suffix in (".h", ".cpp"):
            for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
                yield path.relative_to(SRC), pathlib.PurePosixPath(target)


def test_every_folder_has_a_place_in_the_stack():
    folders = {p.name for p in SRC.iterdir() if p.is_dir()}
    assert folders - LAYER_OF.keys() == set(), "add the new folder to LAYERS"


def test_no_include_runs_back_up():
    upward = []
    for source, target in includes():
        assert (SRC / target).is_file(), f"{source} includes {target}, which is not under src/"
        here, there = source.parts[0], target.parts[0]
        if here != there and LAYER_OF[there] >= LAYER_OF[here]:
            upward.append(f"{source} -> {target}")
    assert upward == []


@pytest.mark.parametrize("line, target", [
    ('#include "core/node.h"', "core/node.h"),
    ('  #  include "text/fields.h"  // why', "text/fields.h"),
    ("#include <string>", None),
])
def test_include_lines_are_read(line, target):
    found = INCLUDE.findall(line)
    assert found == ([target] if target else [])
