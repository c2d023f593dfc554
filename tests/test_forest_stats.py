"""The statistics record: counters, switches, template and creation time."""
import pickle

import pytest

import _varbo
from _varbo import ForestStats

COUNTERS = ["dio_bytes_r", "dio_bytes_w", "sio_bytes_r", "sio_bytes_w", "nio_bytes_r",
            "nio_bytes_w"]


def test_defaults():
    before = _varbo.time_us()
    s = ForestStats()
    after = _varbo.time_us()
    assert before <= s.init_time_us <= after
    assert [getattr(s, c) for c in COUNTERS] == [0] * 6 and s.overhead_us == 0
    assert (s.enabled, s.attach_timestamp, s.fast_fail, s.varbo_tpl) == (False, False, False, "")


def test_each_getter_returns_its_own_field():
    s = ForestStats()
    for i, c in enumerate(COUNTERS):
        setattr(s, c, 100 + i)
    assert [getattr(s, "get_" + c)() for c in COUNTERS] == [100 + i for i in range(6)]


@pytest.mark.parametrize("field", COUNTERS + ["overhead_us", "init_time_us"])
def test_integer_fields_are_signed_64_bit(field):
    s = ForestStats()
    setattr(s, field, -1)
    assert getattr(s, field) == -1
    setattr(s, field, 2**63 - 1)
    assert getattr(s, field) == 2**63 - 1
    for bad in (2**63, -2**63 - 1, 1.0, "1"):
        with pytest.raises(TypeError):
            setattr(s, field, bad)
    assert getattr(s, field) == 2**63 - 1


@pytest.mark.parametrize("field", ["enabled", "attach_timestamp", "fast_fail"])
def test_switches(field):
    s = ForestStats()
    setattr(s, field, True)
    assert getattr(s, field) is True


def test_load_tpl(tmp_path):
    s = ForestStats()
    first = tmp_path / "a.tpl"
    first.write_bytes(b"line one\nline two\r\n")
    s.load_tpl(str(first))
    assert s.varbo_tpl == "line one\nline two\r\n"
    second = tmp_path / "b.tpl"
    second.write_text("x")
    s.load_tpl(str(second).encode())
    assert s.varbo_tpl == "x"
    s.load_tpl("")
    assert s.varbo_tpl == "x"
    empty = tmp_path / "empty"
    empty.write_text("")
    s.load_tpl(str(empty))
    assert s.varbo_tpl == ""


@pytest.mark.parametrize("path", ["missing.tpl", ".", "a\0b"])
def test_load_tpl_of_unreadable_paths_empties_the_template(tmp_path, monkeypatch, path):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a").write_text("not me")
    s = ForestStats()
    s.varbo_tpl = "old"
    s.load_tpl(path)
    assert s.varbo_tpl == ""


def test_load_tpl_is_positional():
    with pytest.raises(TypeError):
        ForestStats().load_tpl(path="x")


# Every way out of the record for a template that is not UTF-8.
TEMPLATE_READERS = {
    "property": lambda s: s.varbo_tpl,
    "serialize_forest_": _varbo.serialize_forest_,
    "__getstate__": lambda s: s.__getstate__(),
    "pickle": pickle.dumps,
}


@pytest.mark.parametrize("read", TEMPLATE_READERS.values(), ids=TEMPLATE_READERS.keys())
@pytest.mark.parametrize("content", [b"caf\xe9\n", b"\xff\xfe"])
def test_template_that_is_not_utf8(tmp_path, read, content):
    p = tmp_path / "not-utf8.tpl"
    p.write_bytes(content)
    s = ForestStats()
    s.load_tpl(str(p))
    with pytest.raises(UnicodeDecodeError):
        read(s)
    s.varbo_tpl = "fixed"
    assert s.varbo_tpl == "fixed"
