"""Coverage-guided fuzz target (atheris) for every decoder of _varbo and
zeph_recover. Run through tools/fuzz.sh, which builds the instrumented
extension; by hand:

    python fuzz/fuzz_decoders.py [libFuzzer options] WORK_CORPUS fuzz/corpus

Each input is read as UTF-8 (undecodable bytes kept as lone surrogates) and
given to all eight decoders; fuzz/decoders.py says what counts as a finding.
"""
import sys
from pathlib import Path

import atheris

sys.path.insert(0, str(Path(__file__).resolve().parent))
with atheris.instrument_imports():
    import decoders


def test_one_input(data: bytes) -> None:
    decoders.exercise_bytes(data)


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
