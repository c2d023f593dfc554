"""The example workload that ``python -m varbo trace`` records when it is
given no program: a recursive computation, some JSON encoding and decoding,
and a sort.

    python -m varbo.example [REPEAT]     # runs it REPEAT times (default 1)
"""

import json
import random
import sys

# The traced workload loads only what it needs: typing for the checker alone.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any


def fib(n: int) -> int:
    """Naive recursion: about 2 * fib(n) calls, nested n levels deep."""
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def make_records(count: int, rng: random.Random) -> "list[dict[str, Any]]":
    return [
        {
            "id": i,
            "name": f"item-{i}",
            "score": rng.random(),
            "tags": [rng.choice("abcdef") for _ in range(3)],
        }
        for i in range(count)
    ]


def json_round_trip(records: "list[dict[str, Any]]") -> "Any":
    """Encodes with indentation through the pure-Python encoder (a generator
    per nesting level) and decodes again. Encoding in pieces keeps it off the
    C encoder, which json.dumps uses for indented output from Python 3.13 on."""
    text = "".join(json.JSONEncoder(indent=2).iterencode(records))
    return json.loads(text)


def by_score(record: "dict[str, Any]") -> "Any":
    return record["score"]


def sort_records(records: "list[dict[str, Any]]") -> "list[dict[str, Any]]":
    return sorted(records, key=by_score)


def workload(rng: random.Random) -> tuple[int, int, str]:
    total = fib(18)
    records = json_round_trip(make_records(300, rng))
    ranked = sort_records(records)
    return total, len(records), ranked[-1]["name"]


def main(repeat: int = 1) -> None:
    rng = random.Random(42)
    for _ in range(repeat):
        total, count, best = workload(rng)
    print(f"fib(18) = {total}; {count} records through JSON; best score: {best}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
