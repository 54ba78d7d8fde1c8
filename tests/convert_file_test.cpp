// jumble::convert_file on real files, devices and FIFOs, and with failing
// calls put beneath it in the descriptor calls of file_calls.hpp. jumble_text
// is held against the model elsewhere: here it gives the expected bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "file_calls.hpp"
#include "jumble/jumble.hpp"
#include "support/files.hpp"
#include "support/random_text.hpp"
#include "support/same_text.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace jumble;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MiB = 1024 * 1024;
// The blocks that convert_file reads, at most.
constexpr std::size_t block = 256 * 1024;

// Gives nothing when `call` returns normally, so callers must assert on the result before they
// look into it. Exceptions of other types pass through and fail the test that made the call.
std::optional<fs::filesystem_error> failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const fs::filesystem_error& error) {
        return error;
    }
    return std::nullopt;
}

// The error that a binding turns into errno: its value, and what it means.
void expect_errno(const fs::filesystem_error& error, int number)
{
    // The raw value alone would not tell which category the code belongs to; its default condition
    // maps a system code to the portable one, so the second check holds the meaning as well as the
    // number.
    EXPECT_EQ(error.code().value(), number) << error.what();
    EXPECT_EQ(error.code().default_error_condition(), std::error_condition(number, std::generic_category()))
        << error.what();
}

// Gives each test a folder of its own and puts the real descriptor calls back after it. file_calls
// is shared by the whole process, so a replacement left in place would reach the tests that run
// next.
class ConvertFile : public testing::Test {
protected:
    void SetUp() override
    {
        // A random number in the name keeps test processes that run at the same time out of each
        // other's folders.
        std::random_device seed;
        folder_ = fs::temp_directory_path() / ("jumble-convert-file-" + std::to_string(seed()));
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        file_calls = standard_file_calls;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail a test that has passed.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path in_folder(const char* name) const { return folder_ / name; }

    fs::path folder_;
};

// Words across the blocks that the file is read in, a word longer than two
// blocks among them.
std::string text_of_blocks(std::size_t size, unsigned seed)
{
    // The run of 2 * 262144 + 5000 = 529288 letters replaces as many characters a third of the way
    // in. The length stays `size` only while two thirds of it hold the run, that is from 793932
    // bytes on; the callers ask for 2 MiB or more.
    std::string text = random_text_without_end_of_text(size, seed);
    text.replace(text.size() / 3, 2 * block + 5000, 2 * block + 5000, 'w');
    return text;
}

TEST_F(ConvertFile, WritesWhatJumbleTextGivesForTheWholeFile)
{
    // The last literal is split after \x1A because a hexadecimal escape takes in the hex digits
    // that follow it: joined to "after", it would swallow the a and the f. The case before it has
    // its end of text byte at 8 * block + 9, past eight full blocks, with more text behind it that
    // must not be converted.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"separators only", " \r\n\t\v\f  \r\n"},
        {"one word without a separator after it", "word"},
        {"a line", "The quick brown fox jumps\r\n"},
        {"blocks of words", text_of_blocks(5 * MiB + 777, 1)},
        {"an end of text byte after eight blocks", text_of_blocks(3 * MiB, 2).insert(8 * block + 3, "abcdef\x1A")},
        {"an end of text byte at once", "\x1A"
                                        "after the end"},
    };
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(source, c.text);
        // Makes each case create its destination; with nothing there, as in the first case, remove
        // only returns false.
        fs::remove(destination);
        convert_file(source, destination);
        EXPECT_EQ(read_file(destination), jumble_text(c.text));
    }
}

TEST_F(ConvertFile, EmptiesADestinationThatHeldMore)
{
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    // Bytes of the earlier content left behind the new end would show in the comparison. The
    // single byte is the smallest content that has to go, and with an empty source no later write
    // could cover it.
    const struct {
        const char* name;
        std::string text;
        std::string before;
    } cases[] = {
        {"one byte, and no output", "", "x"},
        {"one byte, and only separators in", " \n ", "x"},
        {"a file longer than the output", "some words", std::string(100000, 'z')},
        {"an empty file", "some words", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(source, c.text);
        write_file(destination, c.before);
        convert_file(source, destination);
        EXPECT_EQ(read_file(destination), jumble_text(c.text));
    }
}

TEST_F(ConvertFile, TheSeedAndTheUnitReachTheConversion)
{
    // Latin and Cyrillic words in UTF-8.
    const std::string text = "Съешь же ещё этих мягких французских булок, да выпей чаю. "
                             "Jumbled words, every one of them\r\n" +
                             text_of_blocks(2 * MiB, 3);
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, text);
    // Seed 1 is the one that the other seeds are compared with below, so its own cases show the
    // unit only; 0xFFFFFFFF is the largest 32-bit value.
    const Options cases[] = {
        {Unit::bytes, 1}, {Unit::bytes, 7}, {Unit::bytes, 0xFFFFFFFF}, {Unit::letters, 1}, {Unit::letters, 12345},
    };
    for (const Options& options : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(options.unit) << ", seed " << options.seed);
        const std::string expected = jumble_text(text, options);
        // Else the case would show nothing.
        if (options.seed != 1) {
            ASSERT_NE(expected, jumble_text(text, {options.unit, 1})) << "the seed makes no difference";
        }
        // The Cyrillic letters take two bytes each in UTF-8, so that moving bytes and moving
        // letters give different texts. The assertion guards that property of the input, not the
        // conversion of the file.
        if (options.unit == Unit::letters) {
            ASSERT_NE(expected, jumble_text(text, {Unit::bytes, options.seed})) << "the unit makes no difference";
        }
        convert_file(source, destination, options);
        EXPECT_EQ(read_file(destination), expected);
    }
}

TEST_F(ConvertFile, ASourceThatCannotBeOpenedLeavesTheDestinationAlone)
{
    const fs::path folder = in_folder("folder");
    fs::create_directory(folder);
    // Where `destination_before` is empty, the destination must not exist afterwards either. POSIX
    // lets a folder be opened for reading, so the EISDIR cases need the folder noticed before the
    // destination is created or emptied.
    const struct {
        const char* name;
        fs::path source;
        int error;
        std::optional<std::string> destination_before;
    } cases[] = {
        {"missing, no destination", in_folder("missing.txt"), ENOENT, std::nullopt},
        {"missing, a destination", in_folder("missing.txt"), ENOENT, "kept"},
        {"in a missing folder", in_folder("missing") / "input.txt", ENOENT, "kept"},
        {"a folder, no destination", folder, EISDIR, std::nullopt},
        {"a folder, a destination", folder, EISDIR, "kept"},
    };
    const fs::path destination = in_folder("output.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one destination path, so what the last one left must go before a case
        // that expects none.
        fs::remove(destination);
        if (c.destination_before)
            write_file(destination, *c.destination_before);
        const auto failure = failure_of([&] { convert_file(c.source, destination); });
        ASSERT_TRUE(failure);
        expect_errno(*failure, c.error);
        // The error must name the source, though the call was given both paths.
        EXPECT_EQ(failure->path1(), c.source);
        if (c.destination_before)
            EXPECT_EQ(read_file(destination), *c.destination_before);
        else
            EXPECT_FALSE(fs::exists(destination));
    }
}

TEST_F(ConvertFile, ADestinationThatCannotBeOpenedIsNamed)
{
    const fs::path source = in_folder("input.txt");
    write_file(source, "words that stay");
    const fs::path folder = in_folder("folder");
    fs::create_directory(folder);
    // The source opens without trouble in both cases, so that the error can only be the
    // destination's, and path1 must name that one.
    const struct {
        const char* name;
        fs::path destination;
        int error;
    } cases[] = {
        {"a folder", folder, EISDIR},
        {"in a missing folder", in_folder("missing") / "output.txt", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failure_of([&] { convert_file(source, c.destination); });
        ASSERT_TRUE(failure);
        expect_errno(*failure, c.error);
        EXPECT_EQ(failure->path1(), c.destination);
        EXPECT_EQ(read_file(source), "words that stay");
    }
}

// Failures put beneath convert_file in its descriptor calls.
struct FailurePlan {
    // Reads of the source fail with read_error once this many bytes are read.
    std::size_t read_fails_after = SIZE_MAX;
    // Used only once `read_fails_after` is reached, which its default of SIZE_MAX puts out of
    // reach.
    int read_error = EIO;
    // Writes to the destination that fail with write_error: the n-th, from 1
    // (0: none), and with writes_fail_after_a_failed_read, all after it.
    int failing_write = 0;
    bool writes_fail_after_a_failed_read = false;
    // Shared by both ways of failing a write; ENOSPC by default, so that it can be told from the
    // EIO of a failed read.
    int write_error = ENOSPC;
    // Each write moves at most this many bytes.
    std::size_t write_at_most = SIZE_MAX;
    // Errors of the destination's calls (0: none).
    int open_error = 0;
    int truncate_error = 0;
    // Reported after the descriptor has really been closed, and only for the destination.
    int close_error = 0;
    // Every n-th read and write (0: none) is interrupted by a signal before
    // it starts, and with interrupt_opens, every open once.
    int interrupt_reads_every = 0;
    int interrupt_writes_every = 0;
    bool interrupt_opens = false;
    // Every write after the caller's stop is interrupted; past the 100th
    // such write, which only a conversion that retries them reaches, they
    // fail with EIO instead, so that one ends.
    bool writes_interrupted_after_the_stop = false;
};

// What the calls saw and did; plain functions have no captures. Between
// regular files the reads and the writes run on helpers, the reads one at a
// time and the writes one at a time: what only one side counts is plain,
// so that a sanitizer sees reads, or writes, that overlap, and what both
// sides or the calling thread touch is atomic.
struct Injection {
    FailurePlan plan;
    // Set by open_injected. No open descriptor is -1, so until then a comparison with a real one
    // does not match, and a test can tell from -1 that the destination was not opened.
    int source = -1;
    int destination = -1;
    int opens = 0;
    int reads = 0;
    // Leaves out interrupted and failed reads and the one that finds the end of the file, which
    // moves nothing.
    int reads_with_bytes = 0;
    int writes = 0;
    int truncations = 0;
    // Writes that moved fewer bytes than asked, which count as interrupted.
    int short_writes = 0;
    // Bytes of the source only. The tests cut the text here to work out what the output must be,
    // so it has to match what was really handed over.
    std::size_t bytes_read = 0;
    std::atomic<int> interruptions{0};
    // Set by the test's between_blocks when it throws.
    std::atomic<bool> stopped{false};
    std::atomic<int> interruptions_after_the_stop{0};
    std::atomic<bool> read_failed{false};

    // Counts from nothing, with `new_plan` in force.
    void start(const FailurePlan& new_plan)
    {
        // Call this only while no conversion runs: most of these fields are plain, and a helper
        // still reading or writing would race with the reset.
        plan = new_plan;
        source = destination = -1;
        opens = reads = reads_with_bytes = writes = truncations = short_writes = 0;
        bytes_read = 0;
        interruptions = 0;
        stopped = false;
        interruptions_after_the_stop = 0;
        read_failed = false;
    }
} injection;

// The real calls, which the injected ones hand on to. They must not go through file_calls, which
// points at the injected functions during a test, so that each would call itself without end.
const DescriptorCalls& standard_calls = standard_file_calls.descriptors;

// Tells whether call number `count` is to fail as interrupted. With `every` at 3, calls 3, 6 and 9
// fail. A retry is a call with the next number and so goes through; a value of 1 would interrupt
// each retry too, and a conversion that retries would not end.
bool interrupted(int count, int every)
{
    if (every == 0 || count % every != 0)
        return false;
    ++injection.interruptions;
    // Tests use this count to tell whether the writing may have been broken off after the stop, so
    // interruptions before it stay out.
    if (injection.stopped)
        ++injection.interruptions_after_the_stop;
    errno = EINTR;
    return true;
}

int open_injected(const fs::path& path, OpenFor purpose)
{
    if (injection.plan.interrupt_opens && interrupted(++injection.opens, 2))
        return -1;
    // The file is not touched when this fails, so an earlier output must still be there
    // afterwards. Opening the source is left out.
    if (purpose == OpenFor::writing && injection.plan.open_error != 0) {
        errno = injection.plan.open_error;
        return -1;
    }
    // The descriptor is kept by its purpose, by which the later calls tell the source from the
    // destination; a failed open leaves -1 there.
    const int descriptor = standard_calls.open(path, purpose);
    (purpose == OpenFor::reading ? injection.source : injection.destination) = descriptor;
    return descriptor;
}

std::ptrdiff_t read_injected(int descriptor, unsigned char* into, std::size_t size)
{
    // Reads of other descriptors go through unchanged and uncounted.
    if (descriptor == injection.source) {
        if (interrupted(++injection.reads, injection.plan.interrupt_reads_every))
            return -1;
        // Checked before the read, so that the failure comes on the call after the one that
        // reached the limit, as from a device that gives its good bytes first.
        if (injection.bytes_read >= injection.plan.read_fails_after) {
            injection.read_failed = true;
            errno = injection.plan.read_error;
            return -1;
        }
        // Cuts the read so that the total ends exactly at the limit. With a limit of 2 * block +
        // 12345 and full blocks before, the third read gets 12345 bytes and the next one fails.
        // With SIZE_MAX the difference stays far larger than a read, and nothing is cut.
        size = std::min(size, injection.plan.read_fails_after - injection.bytes_read);
    }
    const std::ptrdiff_t count = standard_calls.read(descriptor, into, size);
    if (descriptor == injection.source && count > 0) {
        injection.bytes_read += static_cast<std::size_t>(count);
        ++injection.reads_with_bytes;
    }
    return count;
}

std::ptrdiff_t write_injected(int descriptor, const unsigned char* bytes, std::size_t size)
{
    if (descriptor == injection.destination) {
        const FailurePlan& plan = injection.plan;
        // Counts the write whether or not it is interrupted, so that `failing_write` numbers calls
        // and not successful writes.
        if (interrupted(++injection.writes, plan.interrupt_writes_every))
            return -1;
        if (plan.writes_interrupted_after_the_stop && injection.stopped) {
            errno = ++injection.interruptions_after_the_stop > 100 ? EIO : EINTR;
            return -1;
        }
        // The count is at least 1 here, so a `failing_write` of 0 matches no call.
        if (injection.writes == plan.failing_write || (plan.writes_fail_after_a_failed_read && injection.read_failed)) {
            errno = plan.write_error;
            return -1;
        }
        // A write cut short succeeds and returns fewer bytes than asked, as one does when a signal
        // arrives midway. Nothing here sets errno for it: the EINTR that the tests look for in
        // between_blocks must come from the conversion. A write of 262144 bytes, at most 100000 at
        // a time, is cut twice and then moves the last 62144.
        if (size > plan.write_at_most) {
            size = plan.write_at_most;
            ++injection.short_writes;
            if (injection.stopped)
                ++injection.interruptions_after_the_stop;
        }
    }
    return standard_calls.write(descriptor, bytes, size);
}

int truncate_injected(int descriptor)
{
    // Counted before the planned failure and for whichever descriptor, so that a count of 0 means
    // that no call was made.
    ++injection.truncations;
    if (injection.plan.truncate_error != 0) {
        errno = injection.plan.truncate_error;
        return -1;
    }
    return standard_calls.truncate(descriptor);
}

int close_injected(int descriptor)
{
    // Closes for real before the failure is reported, so that a planned error leaves no descriptor
    // open and the bytes written stay in the file.
    const int closed = standard_calls.close(descriptor);
    if (descriptor == injection.destination && injection.plan.close_error != 0) {
        errno = injection.plan.close_error;
        return -1;
    }
    return closed;
}

// convert_file with `plan` beneath it.
void convert_with(const FailurePlan& plan, const fs::path& source, const fs::path& destination,
                  const std::function<void()>& between_blocks = {}, Unit unit = Unit::bytes)
{
    // The counts start afresh here and are kept after the conversion, even one that threw, so that
    // the tests can read them afterwards.
    injection.start(plan);
    // The members are filled by position, so the order must be that of DescriptorCalls. The two
    // status calls stay the real ones, by which one file given as both is still recognised.
    file_calls.descriptors = {open_injected,     standard_calls.status, standard_calls.status_of_path,
                              truncate_injected, read_injected,         write_injected,
                              close_injected};
    // Puts the real calls back when convert_file throws, too, which many of the callers expect it
    // to do; they then read the files outside the injection.
    struct Restore {
        ~Restore() { file_calls = standard_file_calls; }
    } restore;
    convert_file(source, destination, {unit}, between_blocks);
}

// Both units convert on the helpers, each with its own draw counting.
constexpr Unit both_units[] = {Unit::bytes, Unit::letters};
// Serves as a label in failure messages, and in one test as the name of the output file.
const char* name_of(Unit unit) { return unit == Unit::bytes ? "by bytes" : "by letters"; }

TEST_F(ConvertFile, OneFileAsBothIsRefusedAndStaysWhole)
{
    const std::string text = "words that must stay as they are";
    const fs::path source = in_folder("input.txt");
    write_file(source, text);
    // The second path differs only in its spelling, while the links added below are other names
    // for the same file, which comparing paths as text would miss.
    std::vector<std::pair<std::string, fs::path>> cases = {
        {"the same path", source},
        {"the same file by another path", folder_ / "." / "input.txt"},
    };
    std::error_code error;
    fs::create_hard_link(source, in_folder("hard link"), error);
    // A link that could not be made is reported without ending the test, so that the remaining
    // names are still tried.
    if (!error)
        cases.emplace_back("a hard link", in_folder("hard link"));
    else
        ADD_FAILURE() << "no hard link: " << error.message();
    fs::create_symlink(source, in_folder("symbolic link"), error);
    // Windows can refuse symbolic links to an ordinary user, so there a failure drops this case
    // silently; elsewhere it fails the test.
    if (!error)
        cases.emplace_back("a symbolic link", in_folder("symbolic link"));
#ifndef _WIN32
    else
        ADD_FAILURE() << "no symbolic link: " << error.message();
#endif
    for (const auto& [name, named_destination] : cases) {
        SCOPED_TRACE(name);
        // Before C++20 a lambda may not capture a structured binding, hence a reference with a
        // name of its own for the lambdas below.
        const fs::path& destination = named_destination;
        const auto failure = failure_of([&] { convert_with({}, source, destination); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), std::errc::invalid_argument);
        EXPECT_EQ(failure->path1(), source);
        EXPECT_EQ(failure->path2(), destination);
        // The refusal must come before the file is opened for writing, as emptying it then would
        // destroy the source.
        EXPECT_EQ(injection.destination, -1) << "opened for writing";
        EXPECT_EQ(read_file(source), text);
        // And the other way round.
        const auto reversed = failure_of([&] { convert_with({}, destination, source); });
        ASSERT_TRUE(reversed);
        EXPECT_EQ(reversed->code(), std::errc::invalid_argument);
        EXPECT_EQ(injection.destination, -1) << "opened for writing";
        EXPECT_EQ(read_file(source), text);
    }
}

TEST_F(ConvertFile, AFailedReadIsThrownOnceWhatWasReadIsConvertedAndWritten)
{
    const std::string text = text_of_blocks(4 * MiB, 6);
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, text);
    // With `all_written`, the destination must hold the conversion of all that was read before the
    // failure; in the case without it the writes fail as well, so that only a beginning of it can
    // be there.
    const struct {
        const char* name;
        FailurePlan plan;
        bool all_written;
    } cases[] = {
        {"at once", {.read_fails_after = 0}, true},
        {"after one whole block", {.read_fails_after = block}, true},
        {"inside the third block", {.read_fails_after = 2 * block + 12345}, true},
        {"and the writes after it fail",
         {.read_fails_after = 5 * block + 1, .writes_fail_after_a_failed_read = true},
         false},
        {"and the close fails", {.read_fails_after = 9 * block, .close_error = ENOSPC}, true},
    };
    for (const Unit unit : both_units) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << name_of(unit));
            // In the case that fails at once nothing is read, yet this content must be gone: the
            // expected output is that of an empty text.
            write_file(destination, "an earlier output");
            const auto failure = failure_of([&] { convert_with(c.plan, source, destination, {}, unit); });
            ASSERT_TRUE(failure);
            // EIO is the read's error. Two of the plans also make a write or the close fail with
            // ENOSPC, which must not take the place of the earlier failure, nor may the
            // destination be named.
            expect_errno(*failure, EIO);
            EXPECT_EQ(failure->path1(), source);
            // Makes sure that the planned failure was reached at the byte intended, since the
            // expected text is cut there.
            ASSERT_EQ(injection.bytes_read, c.plan.read_fails_after);
            // The word that the failure cuts through counts as one that ends there, just as when
            // jumble_text gets the shortened text.
            const std::string expected = jumble_text(text.substr(0, injection.bytes_read), {unit});
            const std::string written = read_file(destination);
            if (c.all_written) {
                EXPECT_EQ(written, expected);
            } else {
                // How many blocks were written before the read failed depends on how the threads
                // ran, so the length is left open: what is there must be a true beginning of the
                // output.
                EXPECT_LT(written.size(), expected.size());
                EXPECT_EQ(written, expected.substr(0, written.size()));
            }
        }
    }
}

TEST_F(ConvertFile, FailuresOfTheDestinationAreThrownNamingIt)
{
    const std::string text = text_of_blocks(3 * MiB, 7);
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, text);
    // What the destination holds after the failure: its earlier content untouched, a beginning of
    // the new output that is shorter than the whole, or the whole.
    enum class Left { earlier_output, part, all };
    // In the case with short writes, four writes move at most 400000 bytes before the fifth fails,
    // far less than the 3 MiB of text. The close can fail with the output complete, and that too
    // must reach the caller, since a system may report a lost write only then.
    const struct {
        const char* name;
        FailurePlan plan;
        int error;
        Left left;
    } cases[] = {
        {"it cannot be opened", {.open_error = EACCES}, EACCES, Left::earlier_output},
        {"it cannot be emptied", {.truncate_error = EIO}, EIO, Left::earlier_output},
        {"the first write fails", {.failing_write = 1}, ENOSPC, Left::part},
        {"a later write fails after short writes",
         {.failing_write = 5, .write_error = EIO, .write_at_most = 100000},
         EIO,
         Left::part},
        {"the close fails", {.close_error = EIO}, EIO, Left::all},
    };
    for (const Unit unit : both_units) {
        // Worked out once for each unit, since the cases differ in their failures and not in the
        // text.
        const std::string whole = jumble_text(text, {unit});
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << name_of(unit));
            write_file(destination, "an earlier output");
            const auto failure = failure_of([&] { convert_with(c.plan, source, destination, {}, unit); });
            ASSERT_TRUE(failure);
            expect_errno(*failure, c.error);
            EXPECT_EQ(failure->path1(), destination);
            EXPECT_EQ(read_file(source), text);
            const std::string written = read_file(destination);
            // The earlier output must survive a failure to open or to empty the destination:
            // writing over it without emptying it would leave a mixture of the two.
            switch (c.left) {
            case Left::earlier_output:
                EXPECT_EQ(written, "an earlier output");
                break;
            case Left::part:
                EXPECT_LT(written.size(), whole.size());
                EXPECT_EQ(written, whole.substr(0, written.size()));
                break;
            case Left::all:
                EXPECT_EQ(written, whole);
                break;
            }
        }
    }
}

TEST_F(ConvertFile, OnlyANonEmptyRegularFileIsTruncated)
{
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, "");
    // A source without a byte keeps the writes out of the picture, so that an empty destination
    // afterwards is the work of the truncation alone. New and empty files have nothing to cut off
    // and need no call.
    const struct {
        const char* name;
        std::optional<std::string> before;
        int truncations;
    } cases[] = {
        {"a new file", std::nullopt, 0},
        {"an empty file", "", 0},
        {"one byte", "x", 1},
        {"many bytes", std::string(70000, 'x'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(destination);
        if (c.before)
            write_file(destination, *c.before);
        convert_with({}, source, destination);
        EXPECT_EQ(injection.truncations, c.truncations);
        EXPECT_EQ(read_file(destination), "");
    }
#ifndef _WIN32
    // A device is not a regular file, so it must get no call either, whatever size it reports.
    convert_with({}, source, "/dev/null");
    EXPECT_EQ(injection.truncations, 0) << "/dev/null";
#endif
}

TEST_F(ConvertFile, InterruptedCallsAreRetriedAndCallBetweenBlocks)
{
    const std::string text = text_of_blocks(5 * MiB + 3, 8);
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, text);
    // The limits work together: an interrupted call is retried under the next number, and a write
    // cut short leaves a rest to write, which may itself be interrupted or cut.
    const FailurePlan plan{
        .write_at_most = 100000, .interrupt_reads_every = 2, .interrupt_writes_every = 3, .interrupt_opens = true};
    for (const Unit unit : both_units) {
        SCOPED_TRACE(name_of(unit));
        // Plain variables are enough as long as between_blocks runs on the calling thread, which
        // `on_other_threads` checks.
        int calls = 0;
        int interrupted_calls = 0;
        bool on_other_threads = false;
        const std::thread::id caller = std::this_thread::get_id();
        convert_with(
            plan, source, destination,
            [&] {
                ++calls;
                // errno tells the two kinds of call apart: EINTR after an interruption or a short
                // write, something else after a block.
                interrupted_calls += errno == EINTR;
                on_other_threads |= std::this_thread::get_id() != caller;
            },
            unit);
        EXPECT_EQ(read_file(destination), jumble_text(text, {unit}));
        // Without this the equalities below could hold with hardly an interruption made.
        EXPECT_GT(injection.interruptions, 10);
        // One call for each interruption and write cut short, errno EINTR,
        // and one after each block but the last, all on the calling thread.
        EXPECT_GT(injection.short_writes, 10);
        EXPECT_EQ(interrupted_calls, injection.interruptions + injection.short_writes);
        // The read that finds the end of the file adds no call, as it is not among
        // reads_with_bytes. An interrupted open does add one, since it counts in interruptions
        // like the reads and writes.
        EXPECT_EQ(calls, injection.interruptions + injection.short_writes + injection.reads_with_bytes);
        EXPECT_FALSE(on_other_threads);

        // Retrying must not depend on a between_blocks being there to call: here it is an empty
        // function.
        convert_with(plan, source, destination, {}, unit);
        EXPECT_EQ(read_file(destination), jumble_text(text, {unit})) << "without between_blocks";
    }
}

TEST_F(ConvertFile, BetweenBlocksIsToldTheBytesReadSoFar)
{
    // Reads interrupted now and then, which tell the count again; a text
    // that ends at 0x1A is read no further.
    const std::string text = text_of_blocks(3 * MiB + 5, 4);
    // Three bytes into the ninth block when the reads fill their blocks, as 8 * 256 KiB is 2 MiB.
    const std::size_t end_at = 2 * MiB + 3;
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended at 0x1A" : "the whole file");
        const std::string content = ended ? std::string(text).insert(end_at, "\x1A") : text;
        write_file(source, content);
        std::vector<std::uint64_t> told;
        // The set-up of convert_with is repeated here because its between_blocks takes no
        // argument, and this test needs the count of bytes.
        injection.start({.interrupt_reads_every = 3});
        file_calls.descriptors = {open_injected,     standard_calls.status, standard_calls.status_of_path,
                                  truncate_injected, read_injected,         write_injected,
                                  close_injected};
        struct Restore {
            ~Restore() { file_calls = standard_file_calls; }
        } restore;
        // Each call is told all that was read, and nothing is read while it
        // runs (where the helpers read, a sanitizer sees their count here
        // race), so that a stop leaves nothing more read; a call after a
        // block is told that block more.
        bool told_all = true;
        bool a_block_at_a_time = true;
        convert_file(source, destination, {}, [&](std::uint64_t bytes_read) {
            told_all &= bytes_read == injection.bytes_read;
            // A call for an interruption tells the same count again and is left out; the others
            // may go up by one block at most, the first of them counted from 0.
            if (errno != EINTR)
                a_block_at_a_time &= bytes_read - (told.empty() ? 0 : told.back()) <= block;
            told.push_back(bytes_read);
        });
        EXPECT_EQ(read_file(destination), jumble_text(content));
        EXPECT_GT(injection.interruptions, 0);
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(told_all);
        EXPECT_TRUE(a_block_at_a_time);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        // The first interruption planned is that of the third read, so bytes have been read before
        // any call is made.
        EXPECT_GT(told.front(), 0U);
        // Telling the whole ninth block would give 2359296, past end_at at 2097155, so no call may
        // follow the block that holds the 0x1A. Without that byte the last call tells the full
        // size.
        if (ended) {
            EXPECT_LE(told.back(), end_at);
        } else {
            EXPECT_EQ(told.back(), content.size());
        }
    }
}

TEST_F(ConvertFile, AStopFromBetweenBlocksLeavesTheConversionOfWhatWasRead)
{
    const std::string text = text_of_blocks(5 * MiB, 9);
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, text);
    // A type of the test's own, which nothing else throws: catching it shows that the exception of
    // between_blocks came through the conversion unchanged.
    struct Stop {};
    const struct {
        const char* name;
        FailurePlan plan;
        // The call that stops: the n-th, or with 0, the first for an
        // interruption or a write cut short, which errno EINTR tells.
        int stopping_call;
        // Whether the stop comes before the whole text is read: the output
        // is written as the helpers give it, which may be after the last
        // read.
        bool before_the_end;
    } cases[] = {
        {"after the first block", {}, 1, true},
        {"after the third block", {}, 3, true},
        {"when a read is interrupted", {.interrupt_reads_every = 3}, 0, true},
        {"when a write is interrupted midway through a block",
         {.write_at_most = 100000, .interrupt_writes_every = 4},
         0,
         false},
        {"when a write is cut short, as by a signal", {.write_at_most = 100000}, 0, false},
    };
    for (const Unit unit : both_units) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << name_of(unit));
            int calls = 0;
            const auto between_blocks = [&] {
                ++calls;
                if (calls == c.stopping_call || (c.stopping_call == 0 && errno == EINTR)) {
                    // Set before the throw, so that what the injected calls do from then on counts
                    // as after the stop.
                    injection.stopped = true;
                    throw Stop();
                }
            };
            EXPECT_THROW(convert_with(c.plan, source, destination, between_blocks, unit), Stop);
            if (c.before_the_end) {
                // A stop that came only after the last read would show nothing about the text left
                // unread.
                ASSERT_LT(injection.bytes_read, text.size());
            }
            // The bytes read before the stop are the whole text as far as the output goes: the
            // conversion must finish them as jumble_text finishes a text that ends there.
            const std::string read = jumble_text(text.substr(0, injection.bytes_read), {unit});
            const std::string written = read_file(destination);
            // A write interrupted or cut short after the stop ends the
            // writing there.
            if (injection.interruptions_after_the_stop == 0)
                EXPECT_EQ(written, read);
            else
                EXPECT_TRUE(written.size() < read.size() && written == read.substr(0, written.size()));
        }
    }
}

TEST_F(ConvertFile, ASignalAfterTheStopEndsTheWritingOfWhatWasRead)
{
    // As when a FIFO's reader has stopped reading and Ctrl-C comes twice:
    // the write after the stop is interrupted, and the stop reaches the
    // caller at once, the destination holding what was written before.
    const std::string text = text_of_blocks(5 * MiB, 11);
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, text);
    struct Stop {};
    for (const Unit unit : both_units) {
        SCOPED_TRACE(name_of(unit));
        int calls = 0;
        const auto between_blocks = [&] {
            // The plan interrupts nothing before the stop, so the calls up to this one follow
            // blocks, and there is text read that may still have to be written.
            if (++calls == 2) {
                injection.stopped = true;
                throw Stop();
            }
        };
        EXPECT_THROW(
            convert_with({.writes_interrupted_after_the_stop = true}, source, destination, between_blocks, unit), Stop);
        // Exactly one: the first write after the stop is interrupted, and a retry would have
        // counted a second.
        EXPECT_EQ(injection.interruptions_after_the_stop, 1);
        const std::string read = jumble_text(text.substr(0, injection.bytes_read), {unit});
        const std::string written = read_file(destination);
        // Strictly shorter, because the interrupted write moved nothing and no other followed it.
        EXPECT_LT(written.size(), read.size());
        EXPECT_EQ(written, read.substr(0, written.size()));
    }
}

#ifndef _WIN32

// Runs `call` in a child process and returns its exit status, or nothing
// when it has not ended within `limit` (it is killed then).
std::optional<int> status_in_child(const std::function<int()>& call, std::chrono::seconds limit)
{
    // A child lets a test give up its privileges, lower its limits or hang without harm to the
    // test process. It leaves by _exit, which runs no exit handlers and does not flush a second
    // time the output buffers copied from the parent.
    const pid_t child = fork();
    if (child == 0)
        _exit(call());
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so the loop looks again every 10 ms
    // until the child ends or the limit passes.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Waits for the killed child, so that it does not stay behind as a zombie.
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit status; it gives -1, which is no status that a test
    // expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a child reports of its conversion in its exit status.
constexpr int converted = 200;
// Kept above the errno values that the tests expect, with which these statuses share the 8 bits of
// an exit status.
constexpr int failed_otherwise = 201;
// The child could not give up its privileges or could still start a thread, so its conversion
// would have shown nothing.
constexpr int not_unprivileged = 202;

// The errno of the filesystem_error that the conversion threw when it names
// `named`, else one of the statuses above.
int errno_naming(const fs::path& named, const std::function<void()>& conversion)
{
    // No exception may leave the child's function, or the status would be lost: each way out ends
    // in a number that fits an exit status.
    try {
        conversion();
        return converted;
    } catch (const fs::filesystem_error& error) {
        return error.path1() == named ? error.code().value() : failed_otherwise;
    } catch (...) {
        return failed_otherwise;
    }
}

TEST_F(ConvertFile, OneFifoAsBothIsRefusedWithoutWaitingForAWriter)
{
    const fs::path fifo = in_folder("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = in_folder("link to the fifo");
    fs::create_symlink(fifo, link);
    // Opening a FIFO for reading waits until somebody opens it for writing. A conversion that
    // opened the source before noticing that both names mean one FIFO would wait for itself, hence
    // the child with a time limit.
    for (const auto& names : {std::pair{fifo, fifo}, {fifo, link}, {link, fifo}}) {
        const fs::path &source = names.first, &destination = names.second;
        SCOPED_TRACE(source.string() + " into " + destination.string());
        const auto status = status_in_child(
            [&] {
                try {
                    convert_file(source, destination);
                    return converted;
                } catch (const fs::filesystem_error& error) {
                    // 0 stands for the refusal that is wanted: invalid argument, with both paths
                    // named in the order given.
                    const bool refused = error.code() == std::errc::invalid_argument && error.path1() == source &&
                                         error.path2() == destination;
                    return refused ? 0 : failed_otherwise;
                }
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(status) << "still waiting after 10 s";
        EXPECT_EQ(*status, 0);
        // The refused call must not have removed the FIFO or put an ordinary file in its place.
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

TEST_F(ConvertFile, AFifoSourceWaitsForItsWriterAndAFifoDestinationForItsReader)
{
    const std::string text = text_of_blocks(3 * MiB + 11, 4);
    const fs::path fifo = in_folder("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path file = in_folder("file");
    {
        SCOPED_TRACE("a FIFO as the source");
        // Opened only once the conversion has opened its end.
        std::thread writer([&] { write_file(fifo, text); });
        // A FIFO tells no size in advance, and a read from it may return less than was asked, so
        // the blocks here need not be full ones.
        convert_file(fifo, file);
        writer.join();
        EXPECT_EQ(read_file(file), jumble_text(text));
    }
    {
        SCOPED_TRACE("a FIFO as the destination");
        write_file(file, text);
        std::string got;
        // Started before the conversion, which waits in opening the FIFO for writing until there
        // is a reader. The reader ends when the conversion closes its end, and `got` may be looked
        // at only after the join.
        std::thread reader([&] { got = read_file(fifo); });
        convert_file(file, fifo);
        reader.join();
        EXPECT_EQ(got, jumble_text(text));
    }
}

TEST_F(ConvertFile, DevNullTakesTheOutputAndDevFullFailsForWantOfSpace)
{
    const fs::path source = in_folder("input.txt");
    write_file(source, text_of_blocks(2 * MiB, 5));
    if (!fs::exists("/dev/null") || !fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/null or /dev/full";
    // Reads of /dev/null find nothing, so here only the absence of an exception can be checked;
    // /dev/full, below, fails its writes with ENOSPC.
    EXPECT_NO_THROW(convert_file(source, "/dev/null"));
    const auto failure = failure_of([&] { convert_file(source, "/dev/full"); });
    ASSERT_TRUE(failure);
    expect_errno(*failure, ENOSPC);
    EXPECT_EQ(failure->path1(), "/dev/full");
}

TEST_F(ConvertFile, FilesThatAnUnprivilegedUserMayNotOpen)
{
    // User 65534 must reach the folder's files.
    fs::permissions(folder_, fs::perms::all);
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    write_file(source, "words of somebody else");
    write_file(destination, "kept");
    constexpr fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // `named` is the path that the error must carry. It is left empty where the conversion
    // succeeds, as no error is compared with it then.
    const struct {
        const char* name;
        fs::perms source_permissions;
        fs::perms destination_permissions;
        fs::path named;
        int status;
        std::string destination_after;
    } cases[] = {
        {"an unreadable source", fs::perms::none, fs::perms::all, source, EACCES, "kept"},
        {"a read-only destination", read_only, read_only, destination, EACCES, "kept"},
        {"both open", fs::perms::all, fs::perms::all, {}, converted, jumble_text("words of somebody else")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set by the parent before each child starts, since the child may no longer have the right
        // to change them.
        fs::permissions(source, c.source_permissions);
        fs::permissions(destination, c.destination_permissions);
        const auto status = status_in_child(
            [&] {
                // Root is not held back by permissions, so a child of root becomes user 65534
                // first. The groups and the group must go before the user, as setuid takes away
                // the right to change them. A test run by an ordinary user stays that user, whom
                // the permissions bind as the owner.
                if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    return not_unprivileged;
                return errno_naming(c.named, [&] { convert_file(source, destination); });
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(read_file(destination), c.destination_after);
    }
}

TEST_F(ConvertFile, WithoutThreadsTheCallersThreadConverts)
{
    // User 65534 must reach the folder's files; it may start no process or
    // thread of its own.
    fs::permissions(folder_, fs::perms::all);
    const fs::path source = in_folder("input.txt");
    const std::string text = "Съешь же ещё этих мягких французских булок " + text_of_blocks(3 * MiB, 10);
    write_file(source, text);
    for (const Unit unit : both_units) {
        SCOPED_TRACE(name_of(unit));
        const fs::path destination = in_folder(name_of(unit));
        // Made beforehand and opened to everybody, so that the child can write to it as another
        // user.
        write_file(destination, "");
        fs::permissions(destination, fs::perms::all);
        const auto status = status_in_child(
            [&] {
                const rlimit no_processes{0, 0};
                if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    return not_unprivileged;
                // The limit counts processes and threads by user and does not bind root, so it
                // comes after the change of user.
                if (setrlimit(RLIMIT_NPROC, &no_processes) != 0)
                    return failed_otherwise;
                // Tries a thread to make sure that the limit works. If one starts, the child
                // reports that instead of converting, since the conversion could then have used
                // helpers and the test would prove nothing.
                std::thread refused;
                try {
                    refused = std::thread([] {});
                    refused.join();
                    return not_unprivileged;
                } catch (const std::system_error&) {
                }
                return errno_naming({}, [&] { convert_file(source, destination, {unit}); });
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(status);
        ASSERT_NE(*status, not_unprivileged) << "threads could still be started";
        EXPECT_EQ(*status, converted);
        EXPECT_TRUE(same_text(read_file(destination), jumble_text(text, {unit})));
    }
}

TEST_F(ConvertFile, EveryAddressSpaceWithRoomForOneThreadConverts)
{
    // With the address space limited to what the process maps and some
    // room more, the conversion goes on with the helpers and the memory
    // there is, down to the calling thread alone; it never fails for want
    // of room that the calling thread alone would not need.
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    std::string text;
    // The seed is fixed, so that the text is the same on each run; words of two-byte letters give
    // the conversion by letters work to spread over its helpers.
    std::mt19937 generator(12);
    const char* const words[] = {"Съешь ",       "же ",     "ещё ", "этих ",  "мягких ",
                                 "французских ", "булок, ", "да ",  "выпей ", "чаю.\n"};
    while (text.size() < 40 * MiB)
        text += words[generator() % std::size(words)];
    write_file(source, text);
    // A status of its own, so that a failed case tells running out of memory from other errors.
    constexpr int bad_alloc_thrown = 203;
    for (const Unit unit : both_units) {
        const std::string expected = jumble_text(text, {unit});
        // Each amount of room runs in a new child, so that threads started and memory taken in one
        // case do not count in the next.
        for (const std::size_t headroom : {64, 96, 128, 160, 192, 224, 256, 320, 384, 448, 512, 768, 1024}) {
            SCOPED_TRACE(testing::Message() << name_of(unit) << ", " << headroom << " MiB of room");
            const auto status = status_in_child(
                [&] {
                    // The first number in this file is the size of the address space in pages. It
                    // is read in the child, so that the texts the parent holds are part of the
                    // base and the room comes on top: 64 adds 67108864 bytes to what is mapped
                    // already.
                    std::ifstream statm("/proc/self/statm");
                    std::uint64_t pages = 0;
                    statm >> pages;
                    const rlimit limit{pages * sysconf(_SC_PAGESIZE) + headroom * MiB, RLIM_INFINITY};
                    // `pages` stays 0 where the file cannot be read, and a limit worked out from
                    // it would mean nothing.
                    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
                        return failed_otherwise;
                    try {
                        convert_file(source, destination, {unit});
                        return converted;
                    } catch (const std::bad_alloc&) {
                        return bad_alloc_thrown;
                    } catch (...) {
                        return failed_otherwise;
                    }
                },
                std::chrono::seconds(120));
            ASSERT_TRUE(status);
            EXPECT_EQ(*status, converted);
            EXPECT_TRUE(same_text(read_file(destination), expected));
        }
    }
}

TEST_F(ConvertFile, AStopBetweenBlocksEndsAnEndlessWord)
{
    if (!fs::exists("/dev/zero") || !fs::exists("/dev/null"))
        GTEST_SKIP() << "no /dev/zero or /dev/null";
    struct Stop {};
    // /dev/zero has no end, so only the exception can finish this conversion; at 256 KiB a block
    // at most, 100 calls come after no more than about 25 MiB.
    int calls = 0;
    EXPECT_THROW(convert_file("/dev/zero", "/dev/null", {},
                              [&] {
                                  if (++calls == 100)
                                      throw Stop();
                              }),
                 Stop);
    // The count must stay where the throw left it: between_blocks is not called again once it has
    // stopped the conversion.
    EXPECT_EQ(calls, 100);
}

#endif

} // namespace
