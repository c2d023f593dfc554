"""The record file format, as the README lays it out: a file written from
chosen events is decoded here with nothing but the README's layout and
compared with a golden copy, byte for byte; the native reader reads the
same file back. Both versions: the plain one, and the one that keeps each
call's CPU time as well (``--cpu``)."""

import pathlib
import struct

import pytest

from varbo import _recorder

GOLDEN = pathlib.Path(__file__).parent / "golden"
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
# The thread's CPU clock at each event: leaf burns 10 ns, work 2,910 of its
# 4,900, late 400 of 500, blip 5 of 10, and main all 5,005 by the stop.
CPU_CLOCK = [0, 10, 20, 90, 3000, 4000, 4400, 5000, 5005]
CPU_USED = {"main": 5005, "leaf": 10, "work": 2910, "late": 400, "blip": 5}
# (golden file, the record file's version, the CPU clock given or None)
VERSIONS = [("record_file.txt", 2, None), ("record_file_cpu.txt", 3, CPU_CLOCK)]

BLOCKS = {
    1: "names",
    2: "paths",
    3: "patches",
    4: "truncate",
    5: "records",
    6: "drops",
    7: "end",
    9: "cpu clock",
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


def _unpack_records(data, at, count, cpu):
    """A records block's entries, each packed against the one before; with
    `cpu`, each call's CPU time used (or its CPU clock at the start, when
    still open) last."""
    depth, start, end, clock = 0, 0, 0, 0
    entries = []
    for _ in range(count):
        fields = []
        for _ in range(5 if cpu else 4):
            value, at = _varint(data, at)
            fields.append(value)
        head, name, start_delta, span = fields[:4]
        new_depth = depth + 1 - _signed(head >> 2)
        base = end if new_depth <= depth and end != 0 else start
        start = base + _signed(start_delta)
        end = 0 if span == 0 else start + _signed(span - 1)
        depth = new_depth
        flags = "+unfinished" if head & 2 else ""
        used = ""
        if cpu and end:
            used = f", cpu {end - start - _signed(fields[4])}"
        elif cpu:
            clock += _signed(fields[4])
            used = f", cpu clock {clock}"
        entries.append(f"({name}{flags}, {depth}, {start}, {end}{used})")
    return entries, at


def _unpack_drops(data, at, count, cpu):
    entries = []
    for _ in range(count):
        path, at = _varint(data, at)
        calls, at = _varint(data, at)
        ticks_sum, at = _varint(data, at)
        used = ""
        if cpu:
            idle, at = _varint(data, at)
            used = f", cpu {_signed(ticks_sum) - _signed(idle)}"
        entries.append(f"({path}, {calls}, {_signed(ticks_sum)}{used})")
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
    cpu = version == 3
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
            entries, end = (_unpack_records if kind == 5 else _unpack_drops)(data, at + 4, count, cpu)
            assert end == at + 4 + size
            at = end
        elif kind == 7:
            entries = [f"depth={count}"]
        elif kind == 9:
            entries = ["(the thread's CPU clock)"]
        for _ in range(count if kind in (1, 2, 3) else 0):
            if kind == 1:
                text, at = _text(data, at)
                entries.append(repr(text))
            elif kind == 2:
                entries.append(str(struct.unpack_from("<II", data, at)))
                at += 8
            elif kind == 3:
                index, end, flags, _ = struct.unpack_from("<QqII", data, at)
                at += 24
                used = ""
                if cpu:
                    used = ", cpu {}".format(*struct.unpack_from("<q", data, at))
                    at += 8
                entries.append(f"({index}, {end}, {flags:#x}{used})")
        lines.append(f"{BLOCKS[kind]} arg={arg} " + " ".join(entries))
    return lines


def _write(path, cpu_clock=None):
    _recorder._replay(EVENTS, stop_at=STOP, record_path=str(path), cpu_clock=cpu_clock)
    return path.read_bytes()


@pytest.mark.parametrize("golden, version, cpu_clock", VERSIONS)
def test_the_layout_is_the_documented_one(tmp_path, golden, version, cpu_clock):
    data = _write(tmp_path / "t.vrec", cpu_clock)
    assert struct.unpack_from("<I", data, 8) == (version,)
    hexdump = [data[i : i + 24].hex(" ") for i in range(0, len(data), 24)]
    assert "\n".join(decode(data) + ["", *hexdump]) + "\n" == (GOLDEN / golden).read_text(encoding="utf-8")


def _cpu_ns(scan, info):
    """{function: CPU nanoseconds} from a pass over a record file."""
    names = scan.names()
    return {names[f]: round(c * 1e9) for f, c in zip(info.functions, info.function_cpu_self)}


@pytest.mark.parametrize("golden, version, cpu_clock", VERSIONS)
def test_the_native_reader_reads_it_back(tmp_path, golden, version, cpu_clock):
    path = tmp_path / "t.vrec"
    _write(path, cpu_clock)
    scan = _recorder.TreeTextScan()
    info = scan.read_records(str(path), _recorder.ScanOptions(unfinished="U"))
    names = scan.names()
    calls = {names[f]: c for f, c in zip(info.functions, info.function_calls)}
    # Every call, the dropped ones too; main ended unfinished at the stop.
    assert calls == {"main": 1, "leaf": 1, "work": 1, "late": 1, "blip": 1}
    if cpu_clock is None:
        assert info.cpu_total is None and info.function_cpu_self is None
    else:
        # Kept, patched and dropped calls alike; main's self time is what
        # its children did not use.
        used = dict(CPU_USED, main=CPU_USED["main"] - sum(CPU_USED.values()) + CPU_USED["main"])
        assert _cpu_ns(scan, info) == used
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


def test_calls_a_killed_run_left_open_use_the_cpu_clock_last_written(tmp_path):
    path = tmp_path / "t.vrec"
    data = _write(path, CPU_CLOCK)
    # Cut before main's end is patched in, as if killed there: main then
    # used what the clock read when last written (blip's start), all but
    # what its children used being its own.
    path.write_bytes(data[: data.rindex(struct.pack("<IIQQ", 3, 1, 0, 0))])
    scan = _recorder.TreeTextScan()
    info = scan.read_records(str(path))
    assert info.error == "" and info.unfinished_calls == 1
    used = _cpu_ns(scan, info)
    assert used["main"] == 5000 - used["leaf"] - used["work"] - used["late"]
    assert (used["late"], used["work"]) == (400, 2910)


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
    # A record of one tick whose CPU time (in a file that has it) wraps
    # round, or whose CPU field is cut off.
    _records_block(3, b"\x00\x00\x02\x03" + _varint_bytes(2**64 - 1)),
    _records_block(3, b"\x00\x00\x02\x03" + _varint_bytes(2**63 - 1)),
    _records_block(3, b"\x00\x00\x01\x03\x80"),
    # Drops whose CPU time is far above their time.
    struct.pack("<IIQ", 6, 1, 0) + struct.pack("<I", 12) + b"\x01\x01\x02" + _varint_bytes(2**63 - 1),
])
@pytest.mark.parametrize("cpu_clock", [None, CPU_CLOCK])
def test_a_damaged_block_is_said_not_followed(tmp_path, block, cpu_clock):
    path = tmp_path / "t.vrec"
    data = _write(path, cpu_clock)
    path.write_bytes(data + block)
    info = _recorder.TreeTextScan().read_records(str(path))
    assert isinstance(info.error, str)  # said or read up to it, never a crash
    # and what is read is never more CPU time than time
    for cpu, total in zip(info.cpu_total or [], info.total):
        assert 0 <= cpu <= total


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


def _many_calls(n):
    """Events and CPU clock readings for `n` calls of a and b in turn under
    main, each 1,000 ns, a using 3 ns of CPU and b 5: enough for several
    chunks of the log. Every 3,000 calls two seconds pass (a write in the
    middle of a chunk); "long" opens near the start and ends near the end,
    using 7 ns of its own, and main uses 11 of its own."""
    events, clock = [("main", 0)], [0]
    t = cpu = 0

    def event(name):
        events.append((name, t))
        clock.append(cpu)

    for i in range(n):
        if i == 100:
            event("long")
        if i == n // 2:
            cpu += 7
        name = "ab"[i % 2]
        t += 10
        event(name)
        t += 1000
        cpu += 3 if name == "a" else 5
        event(None)
        if i % 3000 == 2999:
            t += 2 * SECOND
        if i == n - 100:
            event(None)  # long ends
    cpu += 11
    t += 10
    event(None)  # main ends
    return events, clock


def test_cpu_times_of_many_chunks_are_each_their_own_calls(tmp_path):
    n = 20_000
    events, clock = _many_calls(n)
    path = tmp_path / "t.vrec"
    _recorder._replay(events, record_path=str(path), cpu_clock=clock)
    scan = _recorder.TreeTextScan()
    info = scan.read_records(str(path))
    assert info.error == "" and info.kept == n + 2
    assert _cpu_ns(scan, info) == {"main": 11, "long": 7, "a": 3 * n // 2, "b": 5 * n // 2}

