"""uuid(): date prefix, sixteen alphabet characters, the pool and its refills,
per-process seeding and the absence of bias."""
import collections
import re
import subprocess
import sys

import pytest

import _varbo

ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
POOL = 102_400


def split(identifier):
    return identifier[:-16], identifier[-16:]


# The module fixes its prefix when it is loaded, which may be on an earlier
# day than the test that reads it: the in-process tests take it from the
# module, and a fresh interpreter checks it against the date of its import
# (month then day, without padding).
LOADED_PREFIX = split(_varbo.uuid())[0]


def test_identifier_shape():
    pattern = re.compile(f"[{ALPHABET}]{{16}}")
    for _ in range(1000):
        u = _varbo.uuid()
        assert type(u) is str
        prefix, body = split(u)
        assert prefix == LOADED_PREFIX
        assert 2 <= len(prefix) <= 4 and 18 <= len(u) <= 20
        assert pattern.fullmatch(body), u


PREFIX_AT_IMPORT = r"""
import time
before = time.localtime()
import _varbo
after = time.localtime()
print(_varbo.uuid()[:-16], *(f"{t.tm_mon}{t.tm_mday}" for t in (before, after)))
"""


def test_prefix_is_the_local_date_at_import():
    proc = subprocess.run([sys.executable, "-c", PREFIX_AT_IMPORT], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    prefix, *dates = proc.stdout.split()
    assert prefix in dates  # both sides of a midnight between the two readings


def test_identifiers_across_refills_do_not_repeat():
    # More than two fillings: the pool is rewritten in place, never reused as is.
    seen = [_varbo.uuid() for _ in range(2 * POOL + 10)]
    assert len(set(seen)) == len(seen)


FIRST_CALLS = r"""
import _varbo
print(" ".join(_varbo.uuid() for _ in range(5)))
"""


def run_fresh():
    proc = subprocess.run([sys.executable, "-c", FIRST_CALLS], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.split()


def test_first_call_of_a_process_is_a_real_identifier():
    first = run_fresh()
    assert len(first) == 5
    for u in first:
        prefix, body = split(u)
        assert body != "0" * 16
        assert set(body) <= set(ALPHABET)


def test_processes_draw_different_sequences():
    # The engine's state comes from the system's random source in each process.
    a, b = run_fresh(), run_fresh()
    assert set(a).isdisjoint(b)


@pytest.fixture(scope="module")
def sample():
    """One full pool's worth of identifier bodies (1,638,400 characters)."""
    return [split(_varbo.uuid())[1] for _ in range(POOL)]


def chi_square(counts, cells, total):
    """Pearson's statistic of `counts` against `cells` equally likely cells."""
    expected = total / cells
    seen = sum((c - expected) ** 2 / expected for c in counts.values())
    return seen + expected * (cells - len(counts))   # cells never seen


# Thresholds sit about six standard deviations above the mean of the statistic
# (mean = degrees of freedom, sd = sqrt(2 * dof)): a sound generator fails
# them far less often than once in a million runs, while any bias in mapping
# outputs to characters, or characters that depend on their neighbours, shows
# up as statistics far larger.
def threshold(dof):
    return dof + 6 * (2 * dof) ** 0.5


def test_characters_are_uniform(sample):
    counts = collections.Counter("".join(sample))
    assert set(counts) == set(ALPHABET)
    assert chi_square(counts, 62, 16 * POOL) < threshold(61)


@pytest.mark.parametrize("position", range(16))
def test_every_position_is_uniform(sample, position):
    counts = collections.Counter(body[position] for body in sample)
    assert chi_square(counts, 62, POOL) < threshold(61)


def test_neighbouring_characters_are_independent(sample):
    pairs = collections.Counter()
    for body in sample:
        pairs.update(body[i:i + 2] for i in range(0, 16, 2))
    assert chi_square(pairs, 62 * 62, 8 * POOL) < threshold(62 * 62 - 1)


def test_signature_and_docstring():
    with pytest.raises(TypeError):
        _varbo.uuid(1)
    assert ("\na fast uuid generator by caching.\n\ncall uuid() for the first time will "
            "pre-generate 10240 uuids in memory\n\ncall it before the business logic starts "
            "to run\n") in _varbo.uuid.__doc__
