"""zeph_transform / zeph_recover: the scrambling chain step by step, the round
trip over a wide sample, and recovery of text that was never scrambled."""
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from _varbo import zeph_recover, zeph_transform

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

# The substitution table in ascending key order: one two-byte key and three
# one-byte keys, each matching only itself; four distinct four-byte values.
TABLE = [("0", "\U0001F300"), ("==", "\U0001F319"), ("Q", "\U0001F525"), ("g", "\U0001F680")]


# ---- a plain rendering of the described chain, used as the reference -------

def b64encode(data: bytes) -> str:
    out = []
    for i in range(0, len(data), 3):
        chunk = data[i:i + 3]
        v = int.from_bytes(chunk.ljust(3, b"\0"), "big")
        digits = [ALPHABET[(v >> s) & 63] for s in (18, 12, 6, 0)]
        out.append("".join(digits[:len(chunk) + 1]) + "=" * (3 - len(chunk)))
    return "".join(out)


def b64decode(text: bytes) -> bytes:
    """The decoder as described: no validation, 64 for unknown bytes, 0 for '='."""
    m = len(text)
    if m % 4:
        return b""
    size = m // 4 * 3
    if m:
        size -= (text[-1:] == b"=") + (text[-2:-1] == b"=")
    out = bytearray()
    value = {ord(c): i for i, c in enumerate(ALPHABET)}
    for i in range(0, m, 4):
        p, q, r, s = (0 if b == ord("=") else value.get(b, 64) for b in text[i:i + 4])
        v = (((p * 64 + q) * 64 + r) * 64 + s) & 0xFFFFFFFF
        for shift in (16, 8, 0):
            if len(out) < size:
                out.append((v >> shift) & 0xFF)
    return bytes(out)


def swap_ascii_case(text: str) -> str:
    return "".join(chr(ord(c) ^ 0x20) if c.isascii() and c.isalpha() else c for c in text)


def reference_transform(data: bytes) -> str:
    e = b64encode(data)
    k = len(e) // 3
    text = swap_ascii_case(e[k:] + e[:k])
    for key, value in TABLE:
        text = re.sub(re.escape(key), value, text)
    return text


def reference_recover_bytes(text: str) -> bytes:
    for key, value in TABLE:
        text = text.replace(value, key)
    text = swap_ascii_case(text)
    n = len(text.encode("utf-8"))
    raw = text.encode("utf-8")
    k = n - n // 3
    return b64decode(raw[k:] + raw[:k])


# ---- the chain --------------------------------------------------------------

@pytest.mark.parametrize("plain, scrambled", [
    # text: Base64 -> rotated left by a third -> case swapped -> substituted
    ("", ""),
    ("abc", "wjJy"),                          # YWJj -> WJjY -> wjJy, no key occurs
    ("ab", "wi=y"),                           # YWI= -> WI=Y -> wi=y
    ("hello", "vSB\U0001F6808=A\U0001F680"),   # aGVsbG8= -> ... -> vSBg8=Ag, g replaced
    ("a", "q\U0001F319y"),                    # YQ== -> Q==Y -> q==y, == replaced
    ("\u00aa", "\U0001F525O=W"),               # wqo= -> qo=w -> QO=W, Q replaced
    ("\u0400", "ia=\U0001F300"),               # 0IA= -> IA=0 -> ia=0, 0 replaced
])
def test_known_texts(plain, scrambled):
    assert zeph_transform(plain) == reference_transform(plain.encode())
    assert zeph_transform(plain) == scrambled
    assert zeph_recover(scrambled) == plain


def test_every_key_is_replaced():
    plain = "\u00aa \u0400 text"        # before substitution: iaGDgv4Da==WQOG0
    e = b64encode(plain.encode())
    before = swap_ascii_case(e[len(e) // 3:] + e[:len(e) // 3])
    for key, _ in TABLE:
        assert key in before
    scrambled = zeph_transform(plain)
    for key, value in TABLE:
        assert key not in scrambled and value in scrambled
    assert zeph_recover(scrambled) == plain


# ---- round trip and agreement with the reference ----------------------------

@settings(max_examples=500, deadline=None)
@given(st.text(max_size=300))
def test_round_trip_of_any_text(plain):
    scrambled = zeph_transform(plain)
    assert scrambled == reference_transform(plain.encode("utf-8"))
    assert zeph_recover(scrambled) == plain


@settings(max_examples=500, deadline=None)
@given(st.binary(max_size=300))
def test_bytes_input(data):
    scrambled = zeph_transform(data)
    assert scrambled == reference_transform(data)
    try:
        expected = data.decode("utf-8")
    except UnicodeDecodeError:
        with pytest.raises(UnicodeDecodeError):
            zeph_recover(scrambled)
    else:
        assert zeph_recover(scrambled) == expected


@settings(max_examples=500, deadline=None)
@given(st.text(alphabet=st.one_of(st.sampled_from(ALPHABET + "=" + "".join(v for _, v in TABLE)),
                                  st.characters(blacklist_categories=("Cs",))),
               max_size=60))
def test_recover_of_arbitrary_text(text):
    # Text that was never scrambled decodes to meaningless bytes, or to nothing
    # when its length is not a multiple of four; it never fails otherwise.
    expected = reference_recover_bytes(text)
    try:
        expected_text = expected.decode("utf-8")
    except UnicodeDecodeError:
        with pytest.raises(UnicodeDecodeError):
            zeph_recover(text)
    else:
        assert zeph_recover(text) == expected_text


# ---- edges --------------------------------------------------------------------

def test_recover_of_a_length_not_a_multiple_of_four_is_empty():
    assert zeph_recover("abcde") == ""
    assert zeph_recover("\U0001F300bc") == ""        # three characters after step 1


def test_large_text_round_trip():
    plain = "".join(chr(c) for c in range(0x20, 0x3000) if not 0xD800 <= c < 0xE000) * 40
    assert zeph_recover(zeph_transform(plain)) == plain


@pytest.mark.parametrize("call, arg", [
    (zeph_recover, b"wjJy"),
    (zeph_recover, None),
    (zeph_transform, None),
    (zeph_transform, 1),
])
def test_refuses_wrong_argument_kinds(call, arg):
    with pytest.raises(TypeError):
        call(arg)


def test_arguments_are_positional_only():
    with pytest.raises(TypeError):
        zeph_transform(s="abc")
