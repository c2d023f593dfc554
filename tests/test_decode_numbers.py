"""Number fields are read like stoi/stoll/stod, with their error texts."""
import math

import pytest

import _varbo

SEP = "\U0001F183"


def node_with(start="1.0", end="2.0", nid="0"):
    return _varbo.deserialize_node_(f"n1*[a,{start},{end},{nid}$0#]")


@pytest.mark.parametrize("field, value", [
    ("1.5", 1.5), (" \t\n\v\f\r1.5", 1.5), ("1.5abc", 1.5), ("+2", 2.0), ("-2", -2.0),
    (".5", 0.5), ("5.", 5.0), ("1e", 1.0), ("1e+", 1.0), ("1E3", 1000.0), ("2.5e-05", 2.5e-05),
    ("0x10", 0.0), ("00012.50", 12.5), ("1e-07", 1e-07), ("1.7976931348623157e+308", 1.7976931348623157e308),
    ("inf", math.inf), ("INF", math.inf), ("Infinity", math.inf), ("-inf", -math.inf),
    ("+infinityx", math.inf), ("4.9e-324", 5e-324), ("2.2250738585072011e-308", 2.225073858507201e-308),
    ("0e99999", 0.0), ("-0.0", -0.0), ("1" * 400 + "e-380", float("1" * 400 + "e-380")),
])
def test_stod_reads_longest_prefix(field, value):
    got = node_with(start=field).start
    assert got == value and math.copysign(1, got) == math.copysign(1, value)


@pytest.mark.parametrize("field", ["nan", "NaN", "-nan", "nan(123)", " nanx"])
def test_stod_reads_nan(field):
    assert math.isnan(node_with(start=field).start)


@pytest.mark.parametrize("field, error, message", [
    ("", ValueError, "invalid stod argument"),
    ("abc", ValueError, "invalid stod argument"),
    (".", ValueError, "invalid stod argument"),
    ("e5", ValueError, "invalid stod argument"),
    ("-", ValueError, "invalid stod argument"),
    ("+-1", ValueError, "invalid stod argument"),
    ("in", ValueError, "invalid stod argument"),
    ("1e400", IndexError, "stod argument out of range"),
    ("-1e400", IndexError, "stod argument out of range"),
    ("1e-400", IndexError, "stod argument out of range"),
    ("2e-324", IndexError, "stod argument out of range"),
])
def test_stod_errors(field, error, message):
    with pytest.raises(error) as exc:
        node_with(end=field)
    assert str(exc.value) == message


@pytest.mark.parametrize("field, nid", [
    ("7", 7), ("  12abc", 12), ("+5", 5), ("-1", 4294967295), ("-2147483648", 2147483648),
    ("2147483647", 2147483647), ("0007", 7), ("1.9", 1),
])
def test_stoi_reads_nid_as_32_bit_pattern(field, nid):
    assert node_with(nid=field).nid == nid


@pytest.mark.parametrize("field, error, message", [
    ("", ValueError, "invalid stoi argument"),
    ("x1", ValueError, "invalid stoi argument"),
    ("- 1", ValueError, "invalid stoi argument"),
    ("2147483648", IndexError, "stoi argument out of range"),
    ("4294967295", IndexError, "stoi argument out of range"),
    ("-2147483649", IndexError, "stoi argument out of range"),
    ("99999999999999999999999999", IndexError, "stoi argument out of range"),
    ("-92233720368547758080", IndexError, "stoi argument out of range"),
])
def test_stoi_errors(field, error, message):
    with pytest.raises(error) as exc:
        node_with(nid=field)
    assert str(exc.value) == message


def test_depth_above_int32_written_but_refused_on_reading():
    t = _varbo.Tree()
    t.depth = 2**31
    text = _varbo.serialize_tree_(t)
    assert ",2147483648," in text
    with pytest.raises(IndexError) as exc:
        _varbo.deserialize_tree_(text)
    assert str(exc.value) == "stoi argument out of range"


def forest(fields):
    return "f1^" + SEP.join(fields)


@pytest.mark.parametrize("value", ["9223372036854775807", "-9223372036854775808", " 42", "17kb"])
def test_stoll_reads_counters(value):
    f = _varbo.deserialize_forest_(forest([value] * 8 + ["0", "0", "", "0"]))
    assert f.init_time_us == f.overhead_us == int(value.strip().rstrip("kb"))


@pytest.mark.parametrize("value, error, message", [
    ("9223372036854775808", IndexError, "stoll argument out of range"),
    ("-9223372036854775809", IndexError, "stoll argument out of range"),
    ("", ValueError, "invalid stoll argument"),
    ("kb", ValueError, "invalid stoll argument"),
])
def test_stoll_errors(value, error, message):
    with pytest.raises(error) as exc:
        _varbo.deserialize_forest_(forest(["1"] * 7 + [value, "0", "0", "", "0"]))
    assert str(exc.value) == message


@pytest.mark.parametrize("text, monotonic", [("0", False), ("1", True), ("2", True), ("-1", True), (" 0x", False)])
def test_boolean_fields_are_nonzero_stoi(text, monotonic):
    t = _varbo.deserialize_tree_(f"t1^,,0,0,1,{text},1e-07,0#%n1*[None,inf,inf,0$0#]")
    expected = _varbo.Tree(monotonic=monotonic, extra={})
    expected.root = t.root
    assert (t == expected) is True
    f = _varbo.deserialize_forest_(forest(["0"] * 8 + [text, text, "", text]))
    assert (f.enabled, f.attach_timestamp, f.fast_fail) == (monotonic,) * 3
