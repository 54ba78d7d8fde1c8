"""The corpus example on a cluster of two worker processes."""
import pathlib
import random
import subprocess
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


def test_a_second_run_leaves_the_outputs_and_paths_are_absolute(tmp_path, monkeypatch):
    (tmp_path / "README").write_bytes(b"a file without a suffix")
    (tmp_path / "notes.txt").write_bytes(b"and one with")
    monkeypatch.chdir(tmp_path)
    for _ in range(2):
        found = dask_corpus.documents(".")
        assert found == [tmp_path / "README", tmp_path / "notes.txt"]
        for path in found:
            jumble.convert_file(path, dask_corpus.jumbled_name(path))
    assert sorted(path.name for path in tmp_path.iterdir()) == ["README", "README.jumbled", "notes.jumbled.txt",
                                                                "notes.txt"]


def test_a_missing_folder_is_an_error(tmp_path):
    script = pathlib.Path(dask_corpus.__file__)
    result = subprocess.run([sys.executable, str(script), str(tmp_path / "missing")], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode != 0
    assert "missing" in result.stderr and "jumbled" not in result.stdout
