"""The example workload that ``python -m varbo trace`` records when it is
given no program: a recursive computation, some JSON encoding and decoding,
and a sort, small enough to trace in about a second."""
import json
import random


def fib(n):
    """Naive recursion: about 2 * fib(n) calls, nested n levels deep."""
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def make_records(count, rng):
    return [{"id": i, "name": f"item-{i}", "score": rng.random(),
             "tags": [rng.choice("abcdef") for _ in range(3)]} for i in range(count)]


def json_round_trip(records):
    """Encodes with indentation (the pure-Python encoder, a generator per
    nesting level) and decodes again."""
    text = json.dumps(records, indent=2)
    return json.loads(text)


def by_score(record):
    return record["score"]


def sort_records(records):
    return sorted(records, key=by_score)


def main(scale=1):
    rng = random.Random(42)
    total = fib(17 + scale)
    records = json_round_trip(make_records(300 * scale, rng))
    ranked = sort_records(records)
    print(f"fib: {total}, records: {len(records)}, best: {ranked[-1]['name']}")


if __name__ == "__main__":
    main()
