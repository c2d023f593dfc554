"""What each recorded thread is called in files and trees."""

from . import CLOCK_NAMES

__all__ = ["tree_id", "tree_extra"]


def tree_id(thread_name: str) -> str:
    # A tree id holds neither ',' nor '^' (the tree text's separators).
    return thread_name.replace(",", "_").replace("^", "_")


def tree_extra(thread_name: str, ident: int | None, unit: str) -> dict[str, object]:
    return {"thread": thread_name, "thread_id": ident, "unit": unit, "clock": CLOCK_NAMES[unit]}
