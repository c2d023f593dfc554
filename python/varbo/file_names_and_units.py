"""What every reader and writer of a recording agrees on: the units of time
and the names of the files a run leaves for readers.

A leaf: the recorder, the reports and the views all read these, so it
imports nothing, and a traced program may load it."""

__all__ = ["UNITS", "PER_SECOND", "CLOCK_NAMES", "TREES_FOLDER", "SUMMARY", "RECORD_SUFFIX"]

UNITS = ("s", "ms", "us", "ns")
# How many units make a second.
PER_SECOND = {"s": 1.0, "ms": 1e3, "us": 1e6, "ns": 1e9}
# The clock every unit is read from (the monotonic clock, as time.perf_counter reads it).
CLOCK_NAMES = {
    "s": "perf_counter",
    "ms": "perf_counter",
    "us": "perf_counter",
    "ns": "perf_counter_ns",
}

TREES_FOLDER = "trees"  # one tree file per thread, tidy however many threads ran
SUMMARY = "summary.vpaths"  # every call counted by path, beside the trees
# Record files: a thread's log appended as the program runs (see
# `varbo.recording.record_files`).
RECORD_SUFFIX = ".vrec"
