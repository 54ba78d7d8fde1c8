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


WORDS = ["a", "the", "word", "words", "jumble", "exchanges", "neighbouring", "bytes", "\u0421\u043b\u043e\u0432\u043e",
         "\u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445", "e\u0301tude",
         "\U0001f44d\U0001f3fd\U0001f44d\U0001f3fd\U0001f44d"]


def corpus(folder, count):
    """`count` UTF-8 documents in seven folders under `folder`, by path."""
    generator = random.Random(count)
    texts = {}
    for number in range(count):
        part = folder / f"part{number % 7}"
        part.mkdir(parents=True, exist_ok=True)
        path = part / f"doc{number}.txt"
        text = " ".join(generator.choices(WORDS, k=generator.randrange(0, 40))).encode()
        path.write_bytes(text)
        texts[path] = text
    return texts


def test_a_corpus_on_two_workers_equals_converting_one_by_one(tmp_path):
    by_letters = corpus(tmp_path / "letters", 20_000)
    by_bytes = corpus(tmp_path / "bytes", 2_000)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert dask_corpus.convert_folder(tmp_path / "letters", client) == 20_000
        assert dask_corpus.convert_folder(tmp_path / "bytes", client, unit="bytes") == 2_000
    for path, text in by_letters.items():
        output = dask_corpus.jumbled_name(path).read_bytes()
        output.decode()  # UTF-8, as the documents are
        assert output == jumble.jumble_text(text, unit="letters"), path
    for path, text in by_bytes.items():
        assert dask_corpus.jumbled_name(path).read_bytes() == jumble.jumble_text(text), path
    # A second run converts the sources again, not the results.
    assert len(dask_corpus.documents(tmp_path / "letters")) == 20_000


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


def test_the_script_converts_by_letters_or_with_bytes_by_bytes(tmp_path):
    script = pathlib.Path(dask_corpus.__file__)
    source = tmp_path / "notes.txt"
    text = " ".join(WORDS).encode()
    source.write_bytes(text)
    for options, unit in (([], "letters"), (["--bytes"], "bytes")):
        result = subprocess.run([sys.executable, str(script), *options, str(tmp_path)], capture_output=True, text=True,
                                timeout=120)
        assert (result.returncode, result.stdout) == (0, f"jumbled 1 documents under {tmp_path}\n"), result.stderr
        assert dask_corpus.jumbled_name(source).read_bytes() == jumble.jumble_text(text, unit=unit), options


def test_a_missing_folder_is_an_error(tmp_path):
    script = pathlib.Path(dask_corpus.__file__)
    result = subprocess.run([sys.executable, str(script), str(tmp_path / "missing")], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode != 0
    assert "missing" in result.stderr and "jumbled" not in result.stdout
