// jumble::convert_file on real files, devices and FIFOs, and with failing
// calls put beneath it in the descriptor calls of file_calls.hpp. jumble_text
// is held against the model elsewhere: here it gives the expected bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace jumble;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MiB = 1024 * 1024;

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
    EXPECT_EQ(error.code().value(), number) << error.what();
    EXPECT_EQ(error.code().default_error_condition(), std::error_condition(number, std::generic_category()))
        << error.what();
}

class ConvertFile : public testing::Test {
protected:
    void SetUp() override
    {
        std::random_device seed;
        folder_ = fs::temp_directory_path() / ("jumble-convert-file-" + std::to_string(seed()));
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        file_calls = standard_file_calls;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path in_folder(const char* name) const { return folder_ / name; }

    fs::path folder_;
};

// Words across the 1 MiB blocks that the file is read in, a word longer than
// a block among them.
std::string text_of_blocks(std::size_t size, unsigned seed)
{
    std::string text = random_text_without_end_of_text(size, seed);
    text.replace(text.size() / 3, MiB + 5000, MiB + 5000, 'w');
    return text;
}

TEST_F(ConvertFile, WritesWhatJumbleTextGivesForTheWholeFile)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"separators only", " \r\n\t\v\f  \r\n"},
        {"one word without a separator after it", "word"},
        {"a line", "The quick brown fox jumps\r\n"},
        {"blocks of words", text_of_blocks(5 * MiB + 777, 1)},
        {"an end of text byte after two blocks", text_of_blocks(3 * MiB, 2).insert(2 * MiB + 3, "abcdef\x1A")},
        {"an end of text byte at once", "\x1A"
                                        "after the end"},
    };
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(source, c.text);
        fs::remove(destination);
        convert_file(source, destination);
        EXPECT_EQ(read_file(destination), jumble_text(c.text));
    }
}

TEST_F(ConvertFile, EmptiesADestinationThatHeldMore)
{
    const fs::path source = in_folder("input.txt");
    const fs::path destination = in_folder("output.txt");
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
    const Options cases[] = {
        {Unit::bytes, 1}, {Unit::bytes, 7}, {Unit::bytes, 0xFFFFFFFF}, {Unit::letters, 1}, {Unit::letters, 12345},
    };
    for (const Options& options : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(options.unit) << ", seed " << options.seed);
        const std::string expected = jumble_text(text, options);
        if (options.seed != 1) {
            ASSERT_NE(expected, jumble_text(text, {options.unit, 1})) << "the seed must make a difference";
        }
        convert_file(source, destination, options);
        EXPECT_EQ(read_file(destination), expected);
    }
}

TEST_F(ConvertFile, ASourceThatCannotBeOpenedLeavesTheDestinationAlone)
{
    const fs::path folder = in_folder("folder");
    fs::create_directory(folder);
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
        fs::remove(destination);
        if (c.destination_before)
            write_file(destination, *c.destination_before);
        const auto failure = failure_of([&] { convert_file(c.source, destination); });
        ASSERT_TRUE(failure);
        expect_errno(*failure, c.error);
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

TEST_F(ConvertFile, OneFileAsBothIsRefusedAndStaysWhole)
{
    const std::string text = "words that must stay as they are";
    const fs::path source = in_folder("input.txt");
    write_file(source, text);
    std::vector<std::pair<std::string, fs::path>> cases = {
        {"the same path", source},
        {"the same file by another path", folder_ / "." / "input.txt"},
    };
    std::error_code error;
    fs::create_hard_link(source, in_folder("hard link"), error);
    if (!error)
        cases.emplace_back("a hard link", in_folder("hard link"));
    else
        ADD_FAILURE() << "no hard link: " << error.message();
    fs::create_symlink(source, in_folder("symbolic link"), error);
    if (!error)
        cases.emplace_back("a symbolic link", in_folder("symbolic link"));
#ifndef _WIN32
    else
        ADD_FAILURE() << "no symbolic link: " << error.message();
#endif
    for (const auto& [name, destination] : cases) {
        SCOPED_TRACE(name);
        const auto failure = failure_of([&] { convert_file(source, destination); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), std::errc::invalid_argument);
        EXPECT_EQ(failure->path1(), source);
        EXPECT_EQ(failure->path2(), destination);
        EXPECT_EQ(read_file(source), text);
        // And the other way round.
        const auto reversed = failure_of([&] { convert_file(destination, source); });
        ASSERT_TRUE(reversed);
        EXPECT_EQ(reversed->code(), std::errc::invalid_argument);
        EXPECT_EQ(read_file(source), text);
    }
}

} // namespace
