"""Deterministic mutation campaign over the decoders.

Mutates the seed texts of fuzz/corpus (byte flips, truncation, splices, huge
numbers, deep nesting, run lengths that are wrong or cut characters, stray
delimiters, undecodable bytes) and feeds every result to all decoders through
fuzz/decoders.py. Run as a script so that a crash shows as a signal:

    python tests/mutation_campaign.py COUNT [SEED]     # the campaign
    python tests/mutation_campaign.py --show INDEX     # one mutated text

Prints "done COUNT" on success; on a broken contract prints the index and the
text, and exits with status 1. Progress ("at INDEX") goes to stderr, so the
index of a crashing text is known.
"""
import random
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fuzz"))

DELIMITERS = [b"[", b"]", b"$", b"#", b"%", b"^", b"*", b",", b"-", b".", b"e", b"'", b"{", b"}",
              b"(", b")", b"\\", b"\x00", b"\xf0\x9f\x86\x83", b"\xc3\xa9", b"\xf0\x9f\x8c\xb3"]
NUMBERS = [b"9" * 40, b"2147483647", b"2147483648", b"-2147483648", b"-2147483649", b"4294967296",
           b"9223372036854775807", b"9223372036854775808", b"-9223372036854775809", b"1e309",
           b"-1e-400", b"5e-324", b"2.2250738585072014e-308", b"nan", b"-inf", b"infinity", b"0x10",
           b"+", b"-", b"", b" 1", b"1_0", b"1" * 5000]
# Bytes that are not UTF-8: lead bytes without continuation, stray
# continuations, an encoded surrogate, overlong forms.
INVALID_UTF8 = [b"\xff", b"\xc3", b"\x80", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80",
                b"\xe2\x82"]
RUN_LENGTH = re.compile(rb"(\d+)#")


def load_seeds():
    return [p.read_bytes() for p in sorted((ROOT / "fuzz" / "corpus").iterdir())
            if p.is_file()]


def _pos(rng, data):
    return rng.randrange(len(data) + 1)


def flip(rng, data, seeds):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        if data:
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    return bytes(data)


def set_delimiter(rng, data, seeds):
    at = _pos(rng, data)
    cut = rng.choice([0, 1])
    return data[:at] + rng.choice(DELIMITERS) + data[at + cut:]


def truncate(rng, data, seeds):
    return data[:_pos(rng, data)]


def delete_range(rng, data, seeds):
    a, b = sorted((_pos(rng, data), _pos(rng, data)))
    return data[:a] + data[b:]


def duplicate_range(rng, data, seeds):
    a, b = sorted((_pos(rng, data), _pos(rng, data)))
    return data[:b] + data[a:b] * rng.randint(1, 3) + data[b:]


def splice(rng, data, seeds):
    other = rng.choice(seeds)
    return data[:_pos(rng, data)] + other[_pos(rng, other):]


def huge_number(rng, data, seeds):
    runs = [m.span() for m in re.finditer(rb"-?[0-9][0-9.e+-]*|inf|nan", data)]
    if not runs:
        return data + rng.choice(NUMBERS)
    a, b = rng.choice(runs)
    return data[:a] + rng.choice(NUMBERS) + data[b:]


def deep_nesting(rng, data, seeds):
    depth = rng.choice([10, 100, 1000, 5000])
    piece = rng.choice([b"[", b"]", b"[a,1,2,3$0#", b"{'a': ", b"([", b"[]"])
    at = _pos(rng, data)
    return data[:at] + piece * depth + data[at:]


def run_length(rng, data, seeds):
    runs = [m.span(1) for m in RUN_LENGTH.finditer(data)]
    if not runs:
        return data
    a, b = rng.choice(runs)
    value = int(data[a:b]) if b - a <= 18 else 10**18
    new = rng.choice([0, 1, value - 1, value + 1, value + 4, value * 2, -1, -value,
                      2**31 - 1, 2**31, 10**30, rng.randrange(0, 64)])
    data = data[:a] + str(new).encode() + data[b:]
    if rng.random() < 0.5:
        # A multi-byte character or an invalid byte right after the "#", so
        # the run length counts into or across it.
        hash_at = data.find(b"#", a)
        if hash_at >= 0:
            data = (data[:hash_at + 1] + rng.choice([b"\xc3\xa9", b"\xf0\x9f\x8c\xb3", b"\xff", b"\xc3"])
                    + data[hash_at + 1:])
    return data


def invalid_utf8(rng, data, seeds):
    at = _pos(rng, data)
    return data[:at] + rng.choice(INVALID_UTF8) + data[at:]


MUTATORS = [flip, set_delimiter, truncate, delete_range, duplicate_range, splice, huge_number,
            deep_nesting, run_length, invalid_utf8]


def mutated(index, seeds, campaign_seed=0):
    """The index-th mutated text (bytes), the same on every run."""
    rng = random.Random(campaign_seed * 1_000_003 + index)
    data = rng.choice(seeds)
    for _ in range(rng.randint(1, 3)):
        data = rng.choice(MUTATORS)(rng, data, seeds)
    return data


def main(argv):
    import decoders

    seeds = load_seeds()
    if argv[0] == "--show":
        print(repr(mutated(int(argv[1]), seeds)))
        return 0
    count = int(argv[0])
    campaign_seed = int(argv[1]) if len(argv) > 1 else 0
    for i in range(count):
        if i % 1000 == 0:
            print(f"at {i}", file=sys.stderr, flush=True)
        data = mutated(i, seeds, campaign_seed)
        try:
            decoders.exercise_bytes(data)
        except decoders.Unexpected as e:
            print(f"\nfailed at {i}: {e}\n{data!r}", flush=True)
            return 1
    print(f"\ndone {count}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
