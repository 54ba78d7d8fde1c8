"""Jumbles every document of a folder on a Dask cluster, each into a file
beside it: notes.txt into notes.jumbled.txt.

    python3 dask_corpus.py [--bytes] FOLDER [SCHEDULER]

The documents are taken as UTF-8 text and converted by letters, so the
outputs are UTF-8 too; --bytes converts their bytes instead, as the jumble
program does, which splits letters of more than one byte. Without SCHEDULER
it starts a cluster of worker processes on this machine; with the address
of a Dask scheduler (tcp://host:8786) it runs on that scheduler's workers,
which must see FOLDER at the same path and have jumble installed. Each
document is converted on its own, the generator starting afresh for each,
so the documents spread over any number of workers and give the same bytes
as converting them one by one. The outputs of an earlier run are left out,
so a second run writes the same files again.
"""
import argparse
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


def convert_folder(folder, client, unit="letters"):
    """Converts every document under `folder` with the workers of `client`,
    by `unit`, "letters" or "bytes"; returns how many there were."""
    pairs = [(str(source), str(jumbled_name(source))) for source in documents(folder)]
    # A few hundred documents a task, so that the scheduler's work per task
    # does not outweigh the conversion.
    bag = dask.bag.from_sequence(pairs, partition_size=500)
    # jumble.convert_file goes to the workers by name: they import jumble.
    bag.starmap(jumble.convert_file, unit=unit).compute(scheduler=client)
    return len(pairs)


def main(folder, scheduler=None, unit="letters"):
    if scheduler is None:
        with distributed.LocalCluster(processes=True, threads_per_worker=1) as cluster, \
                distributed.Client(cluster) as client:
            count = convert_folder(folder, client, unit)
    else:
        with distributed.Client(scheduler) as client:
            count = convert_folder(folder, client, unit)
    print(f"jumbled {count} documents under {folder}")


def parser():
    parser = argparse.ArgumentParser(prog="dask_corpus.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--bytes", dest="unit", action="store_const", const="bytes", default="letters",
                        help="convert bytes, as the jumble program does, not the letters of UTF-8 text")
    parser.add_argument("folder", metavar="FOLDER")
    parser.add_argument("scheduler", nargs="?", metavar="SCHEDULER", help="a Dask scheduler's address")
    return parser


if __name__ == "__main__":
    options = parser().parse_args()
    try:
        main(options.folder, options.scheduler, options.unit)
    except OSError as error:
        sys.exit(f"dask_corpus.py: {error}")
