"""How a record file is written: created new, never over a file already
there, and locked while its writer lives, so that a reader tells a live
writer's file from one left behind."""
import os

from varbo import _recorder
from varbo.recording.record_files import writer_is_gone
from varbo.running.tracer import Tracer

EVENTS = [("main", 0), ("work", 10), (None, 20), (None, 30)]


def test_a_file_already_there_is_left_as_it_is(tmp_path):
    path = tmp_path / "t.vrec"
    path.write_bytes(b"someone else's")
    _recorder._replay(EVENTS, record_path=str(path))
    assert path.read_bytes() == b"someone else's"
    fresh = tmp_path / "fresh.vrec"
    _recorder._replay(EVENTS, record_path=str(fresh))
    assert fresh.read_bytes().startswith(b"VARBOREC")


def _work():
    return sum(range(10))


def test_a_record_file_is_locked_while_its_writer_records(tmp_path):
    folder = tmp_path / "records"
    folder.mkdir()
    tracer = Tracer()
    tracer.record_into(str(folder), "test")
    tracer.start()
    try:
        for _ in range(3):
            _work()
        files = [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".vrec")]
        assert files
        assert not any(writer_is_gone(f) for f in files)
    finally:
        tracer.stop()
