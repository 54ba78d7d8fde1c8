"""Threads, the interpreter lock and running out of memory."""
import random
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import jumble
import model


def random_texts(count, size, seed):
    generator = random.Random(seed)
    words = [b"a", b"an", b"the", b"four", b"fifth", b"sixths", b"sevenths", b"\xe0\xe1\xe2\xe3\xe4", b"end.\x1a"]
    texts = []
    for _ in range(count):
        chosen = generator.choices(words, k=size // 5)
        texts.append(b" ".join(word.replace(b"\x1a", b"") for word in chosen) + b"\n")
    return texts


def test_eight_threads_at_once_equal_one_by_one():
    texts = random_texts(8, 2 << 20, seed=8)
    alone = [jumble.jumble_text(text) for text in texts]
    assert alone[0] == model.jumbled(texts[0])
    barrier = threading.Barrier(8)

    def together(text):
        barrier.wait()
        whole = jumble.jumble_text(text)
        converter = jumble.Converter()
        pieces = b"".join(converter.feed(text[at:at + 300_000]) for at in range(0, len(text), 300_000))
        return whole, pieces + converter.finish()

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(together, texts))
    assert [whole for whole, _ in results] == alone
    assert [pieces for _, pieces in results] == alone


def test_one_converter_fed_from_two_threads_takes_one_piece_at_a_time():
    # Every piece is the same, so whichever thread feeds first, the text is
    # the pieces one after another: the words that come out are its words,
    # though the outputs may be collected in another order.
    piece = b"abcdefg hijk " * 5_000
    converter = jumble.Converter()
    outputs = []

    def feed():
        for _ in range(20):
            outputs.append(converter.feed(piece))

    threads = [threading.Thread(target=feed) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted((b"".join(outputs) + converter.finish()).split()) == sorted(model.jumbled(piece * 40).split())


def test_a_large_conversion_lets_other_threads_run_and_holds_the_buffer():
    # While jumble_text converts a bytearray with the lock let go, another
    # thread runs, and cannot resize the bytearray, which is exported. With
    # the lock held the whole time, that thread could only ever find it
    # free. Tried a few times, in case the other thread is not scheduled
    # during one conversion.
    data = bytearray(b"words of a large text " * (3 << 20))
    expected = jumble.jumble_text(bytes(data))
    for _ in range(20):
        refused = threading.Event()
        converting = threading.Event()
        done = threading.Event()

        def resize():
            converting.wait()
            while not done.is_set() and not refused.is_set():
                try:
                    data.append(0x20)
                    del data[-1]
                except BufferError:
                    refused.set()

        other = threading.Thread(target=resize)
        other.start()
        converting.set()
        result = jumble.jumble_text(data)
        done.set()
        other.join()
        assert result == expected
        if refused.is_set():
            return
    raise AssertionError("no other thread ran during a conversion of 66 MiB")


def run_limited(code):
    """Runs `code` in a Python whose address space may grow by only 64 MiB
    more; returns what it printed."""
    prologue = textwrap.dedent("""
        import jumble, resource
        def limit():
            with open("/proc/self/statm") as statm:
                pages = int(statm.read().split()[0])
            size = pages * resource.getpagesize() + (64 << 20)
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
    """)
    result = subprocess.run([sys.executable, "-c", prologue + textwrap.dedent(code)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_running_out_of_memory_is_a_memory_error():
    # The output of a text larger than the room left, and converters until
    # there is no room for another.
    assert run_limited("""
        text = b"abcd " * (40 << 20)
        limit()
        try:
            jumble.jumble_text(text)
        except MemoryError:
            print("MemoryError")
    """) == "MemoryError"
    assert run_limited("""
        converters = []
        limit()
        try:
            while True:
                converters.append(jumble.Converter())
                converters[-1].feed(b"x" * 300_000)
        except MemoryError:
            print("MemoryError after", len(converters) > 1)
    """) == "MemoryError after True"
