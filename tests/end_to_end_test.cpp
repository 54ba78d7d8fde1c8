// Runs the program under test (the command in JUMBLE_COMMAND) in a fresh
// folder per case and checks the files it leaves, what it prints and its
// exit status. With JUMBLE_TARGET=windows the program is a Windows build run
// through wine, whose messages end in CR LF; wine hands it the links and
// devices of the Linux side, so every case runs there too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/dense_text.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/random_text.hpp"
#include "support/same_text.hpp"
#include "support/text_model.hpp"

namespace fs = std::filesystem;

namespace {

bool windows_target()
{
    const char* target = std::getenv("JUMBLE_TARGET");
    return target != nullptr && std::string(target) == "windows";
}

std::string message(std::string text)
{
    if (windows_target())
        text.insert(text.size() - 1, "\r");
    return text;
}

const std::string input_open_message = message(messages::input_open);
const std::string output_open_message = message(messages::output_open);
const std::string output_write_message = message(messages::output_write);
const std::string input_read_message = message(messages::input_read);

// Exit statuses as an 8-bit platform shows -1, -2, -3 and -4.
constexpr int input_open_status = 255;
constexpr int output_open_status = 254;
constexpr int output_write_status = 253;
constexpr int input_read_status = 252;

struct Outcome {
    int status;
    std::string standard_output;
    std::string standard_error;
};

class EndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        const char* command = std::getenv("JUMBLE_COMMAND");
        ASSERT_NE(command, nullptr) << "JUMBLE_COMMAND names the program under test";
        command_ = command;
        std::random_device seed;
        folder_ = fs::temp_directory_path() / ("jumble-test-" + std::to_string(seed()));
        fs::create_directories(folder_ / "work");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path input() const { return folder_ / "work" / "input.txt"; }
    fs::path output() const { return folder_ / "work" / "output.txt"; }

    // `runner` goes before the program's command, `arguments` after it.
    Outcome run(const std::string& arguments = "", const std::string& runner = "")
    {
        const std::string line = "cd '" + (folder_ / "work").string() + "' && " + runner + " " + command_ + " " +
                                 arguments + " </dev/null >'" + (folder_ / "stdout").string() + "' 2>'" +
                                 (folder_ / "stderr").string() + "'";
        const int status = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << line;
        return {WEXITSTATUS(status), read_file(folder_ / "stdout"), read_file(folder_ / "stderr")};
    }

    // Converts `text` and checks everything a successful run leaves.
    void expect_converted(const std::string& text, const std::string& expected)
    {
        write_file(input(), text);
        const Outcome result = run();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standard_error, "");
        EXPECT_EQ(result.standard_output, "");
        EXPECT_TRUE(same_text(read_file(output()), expected));
        EXPECT_TRUE(same_text(read_file(input()), text));
    }

    // The runner that starts the program as a user whom file permissions
    // bind, or false and why there is none. As root that is user 65534
    // through setpriv, with the work folder open to it and the program
    // copied where it can reach it if need be; as another user, that user.
    bool unprivileged_runner(std::string& runner, std::string& why_not)
    {
        if (windows_target()) {
            why_not = "wine runs only for the owner of its prefix, so the program cannot run as another user";
            return false;
        }
        if (geteuid() != 0) {
            const fs::path probe = folder_ / "unreadable";
            write_file(probe, "x");
            fs::permissions(probe, fs::perms::none);
            if (std::ifstream(probe).is_open()) {
                why_not = "this user reads files without read permission and cannot become another";
                return false;
            }
            runner = "";
            return true;
        }
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) {
            why_not = "the tests run as root and setpriv, which would start the program as another user, is missing";
            return false;
        }
        runner = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(folder_ / "work", fs::perms::all);
        // The program is the last word of the command, after any runner.
        const std::size_t last_space = command_.find_last_of(' ');
        const std::size_t program_start = last_space == std::string::npos ? 0 : last_space + 1;
        const fs::path program = command_.substr(program_start);
        if (fs::exists(program) && std::system((runner + " test -x '" + program.string() + "'").c_str()) != 0) {
            const fs::path copy = folder_ / program.filename();
            fs::copy_file(program, copy);
            fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
            command_ = command_.substr(0, program_start) + copy.string();
        }
        return true;
    }

    std::string command_;
    fs::path folder_;
};

TEST_F(EndToEnd, ConvertsTheDocumentedExample) { expect_converted("a bc\r\n\tdefg", "a bc dfeg "); }

const fs::path source_folder = JUMBLE_SOURCE_DIR;

TEST_F(EndToEnd, ConvertsTheSampleIntoTheCommittedOutput)
{
    const std::string sample = read_file(source_folder / "sample" / "input.txt");
    ASSERT_FALSE(sample.empty());
    expect_converted(sample, read_file(source_folder / "sample" / "output.txt"));
}

// What the README shows a newcomer is what the program does: the whole
// sample, and the whole output, byte for byte.
TEST(Readme, ShowsTheWholeSampleAndItsOutput)
{
    const std::string readme = read_file(source_folder / "README.md");
    const std::string sample = read_file(source_folder / "sample" / "input.txt");
    const std::string output = read_file(source_folder / "sample" / "output.txt");
    ASSERT_FALSE(sample.empty());
    ASSERT_FALSE(output.empty());
    EXPECT_NE(readme.find("```\n" + sample + "```\n"), std::string::npos) << "the sample input";
    EXPECT_NE(readme.find("```\n" + output + "\n```\n"), std::string::npos) << "the sample output";
    EXPECT_EQ(output, jumble_text_model(sample));
}

TEST_F(EndToEnd, ConvertsTextsByteForByte)
{
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"only separators", "\r\n \t\v\f\r\n", ""},
        {"no final line end", "The quick brown fox jumps", "The qiuck brown fox jumps "},
        {"CR LF", "abcd efgh\r\nijkl\r\n", "acbd efgh ijkl "},
        {"LF", "abcd efgh\nijkl\n", "acbd efgh ijkl "},
        {"end of text byte",
         "abcd\x1A"
         "efgh",
         "acbd "},
        {"no-break space",
         "ab\xA0"
         "cd",
         "a\xA0"
         "bcd "},
        {"NUL", std::string("ab\0cd", 5), std::string("a\0bcd ", 6)},
        {"Windows-1251 letters", "\xEF\xF0\xE8\xE2\xE5\xF2", "\xEF\xE8\xF0\xE2\xE5\xF2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_converted(c.input, c.expected);
    }
}

TEST_F(EndToEnd, ConvertsLongWordsAndManyWordsLikeTheModel)
{
    std::mt19937 generator(11);
    std::string text;
    while (text.size() < 3 * 1024 * 1024)
        text += random_text(generator, 200);
    std::string long_word(3 * 1024 * 1024 + 5, 'q');
    for (std::size_t i = 0; i < long_word.size(); i += 7)
        long_word[i] = static_cast<char>('a' + i % 26);
    text = "abcdefghij " + long_word + "\r\n" + text + " " + long_word;
    expect_converted(text, jumble_text_model(text));
}

TEST_F(EndToEnd, ConvertsMebibytesOfProseAndOfDenseWordsLikeTheModel)
{
    std::mt19937 generator(1066);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"English-like prose", english_like_prose(generator, 1024 * 1024)},
        {"four-byte words, one every five bytes", densest_words(4, 1024 * 1024)},
        {"dense words behind ever more sparse ones", dense_runs_behind_sparse_words(1024 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_converted(c.text, jumble_text_model(c.text));
    }
}

TEST_F(EndToEnd, SameOutputOnEveryRunAndArgumentsIgnored)
{
    const std::string text = "Words are jumbled the same way every time the program runs.\n";
    write_file(input(), text);
    ASSERT_EQ(run().status, 0);
    const std::string first = read_file(output());
    const Outcome second = run("--help output.txt -x");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.standard_output, "");
    EXPECT_EQ(read_file(output()), first);
    EXPECT_EQ(first, jumble_text_model(text));
}

TEST_F(EndToEnd, MissingInputEmptiesTheOutput)
{
    for (bool output_existed : {false, true}) {
        SCOPED_TRACE(output_existed ? "output existed" : "no output before");
        if (output_existed)
            write_file(output(), "earlier output");
        const Outcome result = run();
        EXPECT_EQ(result.status, input_open_status);
        EXPECT_EQ(result.standard_error, input_open_message);
        EXPECT_EQ(result.standard_output, "");
        ASSERT_TRUE(fs::exists(output()));
        EXPECT_EQ(fs::file_size(output()), 0u);
    }
}

TEST_F(EndToEnd, FilesThatCannotBeOpened)
{
    const struct {
        const char* name;
        bool input_is_folder;
        bool input_exists;
        bool output_is_folder;
        int status;
        const std::string& message;
    } cases[] = {
        {"input is a folder", true, true, false, input_open_status, input_open_message},
        {"output is a folder", false, true, true, output_open_status, output_open_message},
        {"both are folders", true, true, true, input_open_status, input_open_message},
        {"no input, output a folder", false, false, true, input_open_status, input_open_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(input());
        fs::remove_all(output());
        if (c.input_is_folder)
            fs::create_directory(input());
        else if (c.input_exists)
            write_file(input(), "abcd efgh");
        if (c.output_is_folder)
            fs::create_directory(output());
        const Outcome result = run();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.standard_error, c.message);
        EXPECT_EQ(result.standard_output, "");
        if (!c.input_is_folder && c.input_exists) {
            EXPECT_EQ(read_file(input()), "abcd efgh");
        }
    }
}

// For a user whom permissions bind: what the program may not read or write.
TEST_F(EndToEnd, FilesWithoutPermissionAreReported)
{
    std::string runner;
    std::string why_not;
    if (!unprivileged_runner(runner, why_not))
        GTEST_SKIP() << why_not;
    enum class Input { missing, readable, unreadable };
    enum class Output { missing, writable, read_only };
    const struct {
        const char* name;
        Input input;
        Output output;
        int status;
        const std::string& message;
        bool output_kept;
    } cases[] = {
        {"input without read permission", Input::unreadable, Output::writable, input_open_status, input_open_message,
         false},
        {"input without read permission, no output before", Input::unreadable, Output::missing, input_open_status,
         input_open_message, false},
        {"read-only output", Input::readable, Output::read_only, output_open_status, output_open_message, true},
        {"missing input, read-only output", Input::missing, Output::read_only, input_open_status, input_open_message,
         true},
        {"input without read permission, read-only output", Input::unreadable, Output::read_only, input_open_status,
         input_open_message, true},
    };
    const std::string text = "abcd efgh ijklmnop";
    const std::string earlier = "earlier output";
    const fs::perms readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(input());
        fs::remove(output());
        if (c.input != Input::missing) {
            write_file(input(), text);
            fs::permissions(input(), c.input == Input::readable ? readable : fs::perms::none);
        }
        if (c.output != Output::missing) {
            write_file(output(), earlier);
            fs::permissions(output(), c.output == Output::writable
                                          ? readable | fs::perms::group_write | fs::perms::others_write
                                          : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const Outcome result = run("", runner);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.standard_error, c.message);
        EXPECT_EQ(result.standard_output, "");
        ASSERT_TRUE(fs::exists(output()));
        EXPECT_EQ(read_file(output()), c.output_kept ? earlier : "");
        if (c.input != Input::missing) {
            fs::permissions(input(), readable);
            EXPECT_EQ(read_file(input()), text);
        }
    }
}

TEST_F(EndToEnd, OneFileAsInputAndOutputIsLeftUntouched)
{
    const std::string text = "these words must survive\n";
    const fs::path elsewhere = folder_ / "shared.txt";
    const struct {
        const char* name;
        void (*make)(const fs::path& input, const fs::path& output, const fs::path& elsewhere);
    } cases[] = {
        {"output links to input",
         [](const fs::path& in, const fs::path& out, const fs::path&) {
             fs::create_symlink("input.txt", out);
             (void)in;
         }},
        {"input links to output",
         [](const fs::path& in, const fs::path& out, const fs::path&) {
             fs::rename(in, out);
             fs::create_symlink("output.txt", in);
         }},
        {"hard link", [](const fs::path& in, const fs::path& out, const fs::path&) { fs::create_hard_link(in, out); }},
        {"both link elsewhere",
         [](const fs::path& in, const fs::path& out, const fs::path& other) {
             fs::rename(in, other);
             fs::create_symlink(other, in);
             fs::create_symlink(other, out);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(input());
        fs::remove_all(output());
        fs::remove_all(elsewhere);
        write_file(input(), text);
        c.make(input(), output(), elsewhere);
        const Outcome result = run();
        EXPECT_EQ(result.status, output_open_status);
        EXPECT_EQ(result.standard_error, output_open_message);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(read_file(input()), text);
    }
}

TEST_F(EndToEnd, FullDiskIsReported)
{
    std::string large;
    while (large.size() < 2 * 1024 * 1024)
        large += "several words on a line\n";
    for (const std::string& text : {std::string("abcd efgh"), large}) {
        SCOPED_TRACE(text.size());
        fs::remove_all(output());
        write_file(input(), text);
        fs::create_symlink("/dev/full", output());
        const Outcome result = run();
        EXPECT_EQ(result.status, output_write_status);
        EXPECT_EQ(result.standard_error, output_write_message);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(read_file(input()), text);
    }
}

// The largest resident size of any program this test process has run, in KiB.
long peak_child_memory()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

TEST_F(EndToEnd, WordLongerThanFourGibibytesNeedsNoMoreMemory)
{
    // Against a tiny input first, so that what the runtime or a sanitizer
    // takes for itself does not count.
    write_file(input(), "tiny input");
    ASSERT_EQ(run().status, 0);
    const long baseline = peak_child_memory();

    // A sparse file: 4 GiB and a few bytes of NUL, which is one word.
    fs::resize_file(input(), (std::uintmax_t{4} << 30) + 7);
    fs::remove(output());
    fs::create_symlink("/dev/null", output());
    const Outcome result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, "");
    EXPECT_LT(peak_child_memory(), baseline + 8 * 1024) << "KiB, against " << baseline << " KiB for a tiny input";
}

TEST_F(EndToEnd, ReadFailureIsReported)
{
    // Reading a process's own memory from offset 0 fails after the open.
    fs::create_symlink("/proc/self/mem", input());
    const Outcome result = run();
    EXPECT_EQ(result.status, input_read_status);
    EXPECT_EQ(result.standard_error, input_read_message);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(read_file(output()), "");
}

// The bytes that reads returned before the first failed one, from an strace log.
std::size_t bytes_read_before_failure(const std::string& log)
{
    static const std::regex successful_read(R"(^read\(.*\) = (\d+)$)");
    std::size_t total = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line) && line.find("INJECTED") == std::string::npos;) {
        std::smatch match;
        if (std::regex_match(line, match, successful_read))
            total += std::stoul(match[1]);
    }
    return total;
}

// strace fails a chosen call on a chosen file beneath the unchanged program.
TEST_F(EndToEnd, FailingSystemCallsAreReported)
{
    if (windows_target())
        GTEST_SKIP() << "under wine the file calls that strace sees are wine's own, not the program's";
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    std::mt19937 generator(5);
    std::string text;
    while (text.size() < 700 * 1024)
        text += random_text(generator, 100);
    std::erase(text, '\x1A');
    const std::string whole = jumble_text_model(text);
    enum class Kept { read_prefix, write_prefix, everything };
    const struct {
        const char* name;
        const char* injected;
        bool on_input;
        bool on_output;
        int status;
        std::string messages;
        Kept kept;
    } cases[] = {
        {"read fails at once", "-e inject=read:error=EIO:when=1", true, false, input_read_status, input_read_message,
         Kept::read_prefix},
        {"read fails after returning data", "-e inject=read:error=EIO:when=2", true, false, input_read_status,
         input_read_message, Kept::read_prefix},
        {"disk full part way", "-e inject=write:error=ENOSPC:when=2", false, true, output_write_status,
         output_write_message, Kept::write_prefix},
        {"close fails", "-e inject=close:error=EIO", false, true, output_write_status, output_write_message,
         Kept::everything},
        {"read and close fail", "-e inject=read:error=EIO:when=2 -e inject=close:error=EIO", true, true,
         input_read_status, input_read_message + output_write_message, Kept::read_prefix},
    };
    const fs::path log = folder_ / "strace.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(output());
        write_file(input(), text);
        // A sanitizer's leak check cannot run under ptrace.
        std::string runner =
            "ASAN_OPTIONS=detect_leaks=0 strace -qq -o '" + log.string() + "' -e trace=read,write,close " + c.injected;
        if (c.on_input)
            runner += " -P '" + input().string() + "'";
        if (c.on_output)
            runner += " -P '" + output().string() + "'";
        const Outcome result = run("", runner);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.standard_error, c.messages);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(read_file(input()), text);
        const std::string got = read_file(output());
        const std::string calls = read_file(log);
        EXPECT_NE(calls.find("(INJECTED)"), std::string::npos) << calls;
        switch (c.kept) {
        case Kept::read_prefix: {
            const std::size_t read = bytes_read_before_failure(calls);
            EXPECT_EQ(read > 0, std::string(c.injected).find("when=1") == std::string::npos);
            EXPECT_LT(read, text.size());
            EXPECT_EQ(got, jumble_text_model(text.substr(0, read))) << read << " bytes read";
            break;
        }
        case Kept::write_prefix:
            EXPECT_GT(got.size(), 0u);
            EXPECT_LT(got.size(), whole.size());
            EXPECT_EQ(got, whole.substr(0, got.size()));
            break;
        case Kept::everything:
            EXPECT_EQ(got, whole);
            break;
        }
    }
}

// Feeds a text into a FIFO from a thread of its own, a piece at a time, each
// only once the reader has taken all of the one before: every read at the
// other end returns one piece or part of one, however the threads are
// scheduled, so there are at least as many reads as pieces. Gives up when no
// reader opens the FIFO within ten seconds, and stops when the reader goes.
class FifoFeeder {
public:
    FifoFeeder(const fs::path& path, const std::string& text, std::size_t piece)
            : thread_([path, text, piece] { feed(path, text, piece); })
    {
    }
    ~FifoFeeder() { thread_.join(); }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

private:
    static void feed(const fs::path& path, const std::string& text, std::size_t piece)
    {
        // A write after the reader has gone fails with EPIPE, instead of
        // ending the test with SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // Opening for writing without blocking fails until a reader is there.
        int fifo = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fifo < 0 && std::chrono::steady_clock::now() < deadline) {
            fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fifo < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fifo < 0)
            return;
        fcntl(fifo, F_SETFL, 0);
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t written = write(fifo, text.data() + at, std::min(piece, text.size() - at));
            if (written < 0 || !taken_by_the_reader(fifo))
                break;
            at += static_cast<std::size_t>(written);
        }
        close(fifo);
    }

    // Waits until nothing written is left in the FIFO; false when the reader
    // has gone first, or has taken nothing for a minute.
    static bool taken_by_the_reader(int fifo)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            int left = 0;
            if (ioctl(fifo, FIONREAD, &left) != 0)
                return false;
            if (left == 0)
                return true;
            // POLLERR comes, asked for or not, once no reader is left.
            pollfd reader_gone{fifo, 0, 0};
            if (poll(&reader_gone, 1, 1) > 0 && (reader_gone.revents & POLLERR) != 0)
                return false;
        }
        return false;
    }

    std::thread thread_;
};

// Far more than one read's buffer, in pieces that are not a multiple of it:
// about 137 of them.
constexpr std::size_t fifo_piece = 3000;

std::string fifo_text()
{
    std::mt19937 generator(1789);
    return english_like_prose(generator, 400 * 1024);
}

TEST_F(EndToEnd, ConvertsAFifoFedInPieces)
{
    // Seen once in three runs: under wine jumble.exe read nothing from the
    // FIFO, as if the feeder had seen a reader come and go before the real
    // one; Windows itself has no FIFO to read.
    if (windows_target())
        GTEST_SKIP() << "under wine a FIFO may be opened more than once, and its feeder serves the first reader only";
    const std::string text = fifo_text();
    ASSERT_EQ(mkfifo(input().c_str(), 0644), 0);
    Outcome result;
    {
        FifoFeeder feeder(input(), text, fifo_piece);
        result = run();
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, "");
    EXPECT_TRUE(same_text(read_file(output()), jumble_text_model(text)));
}

// A read that fails after reads that came back short: the bytes of those are
// converted, and the failure is reported however many bytes came before it.
TEST_F(EndToEnd, ReadFailureFromAFifoAfterShortReadsIsReported)
{
    if (windows_target())
        GTEST_SKIP() << "under wine the file calls that strace sees are wine's own, not the program's";
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    const std::string text = fifo_text();
    const fs::path log = folder_ / "strace.log";
    // A read takes at most one piece, so each of these reads comes.
    for (std::size_t failing_read : {std::size_t{2}, std::size_t{3}, text.size() / fifo_piece}) {
        SCOPED_TRACE("read " + std::to_string(failing_read) + " fails");
        fs::remove(input());
        fs::remove(output());
        ASSERT_EQ(mkfifo(input().c_str(), 0644), 0);
        // A sanitizer's leak check cannot run under ptrace.
        const std::string runner = "ASAN_OPTIONS=detect_leaks=0 strace -qq -o '" + log.string() +
                                   "' -e trace=read -e inject=read:error=EIO:when=" + std::to_string(failing_read) +
                                   " -P '" + input().string() + "'";
        Outcome result;
        {
            FifoFeeder feeder(input(), text, fifo_piece);
            result = run("", runner);
        }
        EXPECT_EQ(result.status, input_read_status);
        EXPECT_EQ(result.standard_error, input_read_message);
        EXPECT_EQ(result.standard_output, "");
        const std::string calls = read_file(log);
        ASSERT_NE(calls.find("(INJECTED)"), std::string::npos) << calls;
        const std::size_t read = bytes_read_before_failure(calls);
        EXPECT_GT(read, 0u);
        EXPECT_LE(read, (failing_read - 1) * fifo_piece);
        EXPECT_TRUE(same_text(read_file(output()), jumble_text_model(text.substr(0, read)))) << read << " bytes read";
    }
}

} // namespace
