"""DOT text for files, and pictures from it with Graphviz's ``dot``."""
import re
import shutil
import subprocess

__all__ = ["dot_text", "find_dot", "render_svg", "MISSING_DOT"]

MISSING_DOT = ("Graphviz's `dot` program is not on this machine (not found on PATH), so no SVG "
               "picture was made; install Graphviz (Debian: apt-get install graphviz) to get one")

_RECORD = 'fillcolor=yellow label="'


def dot_text(tree, node_shape="circle"):
    """The tree's DOT text (``Tree.to_dot_string``) made safe for Graphviz's
    record shape: in the highlighted leaf's record label, the characters that
    records treat as structure (``{ } < > |``), which call names such as
    ``<module>`` or ``<lambda>`` hold, are escaped so the name shows."""
    text = tree.to_dot_string(node_shape)
    at = text.find(_RECORD)
    if at < 0:
        return text
    start = at + len(_RECORD)
    end = text.find("\n", start)
    sep = text.rfind(" | ", start, end)
    if sep < 0:
        return text
    name = re.sub(r"([{}<>|])", r"\\\1", text[start:sep])
    return text[:start] + name + text[sep:]


def find_dot():
    return shutil.which("dot")


def render_svg(dot_path, svg_path, timeout=300):
    """Runs ``dot -Tsvg``; returns None on success, else a message saying
    plainly why there is no picture."""
    exe = find_dot()
    if exe is None:
        return MISSING_DOT
    try:
        done = subprocess.run([exe, "-Tsvg", "-o", str(svg_path), str(dot_path)],
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"Graphviz's dot took longer than {timeout} s; no SVG picture was made"
    except OSError as e:
        return f"Graphviz's dot could not be run ({e}); no SVG picture was made"
    if done.returncode != 0:
        detail = done.stderr.strip() or f"exit status {done.returncode}"
        return f"Graphviz's dot failed ({detail}); no SVG picture was made"
    return None
