"""Jumbles every document of a folder on a Dask cluster, each into a file
beside it: notes.txt into notes.jumbled.txt.

    python3 dask_corpus.py FOLDER [SCHEDULER]

Without SCHEDULER it starts a cluster of worker processes on this machine;
with the address of a Dask scheduler (tcp://host:8786) it runs on that
scheduler's workers, which must see FOLDER at the same path and have jumble
installed. Each document is converted on its own, the generator starting
afresh for each, so the documents spread over any number of workers and
give the same bytes as converting them one by one. The outputs of an
earlier run are left out, so a second run writes the same files again.
"""
import pathlib
import sys

import dask.bag
import distributed

import jumble

SUFFIX = ".jumbled"


def jumbled_name(source):
    """notes.txt gives notes.jumbled.txt, README gives README.jumbled."""
    return source.with_name(source.stem + SUFFIX + source.suffix)


def is_jumbled(path):
    """Whether `path` is named as an output of this script, which a later run
    must not convert again."""
    return path.stem.endswith(SUFFIX) or path.suffix == SUFFIX


def documents(folder):
    """The documents under `folder`, as absolute paths, which the workers may
    take wherever their working folder is. Raises FileNotFoundError or
    NotADirectoryError when `folder` is not a folder."""
    folder = pathlib.Path(folder).resolve()
    if not folder.is_dir():
        raise (NotADirectoryError if folder.exists() else FileNotFoundError)(f"no folder {folder}")
    return sorted(path for path in folder.rglob("*") if path.is_file() and not is_jumbled(path))


def convert_folder(folder, client):
    """Converts every document under `folder` with the workers of `client`;
    returns how many there were."""
    pairs = [(str(source), str(jumbled_name(source))) for source in documents(folder)]
    # A few hundred documents a task, so that the scheduler's work per task
    # does not outweigh the conversion.
    bag = dask.bag.from_sequence(pairs, partition_size=500)
    # jumble.convert_file goes to the workers by name: they import jumble.
    bag.starmap(jumble.convert_file).compute(scheduler=client)
    return len(pairs)


def main(folder, scheduler=None):
    if scheduler is None:
        with distributed.LocalCluster(processes=True, threads_per_worker=1) as cluster, \
                distributed.Client(cluster) as client:
            count = convert_folder(folder, client)
    else:
        with distributed.Client(scheduler) as client:
            count = convert_folder(folder, client)
    print(f"jumbled {count} documents under {folder}")


if __name__ == "__main__":
    if not 2 <= len(sys.argv) <= 3:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except OSError as error:
        sys.exit(f"dask_corpus.py: {error}")
