"""Extra texts read back exactly as ast.literal_eval (then dict()) reads them.

The node decoder reads the usual literal forms natively and hands anything
else to ast.literal_eval; these tests compare the dictionary it stores (and
whether it printed a warning) with what ast.literal_eval gives for the same
text, over generated dictionaries, mutated displays and random token soups."""
import ast
import re
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _varbo

ADDRESS = re.compile(r"at 0x[0-9a-f]+")
NO_SURROGATES = st.characters(blacklist_categories=("Cs",))


def expected(text):
    """What the decoder must store for `text`, and the warning line it prints."""
    try:
        value = ast.literal_eval(text)
        return (value if isinstance(value, dict) else dict(value)), ""
    except Exception as e:  # noqa: BLE001 - any error of the text is a warning
        message = str(e) or "<EMPTY MESSAGE>"
        return {}, f"warning: {text}, error: {type(e).__name__}: {message}\n"


def decoded(text, capfd):
    capfd.readouterr()
    node = _varbo.deserialize_node_(f"n1*[a,0,0,0${len(text)}#{text}]")
    return node.extra, capfd.readouterr().out


def same_value(a, b):
    # repr tells apart 1, 1.0 and True, -0.0 and 0.0, lists and tuples, str
    # quoting, and shows key order; the types are compared all the way down.
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(map(type, a)) == list(map(type, b)) and repr(a) == repr(b) and all(
            same_value(x, y) for x, y in zip(a.values(), b.values()))
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    return repr(a) == repr(b)


def check(text, capfd):
    want, warning = expected(text)
    got, out = decoded(text, capfd)
    assert type(got) is dict
    assert same_value(got, want), (text, got, want)
    # Messages may name AST nodes by address: compare them without it.
    assert ADDRESS.sub("at 0x", out) == ADDRESS.sub("at 0x", warning), text


# ---------------------------------------------------------------- strategies

scalars = st.one_of(
    st.none(), st.booleans(),
    st.integers(), st.integers(min_value=-(10**40), max_value=10**40),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(NO_SURROGATES, max_size=10),
    st.text(st.sampled_from("'\"\\\t\n\r\x00\x7f\x85\u2028é😀 ab"), max_size=8),
    st.binary(max_size=6),
)
keys = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(allow_nan=False),
                 st.text(NO_SURROGATES, max_size=6), st.tuples(st.integers(), st.text(max_size=2)))
values = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=4), st.lists(inner, max_size=4).map(tuple),
    st.dictionaries(keys, inner, max_size=4)), max_leaves=12)
dicts = st.dictionaries(keys, values, min_size=1, max_size=5)

TOKENS = ["{", "}", "[", "]", "(", ")", ",", ":", " ", " ", "'", '"', "\\", "-", "+", "0", "1", "9",
          ".", "e", "E", "j", "_", "x", "True", "False", "None", "'a'", '"b"', "'\\x41'", "'\\u00e9'",
          "'\\N{BULLET}'", "'\\101'", "'\\q'", "\t", "\n", "#", "é", "0x1", "1e400", "1e-400", "b'z'",
          "u'z'", "r'\\n'", "f'x'", "set()", "1_0", "00", "07", "\x00", "\r", "\\\n", "'''", "inf",
          "-1", "1.5", "12345678901234567890", "'\\U0001F600'", "'\\ud800'", "**", "lambda", "k"]
soups = st.lists(st.sampled_from(TOKENS), min_size=1, max_size=14).map("".join)


@st.composite
def mutated_displays(draw):
    text = str(draw(dicts))
    for _ in range(draw(st.integers(1, 3))):
        i = draw(st.integers(0, len(text)))
        op = draw(st.sampled_from(["insert", "delete", "replace"]))
        piece = draw(st.sampled_from(TOKENS))
        if op == "insert":
            text = text[:i] + piece + text[i:]
        elif op == "delete":
            text = text[:i] + text[i + 1:]
        else:
            text = text[:i] + piece + text[i + 1:]
    return text


COMMON = settings(deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


@settings(COMMON, max_examples=700)
@given(dicts)
def test_displays_of_dictionaries(capfd, d):
    check(str(d), capfd)


@settings(COMMON, max_examples=300)
@given(st.lists(st.tuples(keys, values), max_size=4))
def test_displays_of_pair_sequences(capfd, pairs):
    check(str(pairs), capfd)
    check(str(tuple(pairs)), capfd)


@settings(COMMON, max_examples=700)
@given(mutated_displays())
def test_mutated_displays(capfd, text):
    check(text, capfd)


@settings(COMMON, max_examples=700)
@given(soups)
def test_token_soups(capfd, text):
    check(text, capfd)


@settings(COMMON, max_examples=300)
@given(st.text(NO_SURROGATES, min_size=1, max_size=12))
def test_arbitrary_text(capfd, text):
    check(text, capfd)


@pytest.mark.parametrize("text", [
    "{'k': 1}", "{'a': 1, 'a': 2}", "{1: 'a', True: 'b', 1.0: 'c'}", "{'a': 1,}", "{'a' : 1}",
    "  {'a': 1}", "\t {'a': 1}", "{'a': 1}  ", "{'a': 1}\n", "{'a': 1} # c", "{ 'a':1 ,'b':2 }",
    "{'a': (1)}", "{'a': ((1,))}", "{'a': ()}", "{'a': (1,)}", "{'a': (1, 2,)}", "{'a': [1,]}",
    "{'a': [,]}", "{'a': (,)}", "{'a': []}", "{'a': {}}",
    "{'a': -0}", "{'a': -0.0}", "{'a': 0}", "{'a': 01}", "{'a': 00}", "{'a': 0.5}", "{'a': 00.5}",
    "{'a': 1_0}", "{'a': 0x10}", "{'a': 0o7}", "{'a': 1e400}", "{'a': -1e400}", "{'a': 1e-400}",
    "{'a': 4.9e-324}", "{'a': 1.}", "{'a': .5}", "{'a': 1e5}", "{'a': 1E+5}", "{'a': 1e}", "{'a': 1j}",
    "{'a': 1+2j}", "{'a': -True}", "{'a': --1}", "{'a': +1}", "{'a': - 1}", "{'a': -(1)}",
    "{'a': 123456789012345678}", "{'a': 1234567890123456789}", "{'a': -9223372036854775809}",
    "{'a': 'x' 'y'}", "{'a': '\\d'}", "{'a': '\\101'}", "{'a': '\\0'}", "{'a': '\\N{BULLET}'}",
    "{'a': '\\x4'}", "{'a': '\\xZZ'}", "{'a': '\\u00e'}", "{'a': '\\U00110000'}", "{'a': '\\U0001F600'}",
    "{'a': '\\ud800\\udc00'}", "{'a': '\\a\\b\\f\\v\\'\\\"\\\\'}", "{'a': 'tab\there'}",
    "{'a': 'line\nbreak'}", "{'a': 'é😀\u2028'}", "{'a': \"it's\"}", "{'a': 'unterminated}",
    "{'a': b'x'}", "{'a': u'x'}", "{'a': r'\\n'}", "{'a': f'x'}", "{'a': {1, 2}}", "{'a': set()}",
    "{[1]: 2}", "{(1, [2]): 3}", "{'a': {'b': {'c': [1, (2, {'d': None})]}}}",
    "{'a': True, 'b': False, 'c': None}", "{'a': Truex}", "{'a': None1}", "{'a': NaN}", "{'a': inf}",
    "[('a', 1)]", "(('a', 1),)", "[('a', 1), ('a', 2)]", "[[1, 2]]", "['ab']", "['abc']", "[]", "()",
    "{}", "{ }", "5", "'x'", "None", "{'a': 1}, {'b': 2}", "{'a': 1}{'b': 2}", "{**{'a': 1}}",
    "{'a': 1\x00}", "{'a':\x0c1}", "{'a':\r1}", "{'a': 1}\r\n", "{\n'a': 1}",
])
def test_chosen_cases(capfd, text):
    check(text, capfd)


@pytest.mark.parametrize("depth", [1, 63, 64, 65, 100, 199, 200, 201, 1000])
def test_nesting_depth(capfd, depth):
    check("{'a': " + "[" * depth + "1" + "]" * depth + "}", capfd)
    check("{'a': " + "(" * depth + "1," + ")" * depth + "}", capfd)


@pytest.mark.parametrize("digits", [18, 19, 40, 1000, 4000, 4300, 4301, 10000])
def test_long_integers(capfd, digits):
    check("{'a': " + "7" * digits + ", 'b': -" + "3" * digits + "}", capfd)


def test_integer_digit_limit_follows_the_interpreter(capfd):
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    try:
        check("{'a': " + "7" * 700 + "}", capfd)
        check("{'a': " + "7" * 600 + "}", capfd)
    finally:
        sys.set_int_max_str_digits(old)


def test_round_trip_of_generated_extras_keeps_values_and_key_order():
    extra = {"z": 1, "a": [1.5, -0.0, (None, True)], 3: {"nested": "é\t'\""}, (1, "x"): 10**50}
    n = _varbo.deserialize_node_(_varbo.serialize_node_(_varbo.Node("a", 0.0, 0.0, extra)))
    assert same_value(n.extra, extra)
