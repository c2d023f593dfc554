"""Doubles are written exactly as repr(float) writes them and read back bit for bit."""
import math
import random
import re
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _varbo
from _varbo import Node

FIELDS = re.compile(r"\[c,([^,]*),([^,]*),0\$0#\]")


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def check_many(values):
    """One node per value pair, written and read back in a single text."""
    values = list(values)
    parent = Node("p")
    parent.nodes = [Node("c", v, -v) for v in values]
    text = _varbo.serialize_node_(parent)
    written = FIELDS.findall(text)
    assert len(written) == len(values)
    mismatches = [(v, s) for v, (s, _) in zip(values, written) if s != repr(v)]
    mismatches += [(-v, e) for v, (_, e) in zip(values, written) if e != repr(-v)]
    assert mismatches[:10] == []
    back = _varbo.deserialize_node_(text).nodes
    for v, node in zip(values, back):
        if math.isnan(v):
            assert math.isnan(node.start) and math.isnan(node.end)
        else:
            assert bits(node.start) == bits(v) and bits(node.end) == bits(-v), v


def test_random_bit_patterns():
    rng = random.Random(20210601)
    check_many(from_bits(rng.getrandbits(64)) for _ in range(300_000))


def test_powers_of_two_and_their_neighbours():
    values = []
    for e in range(-1074, 1024):
        x = math.ldexp(1.0, e)
        values += [x, math.nextafter(x, 0.0), math.nextafter(x, math.inf)]
    check_many(v for v in values if math.isfinite(v))


def test_powers_of_ten_notation_switch_and_neighbours():
    values = []
    for k in range(-325, 309):
        x = float(f"1e{k}")
        values += [x, math.nextafter(x, 0.0), math.nextafter(x, math.inf), 9.5 * x, 9.999999999999999 * x]
    check_many(v for v in values if math.isfinite(v))


def test_subnormals_and_extremes():
    values = [from_bits(b) for b in range(1, 5000)]
    values += [from_bits(b) for b in range(0x000FFFFFFFFFF000, 0x0010000000001000)]
    values += [5e-324, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308]
    check_many(values)


def test_integers_near_two_to_the_53():
    check_many(float(2**53 + k) for k in range(-2000, 2000))
    check_many(float(10**15 + k) + f for k in range(-50, 50) for f in (0.0, 0.125, 0.5))
    check_many(float(10**16 + 2 * k) for k in range(-500, 500))


def test_timestamps_with_microseconds():
    base = 1623456789.0
    check_many(base + k * 1e-6 for k in range(100_000))


@settings(max_examples=500, deadline=None)
@given(st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True))
def test_any_float(x):
    check_many([x])


@pytest.mark.parametrize("x", [0.0, -0.0, math.inf, -math.inf])
def test_signed_zero_and_infinities_read_back_bit_for_bit(x):
    n = _varbo.deserialize_node_(_varbo.serialize_node_(Node("a", x, x)))
    assert bits(n.start) == bits(x) and bits(n.end) == bits(x)


def test_nan_reads_back_as_nan():
    n = _varbo.deserialize_node_(_varbo.serialize_node_(Node("a", math.nan, -math.nan)))
    assert math.isnan(n.start) and math.isnan(n.end)
