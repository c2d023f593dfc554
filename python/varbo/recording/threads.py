"""What each recorded thread is called in files and trees."""

from ..file_names_and_units import CLOCK_NAMES

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Mapping

__all__ = [
    "TASK_KEYS",
    "FOLDED",
    "task_of",
    "is_fold",
    "tracks_held",
    "tree_id",
    "tree_extra",
    "file_stem",
]


def tree_id(thread_name: str) -> str:
    # A tree id holds neither ',' nor '^' (the tree text's separators).
    return thread_name.replace(",", "_").replace("^", "_")


# What a track's extra says of its task, in the order the recorder gives it.
TASK_KEYS = ("task", "coroutine", "parent_task", "task_thread")
# A fold's: how many ended tracks of one coroutine it holds (see
# `Recorder.folded`); the others hold one.
FOLDED = "folded"


def tree_extra(
    thread_name: str,
    ident: int | None,
    unit: str,
    task: "tuple[str, ...] | None" = None,
    folded: int = 0,
) -> dict[str, object]:
    """A tree's extra: its thread, or for a track of one (see
    `Recorder.tasks`) the track's name, its task, outermost coroutine, the
    task it was made in and the thread it ran on; for a fold of tracks,
    how many it holds."""
    extra: dict[str, object] = {
        "thread": thread_name,
        "thread_id": ident,
        "unit": unit,
        "clock": CLOCK_NAMES[unit],
    }
    if task is not None:
        extra.update(zip(TASK_KEYS, task))
        if folded:
            extra[FOLDED] = folded
    return extra


def task_of(extra: "Mapping[str, object]") -> "dict[str, str] | None":
    """What a tree's extra says of its task (see `tree_extra`), or None for
    a thread's tree."""
    if "coroutine" not in extra:
        return None
    task = {key: str(extra.get(key) or "") for key in TASK_KEYS}
    if extra.get(FOLDED):
        task[FOLDED] = str(extra[FOLDED])
    return task


def is_fold(task: "Mapping[str, str] | None") -> bool:
    """Whether a track's tree is a fold of ended tracks (see `FOLDED`)."""
    return bool(task and task.get(FOLDED))


def tracks_held(task: "Mapping[str, str] | None") -> int:
    """How many tracks a track's tree holds: a fold's count, else 1."""
    held = (task or {}).get(FOLDED)
    return int(held) if held else 1


# What a file name stem keeps; any run of other characters becomes one "_".
_STEM_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-")


def file_stem(tid: str, taken: set[str]) -> str:
    """A file name stem for a tree id: letters, digits, '.', '-' and '_'
    only, made unique against the set `taken` (which it updates)."""
    base = "".join(c if c in _STEM_CHARS else "\0" for c in tid)
    base = "_".join(part for part in base.split("\0") if part) if "\0" in base else base
    base = base.strip("._") or "tree"
    stem, number = base, 1
    while stem in taken:
        number += 1
        stem = f"{base}-{number}"
    taken.add(stem)
    return stem
