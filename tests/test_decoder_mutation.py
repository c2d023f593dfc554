"""Bounded, deterministic mutation testing of every decoder (the node, tree
and forest readers, Tree.deserialize, the three __setstate__ and
zeph_recover): every mutated text must give a record or ValueError,
IndexError, TypeError or a UnicodeError, and records must stay usable."""
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import mutation_campaign  # noqa: E402

sys.path.insert(0, str(HERE.parent / "fuzz"))
import decoders  # noqa: E402

COUNT = 30_000


def test_the_seed_corpus_is_valid():
    # Each seed is read by at least one decoder, and almost all read back to
    # themselves, so mutations start from meaningful input.
    seeds = mutation_campaign.load_seeds()
    assert len(seeds) >= 10
    readers = [(decoders._varbo.deserialize_node_, decoders._varbo.serialize_node_),
               (decoders._varbo.deserialize_tree_, decoders._varbo.serialize_tree_),
               (decoders._varbo.deserialize_forest_, decoders._varbo.serialize_forest_),
               (decoders._varbo.zeph_recover, decoders._varbo.zeph_transform)]
    exact = 0
    for seed in seeds:
        text = seed.decode("utf-8")
        decoders.exercise(text)
        written = []
        for read, write in readers:
            try:
                written.append(write(read(text)))
            except (ValueError, IndexError):
                pass
        assert written, seed
        exact += text in written
    assert exact >= len(seeds) - 1


def test_mutations_are_deterministic():
    seeds = mutation_campaign.load_seeds()
    assert [mutation_campaign.mutated(i, seeds) for i in range(200)] == \
           [mutation_campaign.mutated(i, seeds) for i in range(200)]
    assert len({mutation_campaign.mutated(i, seeds) for i in range(200)}) > 150


@pytest.mark.parametrize("campaign_seed", [0, 1])
def test_mutated_texts(campaign_seed):
    proc = subprocess.run(
        [sys.executable, str(HERE / "mutation_campaign.py"), str(COUNT // 2), str(campaign_seed)],
        capture_output=True, timeout=1800)
    stdout = proc.stdout.decode("utf-8", "replace")
    progress = [line for line in proc.stderr.decode("utf-8", "replace").splitlines()
                if line.startswith("at ")]
    assert proc.returncode == 0, (
        proc.returncode, progress[-1:], stdout[-3000:],
        "reproduce with: python tests/mutation_campaign.py --show INDEX")
    assert stdout.endswith(f"done {COUNT // 2}\n")
