"""The corpus example on a cluster of two worker processes."""
import pathlib
import random
import sys

import pytest

import jumble

distributed = pytest.importorskip("distributed")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
import dask_corpus  # noqa: E402


def test_a_corpus_on_two_workers_equals_converting_one_by_one(tmp_path):
    generator = random.Random(20_000)
    words = ["a", "the", "word", "words", "jumble", "exchanges", "neighbouring", "bytes", "\u0421\u043b\u043e\u0432\u043e"]
    texts = {}
    for number in range(20_000):
        folder = tmp_path / f"part{number % 7}"
        folder.mkdir(exist_ok=True)
        path = folder / f"doc{number}.txt"
        text = " ".join(generator.choices(words, k=generator.randrange(0, 40))).encode("cp1251")
        path.write_bytes(text)
        texts[path] = text
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert dask_corpus.convert_folder(tmp_path, client) == 20_000
    for path, text in texts.items():
        assert dask_corpus.jumbled_name(path).read_bytes() == jumble.jumble_text(text), path
    # A second run converts the sources again, not the results.
    assert len(dask_corpus.documents(tmp_path)) == 20_000
