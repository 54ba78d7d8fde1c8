"""Threads, the interpreter lock, buffers held and given back, forks and
running out of memory. Every thread is joined with a time limit, and what
could hang or crash runs in a child Python with one."""
import gc
import mmap
import random
import subprocess
import sys
import textwrap
import threading
import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import pytest

import jumble
import model

# Seconds that a thread or a child may take before the test fails.
LIMIT = 120


def joined(thread):
    thread.join(LIMIT)
    assert not thread.is_alive(), "a thread did not end in time"


def run_python(code, limit=LIMIT):
    """Runs `code` in a child Python; returns what it printed. Fails on a
    crash, an error or a hang."""
    try:
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                                timeout=limit)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"the child Python did not end within {limit} s") from None
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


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
    barrier = threading.Barrier(8, timeout=LIMIT)

    def together(text):
        barrier.wait()
        whole = jumble.jumble_text(text)
        converter = jumble.Converter()
        pieces = b"".join(converter.feed(text[at:at + 300_000]) for at in range(0, len(text), 300_000))
        return whole, pieces + converter.finish(), jumble.jumble_texts([text, text[:1000]])

    with ThreadPoolExecutor(8) as pool:
        results = [future.result(LIMIT) for future in [pool.submit(together, text) for text in texts]]
    assert [whole for whole, _, _ in results] == alone
    assert [pieces for _, pieces, _ in results] == alone
    assert [batch for _, _, batch in results] == [[text, jumble.jumble_text(original[:1000])]
                                                  for text, original in zip(alone, texts)]


def test_one_converter_fed_from_two_threads_takes_one_piece_at_a_time():
    # Two large pieces fed at the same moment, round after round: the text is
    # one piece after the other, whichever came first, never a mix.
    first = b"".join(random_texts(1, 8 << 20, seed=1))
    second = first.replace(b"the", b"eht")
    barrier = threading.Barrier(2, timeout=LIMIT)
    for _ in range(6):
        converter = jumble.Converter()
        outputs = {}

        def feed(name, piece):
            barrier.wait()
            outputs[name] = converter.feed(piece)

        threads = [threading.Thread(target=feed, args=("first", first)),
                   threading.Thread(target=feed, args=("second", second))]
        for thread in threads:
            thread.start()
        for thread in threads:
            joined(thread)
        rest = converter.finish()
        # The conversion of one text on one thread, which the other tests
        # hold against the model.
        assert (outputs["first"] + outputs["second"] + rest == jumble.jumble_text(first + second)
                or outputs["second"] + outputs["first"] + rest == jumble.jumble_text(second + first))


def test_a_converter_initialised_again_while_another_thread_feeds_it_waits():
    # __init__ starts a new text once the feed that another thread makes has
    # returned, which converts its piece as the converter it began with.
    printed = run_python("""
        import threading, time, jumble
        piece = b"abcdefg hij " * (4 << 20)
        expected = jumble.Converter().feed(piece)
        fresh = jumble.jumble_text(b"The quick brown fox.", seed=8)
        for _ in range(5):
            converter = jumble.Converter()
            feeding = threading.Event()
            fed = []

            def feed():
                feeding.set()
                fed.append(converter.feed(piece))

            feeder = threading.Thread(target=feed)
            feeder.start()
            feeding.wait(60)
            time.sleep(0.01)
            converter.__init__(seed=8)
            feeder.join(60)
            print(fed == [expected], converter.feed(b"The quick brown fox.") + converter.finish() == fresh)
    """)
    assert printed.splitlines() == ["True True"] * 5


def held_while_converting(call, data):
    """Whether, while `call(data)` converts a bytearray, another thread ran
    and found it exported, so that it could not be resized. With the lock
    held the whole time, that thread could only ever find it free. Tried a
    few times, in case the other thread is not scheduled during one call."""
    for _ in range(20):
        refused = threading.Event()
        converting = threading.Event()
        done = threading.Event()

        def resize():
            converting.wait(LIMIT)
            while not done.is_set() and not refused.is_set():
                try:
                    data.append(0x20)
                    del data[-1]
                except BufferError:
                    refused.set()

        other = threading.Thread(target=resize)
        other.start()
        converting.set()
        try:
            call(data)
        finally:
            done.set()
            joined(other)
        if refused.is_set():
            return True
    return False


@pytest.mark.parametrize("call", [jumble.jumble_text, lambda data: jumble.Converter().feed(data),
                                  lambda data: jumble.jumble_texts([data, b"x"])],
                         ids=["jumble_text", "Converter.feed", "jumble_texts"])
def test_a_large_conversion_lets_other_threads_run_and_holds_the_buffer(call):
    data = bytearray(b"words of a large text " * (3 << 20))
    assert held_while_converting(call, data), "no other thread ran during a conversion of 66 MiB"


def buffers_given_back(call):
    """Calls `call` on a bytearray and an mmap, then resizes and closes them:
    which fails while the call still holds their buffers."""
    data = bytearray(b"some words " * 1000)
    memory = mmap.mmap(-1, 11_000)
    memory.write(b"some words " * 1000)
    for buffer in (data, memory):
        try:
            call(buffer)
        except Exception:
            pass
    data.extend(b"more")
    memory.close()


def test_the_caller_s_buffers_are_given_back():
    calls = [
        jumble.jumble_text,
        lambda data: jumble.jumble_text(data, unit="letters"),
        lambda data: jumble.Converter().feed(data),
        lambda data: jumble.jumble_texts([data, data]),
        # Given back after a failure too: a later text or the unit is wrong.
        lambda data: jumble.jumble_texts([data, 5]),
        lambda data: jumble.jumble_texts([data, "str"], unit="bytes"),
    ]
    for call in calls:
        buffers_given_back(call)


def test_a_converter_or_convert_file_in_one_thread_lets_the_others_run():
    # A FIFO whose writer is another Python thread: with the lock kept by the
    # reader, the writer could never write, and the two would wait forever.
    printed = run_python("""
        import os, tempfile, threading, jumble
        folder = tempfile.mkdtemp()
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        text = b"words from another thread " * 200_000

        def write():
            with open(fifo, "wb") as out:
                for at in range(0, len(text), 65536):
                    out.write(text[at:at + 65536])

        writer = threading.Thread(target=write)
        writer.start()
        jumble.convert_file(fifo, os.path.join(folder, "out"))
        writer.join(60)
        with open(os.path.join(folder, "out"), "rb") as result:
            print(result.read() == jumble.jumble_text(text), writer.is_alive())

        # A converter fed from a pipe in pieces, while another thread writes.
        read_end, write_end = os.pipe()
        writer = threading.Thread(target=lambda: (os.write(write_end, text), os.close(write_end)))
        writer.start()
        converter = jumble.Converter()
        out = []
        with os.fdopen(read_end, "rb") as pipe:
            while piece := pipe.read(1 << 20):
                out.append(converter.feed(piece))
        writer.join(60)
        print(b"".join(out) + converter.finish() == jumble.jumble_text(text))
    """, limit=30)
    assert printed.split() == ["True", "False", "True"]


def test_another_thread_writing_into_the_bytes_being_converted_cannot_crash_it():
    # The text changes under the conversion, an end of text among the
    # changes: what comes out is unspecified, but stays within the bound and
    # the process goes on.
    printed = run_python("""
        import threading, jumble
        data = bytearray(b"abcdefg hijklmn " * (1 << 16))
        done = threading.Event()

        def scribble():
            values = b"\\x1a \\x1aa\\x00\\xff\\n"
            at = 0
            while not done.is_set():
                for where in range(at % 97, len(data), 4099):
                    data[where] = values[where % len(values)]
                at += 1

        other = threading.Thread(target=scribble)
        other.start()
        try:
            for _ in range(300):
                assert len(jumble.jumble_text(data)) <= len(data) + 1
                assert len(jumble.jumble_text(data, unit="letters")) <= len(data) + 1
                converter = jumble.Converter()
                assert len(converter.feed(data) + converter.finish()) <= len(data) + 1
        finally:
            done.set()
            other.join(60)
        print("survived")
    """)
    assert printed == "survived"


def test_a_child_forked_while_another_thread_feeds_a_converter_does_not_hang():
    # The thread that held the converter's lock is not in the child: there
    # the converter refuses to go on, and a new one works.
    printed = run_python("""
        import os, threading, time, jumble
        converter = jumble.Converter()
        piece = b"abcdefg " * (8 << 20)
        started = threading.Event()
        stop = threading.Event()

        def feed():
            while not stop.is_set():
                started.set()
                converter.feed(piece)

        feeder = threading.Thread(target=feed)
        feeder.start()
        started.wait(60)
        time.sleep(0.05)
        child = os.fork()
        if child == 0:
            try:
                converter.feed(b"more words")
                status = 3
            except RuntimeError:
                status = 4
            fresh = jumble.Converter()
            if fresh.feed(b"abcd ") != b"acbd ":
                status = 5
            os._exit(status)
        stop.set()
        feeder.join(60)
        for _ in range(600):
            pid, status = os.waitpid(child, os.WNOHANG)
            if pid:
                print(os.waitstatus_to_exitcode(status))
                break
            time.sleep(0.1)
        else:
            os.kill(child, 9)
            print("the child hung")
    """)
    # 4: it was in the middle of a call; 3: the fork fell between two calls.
    assert printed in ("3", "4")


def run_limited(code):
    """Runs `code` in a Python whose address space may grow by only 64 MiB
    more after it calls limit(); returns what it printed."""
    return run_python(textwrap.dedent("""
        import jumble, resource, tracemalloc
        def limit():
            with open("/proc/self/statm") as statm:
                pages = int(statm.read().split()[0])
            size = pages * resource.getpagesize() + (64 << 20)
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
    """) + textwrap.dedent(code))


def test_running_out_of_memory_is_a_memory_error():
    # The output of a text larger than the room left, and converters until
    # there is no room for another.
    assert run_limited("""
        text = b"abcd " * (40 << 20)
        limit()
        for call in (jumble.jumble_text, lambda text: jumble.jumble_text(text, unit="letters"),
                     lambda text: jumble.jumble_texts([text])):
            try:
                call(text)
            except MemoryError:
                print("MemoryError")
    """).split() == ["MemoryError"] * 3
    assert run_limited("""
        converters = []
        limit()
        try:
            while True:
                converters.append(jumble.Converter())
        except MemoryError:
            print("MemoryError after", len(converters) > 1)
    """) == "MemoryError after True"


def test_a_conversion_that_runs_out_of_memory_on_a_helper_is_a_memory_error():
    # The outputs are made before the texts are converted; then converting
    # a long str, whose UTF-8 and its output take four times the room of
    # the output object, runs out of memory. The calling thread converts
    # the first text, a long one, while a helper takes the str.
    printed = run_python("""
        import jumble, resource
        texts = [b"abcdefg hij " * (1 << 20), "é" * (16 << 20)] + [b"a short text"] * 30
        with open("/proc/self/statm") as statm:
            pages = int(statm.read().split()[0])
        size = pages * resource.getpagesize() + (56 << 20)
        for _ in range(5):
            resource.setrlimit(resource.RLIMIT_AS, (size, resource.RLIM_INFINITY))
            try:
                jumble.jumble_texts(texts)
                print("converted")
            except MemoryError:
                print("MemoryError")
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(jumble.jumble_texts(texts) == [jumble.jumble_text(text) for text in texts])
    """)
    assert printed.split() == ["MemoryError"] * 5 + ["True"]


def test_helpers_started_where_memory_is_short_never_end_the_process():
    # Each helper takes a stack of 512 KiB and the pages about it, and then
    # allocates its thread-local data on its first touch: with the stacks
    # in, a band of limits a few KiB wide may leave no room for that. The
    # band lies a little above the room the stacks take; limits about it
    # are swept in steps of 8 KiB, each in a child forked before any thread
    # is started, so that every one starts from the same memory.
    printed = run_python("""
        import os, resource, jumble
        texts = [b"abcdefg hijklmn " * 64] * 2000
        helpers = len(os.sched_getaffinity(0)) - 1
        stacks = helpers * (524 << 10)
        outcomes = set()
        for headroom in range(stacks + (3 << 19), stacks + (7 << 19), 8 << 10):
            child = os.fork()
            if child == 0:
                with open("/proc/self/statm") as statm:
                    size = int(statm.read().split()[0]) * resource.getpagesize() + headroom
                resource.setrlimit(resource.RLIMIT_AS, (size, size))
                try:
                    os._exit(0 if jumble.jumble_texts(texts)[-1] == jumble.jumble_text(texts[-1]) else 1)
                except MemoryError:
                    os._exit(2)
            outcomes.add(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
        print(*sorted(outcomes))
    """)
    # 0: converted, 2: MemoryError; an abort is 127 or -6.
    assert set(printed.split()) <= {"0", "2"}, printed


def test_converters_made_until_memory_runs_out_at_every_point():
    # Memory runs out at another point of making a converter each round:
    # each time a MemoryError, never a crash.
    printed = run_python("""
        import jumble, resource
        infinite = (resource.RLIM_INFINITY, resource.RLIM_INFINITY)
        errors = 0
        for round in range(200):
            with open("/proc/self/statm") as statm:
                pages = int(statm.read().split()[0])
            size = pages * resource.getpagesize() + (4 << 20) + round * 1160
            converters = []
            resource.setrlimit(resource.RLIMIT_AS, (size, resource.RLIM_INFINITY))
            try:
                while True:
                    converters.append(jumble.Converter(seed=round))
            except MemoryError:
                errors += 1
            resource.setrlimit(resource.RLIMIT_AS, infinite)
            del converters
        print(errors)
    """)
    assert printed == "200"


def test_a_converter_that_ran_out_of_memory_refuses_to_go_on():
    # Text would be missing: the words held before the failure are gone.
    printed = run_limited("""
        converter = jumble.Converter()
        converter.feed(b"held back words ")
        piece = b"abcd " * (40 << 20)
        limit()
        try:
            converter.feed(piece)
        except MemoryError:
            print("MemoryError")
        for call in (lambda: converter.feed(b"more "), converter.finish):
            try:
                call()
            except RuntimeError as error:
                print("RuntimeError", "start a new Converter" in str(error))
    """)
    assert printed.splitlines() == ["MemoryError", "RuntimeError True", "RuntimeError True"]


def test_the_outputs_made_before_a_failure_are_freed():
    # The outputs of a batch are made before its texts are converted: when a
    # later text is refused or memory runs out, those made go again.
    texts = [b"a text of some words " * 5] * 50_000
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(3):
            with pytest.raises(TypeError):
                jumble.jumble_texts(texts + [None])
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 1 << 20, f"{grown} bytes were not given back"
    printed = run_limited("""
        texts = [b"x" * 1000] * 200_000
        limit()
        tracemalloc.start()
        for _ in range(3):
            try:
                jumble.jumble_texts(texts)
            except MemoryError:
                print("MemoryError")
        print(tracemalloc.get_traced_memory()[0] < 1 << 20)
    """)
    assert printed.split() == ["MemoryError"] * 3 + ["True"]


def test_repeated_calls_on_outputs_narrower_than_their_texts_keep_no_memory():
    # Long texts are converted into objects made in advance as wide as the
    # text; where an end of text cuts off the widest characters, the output
    # is another object, and the one made in advance must go. Batches of
    # texts are reused, three of them here.
    texts = [(head * 220 + "\x1a" + wider) for head, wider in [("абвг ", "😀"), ("café ", "ж"), ("ascii ", "é")]]
    texts = [text + str(number) for number in range(7000) for text in texts]
    jumble.jumble_texts(texts)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(3):
            jumble.jumble_texts(texts)
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 1 << 20, f"{grown} bytes were not given back"


def test_texts_taken_out_of_the_list_meanwhile_are_still_converted():
    # Another thread, waiting for the lock, empties the list as soon as
    # jumble_texts lets the lock go to convert, as it does for long texts:
    # the texts it took are its own to the end, and come out whole.
    printed = run_python("""
        import threading, jumble
        raced = 0
        for _ in range(20):
            texts = [b"a long text " * 200_000] + [(b"abcdefg hijk %d " % i) * 50 for i in range(20_000)]
            expected = [jumble.jumble_text(text) for text in texts]
            go = False

            def empty():
                while not go:
                    pass
                texts.clear()

            other = threading.Thread(target=empty)
            other.start()
            go = True
            results = jumble.jumble_texts(texts)
            emptied_meanwhile = not texts
            other.join(60)
            assert results == expected
            raced += emptied_meanwhile
        print(raced > 0)
    """)
    assert printed == "True"


def test_jumble_texts_leaves_the_garbage_collector_as_it_was():
    # Collection is paused while helpers convert texts that the caller's
    # list holds, and back on afterwards, after an error too.
    texts = [b"some words of a text " * 5] * 20_000
    assert gc.isenabled()
    assert jumble.jumble_texts(texts)[-1] == jumble.jumble_text(texts[-1])
    assert gc.isenabled()
    with pytest.raises(TypeError):
        jumble.jumble_texts(texts + ["a str"], unit="bytes")
    assert gc.isenabled()
    gc.disable()
    try:
        jumble.jumble_texts(texts)
        assert not gc.isenabled()
    finally:
        gc.enable()
