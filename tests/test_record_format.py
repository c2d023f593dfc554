"""The record file format, as the README lays it out: a file written from
chosen events is decoded here with nothing but the README's layout and
compared with a golden copy, byte for byte; the native reader reads the
same file back."""

import pathlib
import struct

import pytest

from varbo import _recorder

GOLDEN = pathlib.Path(__file__).parent / "golden" / "record_file.txt"
SECOND = 1_000_000_000

# Calls and returns (None) at chosen clock ticks: a call written while open
# and ended later (a patch), calls too short to keep (dropped, counted by
# path), one written and then dropped (a truncation), one left open.
EVENTS = [
    ("main", 0),  # the first call writes at once
    ("leaf", 10),
    (None, 20),  # 10 ns: dropped
    ("work", 100),
    (None, 5000),
    ("late", 2 * SECOND),  # a second later: written, open
    (None, 2 * SECOND + 500),  # its end, a patch
    ("blip", 3 * SECOND),  # written open ...
    (None, 3 * SECOND + 10),  # ... then dropped: the file is cut back
]
STOP = 3 * SECOND + 100  # main is still open: closed unfinished

BLOCKS = {
    1: "names",
    2: "paths",
    3: "patches",
    4: "truncate",
    5: "records",
    6: "drops",
    7: "end",
}


def _text(data, at):
    (size,) = struct.unpack_from("<I", data, at)
    return data[at + 4 : at + 4 + size].decode("utf-8"), at + 4 + size


def _varint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def _signed(u):
    return (u >> 1) ^ -(u & 1)


def _unpack_records(data, at, count):
    """A records block's entries, each packed against the one before."""
    depth, start, end = 0, 0, 0
    entries = []
    for _ in range(count):
        fields = []
        for _ in range(4):
            value, at = _varint(data, at)
            fields.append(value)
        head, name, start_delta, span = fields
        new_depth = depth + 1 - _signed(head >> 2)
        base = end if new_depth <= depth and end != 0 else start
        start = base + _signed(start_delta)
        end = 0 if span == 0 else start + _signed(span - 1)
        depth = new_depth
        flags = "+unfinished" if head & 2 else ""
        entries.append(f"({name}{flags}, {depth}, {start}, {end})")
    return entries, at


def _unpack_drops(data, at, count):
    entries = []
    for _ in range(count):
        path, at = _varint(data, at)
        calls, at = _varint(data, at)
        ticks_sum, at = _varint(data, at)
        entries.append(f"({path}, {calls}, {_signed(ticks_sum)})")
    return entries, at


def decode(data):
    """The file as lines, read by the README's layout alone."""
    magic, version, header_size, pid, mode, ident, ticks, threshold = struct.unpack_from(
        "<8sIIIIQdd", data, 0
    )
    at = 48
    texts = []
    for _ in range(4):
        text, at = _text(data, at)
        texts.append(text)
    assert at == header_size
    lines = [
        f"header {magic.decode()} version={version} pid={pid} mode={mode} ident={ident} "
        f"ticks_per_unit={ticks:g} threshold={threshold:g} unit={texts[0]} clock={texts[1]} "
        f"thread={texts[2]} "
        f"program={texts[3]}"
    ]
    while at < len(data):
        kind, count, arg = struct.unpack_from("<IIQ", data, at)
        at += 16
        entries = []
        if kind in (5, 6):
            (size,) = struct.unpack_from("<I", data, at)
            entries, end = (_unpack_records if kind == 5 else _unpack_drops)(data, at + 4, count)
            assert end == at + 4 + size
            at = end
        elif kind == 7:
            entries = [f"depth={count}"]
        for _ in range(count if kind in (1, 2, 3) else 0):
            if kind == 1:
                text, at = _text(data, at)
                entries.append(repr(text))
            elif kind == 2:
                entries.append(str(struct.unpack_from("<II", data, at)))
                at += 8
            elif kind == 3:
                index, end, flags, _ = struct.unpack_from("<QqII", data, at)
                entries.append(f"({index}, {end}, {flags:#x})")
                at += 24
        lines.append(f"{BLOCKS[kind]} arg={arg} " + " ".join(entries))
    return lines


def _write(path):
    _recorder._replay(EVENTS, stop_at=STOP, record_path=str(path))
    return path.read_bytes()


def test_the_layout_is_the_documented_one(tmp_path):
    data = _write(tmp_path / "t.vrec")
    hexdump = [data[i : i + 24].hex(" ") for i in range(0, len(data), 24)]
    assert "\n".join(decode(data) + ["", *hexdump]) + "\n" == GOLDEN.read_text(encoding="utf-8")


def test_the_native_reader_reads_it_back(tmp_path):
    path = tmp_path / "t.vrec"
    _write(path)
    scan = _recorder.TreeTextScan()
    info = scan.read_records(str(path), _recorder.ScanOptions(unfinished="U"))
    names = scan.names()
    calls = {names[f]: c for f, c in zip(info.functions, info.function_calls)}
    # Every call, the dropped ones too; main ended unfinished at the stop.
    assert calls == {"main": 1, "leaf": 1, "work": 1, "late": 1, "blip": 1}
    header = info.header
    assert (header.pid, header.program, header.thread, header.unit) == (
        4242,
        "replay.py",
        "MainThread",
        "s",
    )
    assert (info.count, info.kept, info.unfinished_calls) == (5, 3, 1)
    assert info.finished and header.mode == 0


def test_a_file_cut_short_is_read_up_to_the_cut(tmp_path):
    path = tmp_path / "t.vrec"
    data = _write(path)
    path.write_bytes(data[:-5])  # the writer died writing its last block
    info = _recorder.TreeTextScan().read_records(str(path))
    assert info.error == ""
    path.write_bytes(b"VARBOREC" + data[8:12].replace(b"\x02", b"\x09") + data[12:])
    assert "version 9" in _recorder.TreeTextScan().read_records(str(path)).error


def _varint_bytes(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def _records_block(first, packed):
    return struct.pack("<IIQ", 5, 1, first) + struct.pack("<I", len(packed)) + packed


@pytest.mark.parametrize("block", [
    # Drops for a path the file never named (a huge one would have cost
    # memory by its number).
    struct.pack("<IIQ", 6, 1, 0) + struct.pack("<I", 7) + _varint_bytes(2**31) + b"\x01\x02",
    # A record whose start and end overflow when added up.
    _records_block(3, b"\x00\x00" + _varint_bytes(2**64 - 2) + _varint_bytes(2**64 - 1)),
    # A record deeper than the one before allows.
    _records_block(3, b"\x0c\x00\x01\x01"),
])
def test_a_damaged_block_is_said_not_followed(tmp_path, block):
    path = tmp_path / "t.vrec"
    data = _write(path)
    path.write_bytes(data + block)
    info = _recorder.TreeTextScan().read_records(str(path))
    assert isinstance(info.error, str)  # said or read up to it, never a crash


_NOT_TIMELINES = "timelines: ChromeTrace or SpeedscopeTrace objects"


@pytest.mark.parametrize("options, wrong", [
    (lambda: _recorder.ScanOptions(timelines=["trace.json"]), _NOT_TIMELINES),
    (lambda: _recorder.ScanOptions(timelines=[1]), _NOT_TIMELINES),
    (lambda: _recorder.ScanOptions(timelines=1), "incompatible"),
    (lambda: _recorder.ExportOptions(timelines=[object()]), _NOT_TIMELINES),
])
def test_options_refuse_what_is_not_a_writer(options, wrong):
    with pytest.raises(TypeError, match=wrong):
        options()


def test_a_closed_trace_in_the_options_is_refused_when_read(tmp_path):
    path = tmp_path / "t.vrec"
    _write(path)
    chrome = _recorder.ChromeTrace(str(tmp_path / "t.json"), 0.0, "CLOCK_MONOTONIC", "s")
    chrome.close()
    with pytest.raises(ValueError, match="closed"):
        _recorder.TreeTextScan().read_records(str(path), _recorder.ScanOptions(timelines=[chrome]))
