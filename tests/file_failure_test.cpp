// Failing calls put beneath the real InputFile and OutputFile, through the
// whole driver: the exit status, the exact messages and the exact bytes left
// in output.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "driver.hpp"
#include "file_calls.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/random_text.hpp"
#include "support/text_model.hpp"

using namespace jumble;

namespace fs = std::filesystem;

namespace {

// Held as std::string so that the cases can join the two messages with + where both the read and
// the output fail.
const std::string input_read_message = messages::input_read;
const std::string output_write_message = messages::output_write;

// Which call fails, counted from 1 (0: none), and how many bytes the failing
// read or write still moves.
struct FailurePlan {
    // The counters start at 0 and are raised before the comparison, so 1 means the first call and
    // 0 matches no call.
    int failing_read = 0;
    std::size_t bytes_in_failing_read = 0;
    int failing_write = 0;
    std::size_t bytes_in_failing_write = 0;
    bool output_close_fails = false;
};

// What the failing calls see and did; plain functions have no captures.
struct Injection {
    FailurePlan plan;
    // The file last opened for writing. close_failing compares against it, so that closing the
    // input is not made to fail.
    std::FILE* output = nullptr;
    int reads = 0;
    int writes = 0;
    // Totals of what the real calls moved. The tests use them after the run to work out which
    // bytes output.txt must hold.
    std::size_t bytes_read = 0;
    std::size_t bytes_written = 0;
} injection;

std::FILE* open_watched(const char* path, const char* mode)
{
    std::FILE* file = standard_file_calls.open(path, mode);
    // The output is recognised by its mode alone, whatever its path.
    if (std::string(mode).find('w') != std::string::npos)
        injection.output = file;
    return file;
}

std::size_t read_failing(std::FILE* file, unsigned char* into, std::size_t size, bool& failed)
{
    std::size_t count = 0;
    if (++injection.reads == injection.plan.failing_read) {
        // With the default of 0 bytes the read fails with nothing moved; with 5001 it hands over
        // up to 5001 bytes and reports the failure in the same call.
        count = standard_file_calls.read(file, into, std::min(size, injection.plan.bytes_in_failing_read), failed);
        // Set after the real read, which is given the same flag and could overwrite it.
        failed = true;
    } else {
        count = standard_file_calls.read(file, into, size, failed);
    }
    injection.bytes_read += count;
    return count;
}

// A failing write moves only part of its bytes, as on a full disk.
std::size_t write_failing(std::FILE* file, const unsigned char* bytes, std::size_t size)
{
    const bool fails = ++injection.writes == injection.plan.failing_write;
    // At most size - 1 bytes go out, so the count falls short of size even when the block is
    // smaller than the planned number. The failing write must therefore be asked for at least one
    // byte.
    const std::size_t count = standard_file_calls.write(
        file, bytes, fails ? std::min(size - 1, injection.plan.bytes_in_failing_write) : size);
    injection.bytes_written += count;
    return count;
}

int close_failing(std::FILE* file)
{
    // The file is closed for real even when a failure is to be reported; the close-only case still
    // expects the whole conversion in output.txt.
    const int closed = standard_file_calls.close(file);
    return file == injection.output && injection.plan.output_close_fails ? EOF : closed;
}

// Runs each test in a new folder made the current one, because convert_files is given no paths and
// the tests use input.txt and output.txt by relative name.
class FileFailures : public testing::Test {
protected:
    void SetUp() override
    {
        std::random_device seed;
        // The random number keeps runs that overlap from sharing a folder.
        folder_ = fs::temp_directory_path() / ("jumble-failures-" + std::to_string(seed()));
        fs::create_directories(folder_);
        previous_folder_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override
    {
        // convert() puts the real calls back itself; this covers a test that leaves it by an
        // exception.
        file_calls = standard_file_calls;
        // The folder must stop being the current one before it is removed, which some systems
        // would otherwise refuse.
        fs::current_path(previous_folder_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    struct Outcome {
        int status;
        std::string messages;
        std::string output;
    };

    // Runs the whole driver once on `text` under `plan`. The counters in `injection` stay as the
    // run left them, for the caller to read.
    Outcome convert(const std::string& text, const FailurePlan& plan)
    {
        write_file("input.txt", text);
        // Starts all counters from 0 and forgets the previous output file, so that call numbers
        // are counted anew for each case.
        injection = Injection{plan};
        file_calls = standard_file_calls;
        file_calls.open = open_watched;
        file_calls.read = read_failing;
        file_calls.write = write_failing;
        file_calls.close = close_failing;
        std::FILE* messages = std::tmpfile();
        const int status = static_cast<int>(convert_files(messages));
        file_calls = standard_file_calls;
        // Room for 256 bytes of messages; fread's count then trims the string to what was printed.
        std::string said(256, '\0');
        std::rewind(messages);
        said.resize(std::fread(said.data(), 1, said.size(), messages));
        std::fclose(messages);
        return {status, said, read_file("output.txt")};
    }

    fs::path folder_;
    fs::path previous_folder_;
};

// Several blocks of text, so that there are later reads and writes to fail.
std::string long_text()
{
    // A fixed seed gives the same text, and so the same failure points, in each run.
    std::mt19937 generator(9);
    std::string text;
    while (text.size() < 900 * 1024)
        text += random_text(generator, 100);
    // The conversion ends at a 1A byte, so one left in the text would end the output before the
    // planned failure.
    std::erase(text, '\x1A');
    return text;
}

TEST_F(FileFailures, ReadFailuresKeepExactlyTheBytesReadBefore)
{
    const std::string text = long_text();
    // A failed read gives -4 even when the close fails too; then both messages appear, the one for
    // the read first.
    const struct {
        const char* name;
        FailurePlan plan;
        int status;
        std::string messages;
    } cases[] = {
        {"fails at once", {.failing_read = 1}, -4, input_read_message},
        {"fails after returning data", {.failing_read = 2}, -4, input_read_message},
        {"returns data and fails in one call",
         {.failing_read = 1, .bytes_in_failing_read = 5001},
         -4,
         input_read_message},
        {"fails on a later read, after some bytes",
         {.failing_read = 3, .bytes_in_failing_read = 777},
         -4,
         input_read_message},
        {"and the close fails",
         {.failing_read = 2, .output_close_fails = true},
         -4,
         input_read_message + output_write_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = convert(text, c.plan);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.messages, c.messages);
        // Makes sure that the failure came before the end of the text; otherwise the comparison
        // below would prove nothing about it.
        ASSERT_LT(injection.bytes_read, text.size());
        // The bytes read before the failure are converted as if they were the whole text,
        // including a word that the failure cut.
        EXPECT_EQ(got.output, jumble_text_model(text.substr(0, injection.bytes_read)))
            << injection.bytes_read << " bytes read";
    }
}

TEST_F(FileFailures, WriteFailuresKeepAPrefixOfTheConversion)
{
    const std::string text = long_text();
    const std::string whole = jumble_text_model(text);
    // A failed write or close gives -3, but -4 wins when a read failed as well. Only the case
    // where nothing but the close fails leaves the complete conversion in the file.
    const struct {
        const char* name;
        FailurePlan plan;
        int status;
        std::string messages;
        bool all_written;
    } cases[] = {
        {"first write fails", {.failing_write = 1}, -3, output_write_message, false},
        {"disk full part way", {.failing_write = 2, .bytes_in_failing_write = 1000}, -3, output_write_message, false},
        {"close fails", {.output_close_fails = true}, -3, output_write_message, true},
        {"read and write fail",
         {.failing_read = 1, .bytes_in_failing_read = 5001, .failing_write = 1, .bytes_in_failing_write = 100},
         -4,
         input_read_message + output_write_message,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = convert(text, c.plan);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.messages, c.messages);
        // The file holds exactly the bytes that the writes accepted, so nothing was added after
        // the failure.
        EXPECT_EQ(got.output.size(), injection.bytes_written);
        if (c.all_written)
            EXPECT_EQ(got.output, whole);
        else
            EXPECT_LT(got.output.size(), whole.size());
        EXPECT_EQ(got.output, whole.substr(0, got.output.size()));
    }
}

// The same replaced calls with an empty plan: this shows that the wrappers change nothing by
// themselves.
TEST_F(FileFailures, NoFailureConvertsEverything)
{
    const std::string text = long_text();
    const Outcome got = convert(text, {});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.messages, "");
    EXPECT_EQ(got.output, jumble_text_model(text));
}

} // namespace
