"""The native timeline writers, ChromeTrace and SpeedscopeTrace: to a path
or to a file descriptor the caller keeps open, the same bytes; a
destination that cannot be written is an OSError saying which and why."""
import os

import pytest

from varbo import _recorder


def write_chrome(out):
    trace = _recorder.ChromeTrace(out, 0.0, "CLOCK_MONOTONIC", "s")
    trace.process(1, "varbo", 1)
    trace.thread(1, 1, "main", 1)
    trace.close()


def write_speedscope(out):
    trace = _recorder.SpeedscopeTrace(out, "varbo", 0.0)
    trace.profile('{"type":"sampled","name":"all","unit":"nanoseconds","startValue":0,'
                  '"endValue":1,"samples":[[0]],"weights":[1]}')
    trace.close(['{"name":"f"}'])


WRITERS = {"chrome": write_chrome, "speedscope": write_speedscope}


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS.keys())
def test_a_descriptor_gets_what_a_path_gets_and_stays_open(tmp_path, write):
    write(str(tmp_path / "by_path.json"))
    fd = os.open(tmp_path / "by_fd.json", os.O_WRONLY | os.O_CREAT)
    try:
        os.write(fd, b"before ")
        write(fd)
        os.write(fd, b" after")
    finally:
        os.close(fd)
    expected = b"before " + (tmp_path / "by_path.json").read_bytes() + b" after"
    assert (tmp_path / "by_fd.json").read_bytes() == expected


def closed_descriptor(tmp_path):
    fd = os.open(tmp_path / "closed", os.O_WRONLY | os.O_CREAT)
    os.close(fd)
    return fd, f"file descriptor {fd}: Bad file descriptor"


def read_only_descriptor(tmp_path):
    (tmp_path / "read_only").write_bytes(b"")
    fd = os.open(tmp_path / "read_only", os.O_RDONLY)
    return fd, f"file descriptor {fd}: Bad file descriptor"


def full_descriptor(tmp_path):
    fd = os.open("/dev/full", os.O_WRONLY)
    return fd, f"file descriptor {fd}: No space left on device"


def full_path(tmp_path):
    return "/dev/full", "/dev/full: No space left on device"


def missing_folder(tmp_path):
    path = str(tmp_path / "missing" / "t.json")
    return path, f"{path}: No such file or directory"


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS.keys())
@pytest.mark.parametrize("destination", [closed_descriptor, read_only_descriptor, full_descriptor,
                                         full_path, missing_folder],
                         ids=lambda d: d.__name__)
def test_a_destination_that_cannot_be_written(tmp_path, write, destination):
    out, reason = destination(tmp_path)
    try:
        with pytest.raises(OSError) as raised:
            write(out)
        assert str(raised.value) == "cannot write " + reason
    finally:
        if isinstance(out, int) and destination is not closed_descriptor:
            os.close(out)
    assert not (tmp_path / "missing").exists()
