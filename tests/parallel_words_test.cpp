// ParallelWordStream: a text cut into chunks and converted on several
// threads gives what the models give for the whole text, whatever the
// chunks, the reads and the threads, and through the words that make it go
// on in one stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "parallel_words.hpp"
#include "support/letter_model.hpp"
#include "support/random_text.hpp"
#include "support/same_text.hpp"
#include "support/text_model.hpp"

using namespace jumble;

#if defined(__GNUC__) && !defined(__clang__)
// GCC takes the free() below for a mismatch with the operator new it sees
// inlined in the standard library, which is this very one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Allocations on any thread but the test's fail while this is set: the
// helpers' conversions then fail.
std::atomic<bool> workers_allocations_fail{false};
std::thread::id test_thread;

void* operator new(std::size_t size)
{
    if (workers_allocations_fail && std::this_thread::get_id() != test_thread)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

struct Setting {
    unsigned workers;
    std::size_t chunk_size;
    std::size_t block_size;
};

// What the stream gives for `text`, taken in reads of 1 to block_size bytes
// that `generator` picks, and the last of them with `last`; stops at the
// end that the stream sees.
std::string converted(const std::string& text, const Options& options, const Setting& setting, std::mt19937& generator)
{
    ParallelWordStream stream(options, setting.workers, setting.chunk_size, setting.block_size);
    std::string out;
    const auto give_out = [&] {
        for (auto piece = stream.next_output(); !piece.empty(); piece = stream.next_output())
            out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    };
    std::size_t position = 0;
    while (!stream.ended()) {
        const std::span<unsigned char> space = stream.space();
        EXPECT_EQ(space.size(), setting.block_size);
        const std::size_t most = std::min(space.size(), text.size() - position);
        const std::size_t count =
            most == 0 ? 0 : std::uniform_int_distribution<std::size_t>(most > 1 ? most / 2 : 1, most)(generator);
        std::memcpy(space.data(), text.data() + position, count);
        position += count;
        stream.take(count, position == text.size() && generator() % 2 == 0 ? true : count == 0);
        give_out();
    }
    give_out();
    return out;
}

const Setting settings[] = {
    {0, 64, 64},      // one stream from the start
    {1, 64, 64},      // chunks of one block
    {3, 300, 100},    // chunks of a few blocks
    {8, 4096, 1000},  // more chunks in the works than workers
    {2, 20000, 4096}, // few, long chunks
    {16, 128, 1},     // a byte at a time
};

class ParallelWords : public testing::Test {
protected:
    void SetUp() override { test_thread = std::this_thread::get_id(); }
    void TearDown() override { workers_allocations_fail = false; }
};

// Calls check(setting, seed, scale) twelve times in every setting, from
// seed 1 and from seeds `generator` picks; `scale` makes the texts smaller
// for the reads of a byte, which take long.
template <class Check>
void in_every_setting(std::mt19937& generator, Check check)
{
    for (const Setting& setting : settings) {
        for (unsigned round = 0; round < 12; ++round) {
            const std::uint32_t seed = round < 6 ? 1 : static_cast<std::uint32_t>(generator());
            SCOPED_TRACE(testing::Message() << setting.workers << " workers, chunks of " << setting.chunk_size
                                            << ", blocks of " << setting.block_size << ", round " << round);
            check(setting, seed, setting.block_size < 64 ? 10 : 1);
        }
    }
}

TEST_F(ParallelWords, BytesGiveWhatTheModelGivesForTheWholeText)
{
    std::mt19937 generator(11);
    unsigned round = 0;
    in_every_setting(generator, [&](const Setting& setting, std::uint32_t seed, std::size_t scale) {
        // Words of every length, and an end of text byte now and then.
        const std::string text = round++ % 3 == 0 ? english_like_prose(generator, 1 + generator() % (60000 / scale))
                                                  : random_byte_text(generator, 1 + generator() % (5000 / scale));
        EXPECT_TRUE(same_text(converted(text, {Unit::bytes, seed}, setting, generator), jumble_text_model(text, seed)));
    });
}

TEST_F(ParallelWords, LettersGiveWhatTheModelGivesForTheWholeText)
{
    std::mt19937 generator(12);
    in_every_setting(generator, [&](const Setting& setting, std::uint32_t seed, std::size_t scale) {
        // A byte order mark now and then, words of letters of one to eight
        // bytes, long words, and now and then an end of text.
        const letter_model::Text text =
            letter_model::random_letter_text(generator, 1 + generator() % (3000 / scale), seed);
        EXPECT_TRUE(same_text(converted(text.bytes, {Unit::letters, seed}, setting, generator), text.expected));
    });
}

TEST_F(ParallelWords, KeptLayoutGivesWhatTheModelsGive)
{
    std::mt19937 generator(16);
    unsigned round = 0;
    in_every_setting(generator, [&](const Setting& setting, std::uint32_t seed, std::size_t scale) {
        // Chunks cut after a separator keep it, and the next chunk's
        // separators are its own.
        if (round++ % 2 == 0) {
            const std::string text = random_text(generator, 1 + generator() % (5000 / scale));
            EXPECT_TRUE(same_text(converted(text, {Unit::bytes, seed, Layout::kept}, setting, generator),
                                  jumble_text_kept_model(text, seed)));
        } else {
            const letter_model::Text text =
                letter_model::random_letter_text(generator, 1 + generator() % (3000 / scale), seed);
            EXPECT_TRUE(
                same_text(converted(text.bytes, {Unit::letters, seed, Layout::kept}, setting, generator), text.kept));
        }
    });
}

TEST_F(ParallelWords, AWordAsLongAsAChunkSendsTheRestThroughOneStream)
{
    const std::string long_word(5000, 'w');
    // A letter of a thousand marks, which no chunk holds whole.
    std::string long_letter = "\xD0\xB8";
    for (int i = 0; i < 1000; ++i)
        long_letter += "\xCC\x86";
    std::mt19937 generator(13);
    const std::string before = english_like_prose(generator, 20000);
    const std::string after = english_like_prose(generator, 20000);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"after some chunks", before + long_word + " " + after},
        {"at the start", long_word + "\n" + after},
        {"at the start after a byte order mark", "\xEF\xBB\xBF" + long_word + after},
        {"at the end", before + long_word},
        {"a long letter in a word", before + "ab" + long_letter + "cdefgh " + after},
        {"a long first letter", before + long_letter + "\xD0\xB4\xD0\xB0 " + after},
    };
    const Setting setting{4, 1024, 256};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Unit unit : {Unit::bytes, Unit::letters}) {
            const std::string expected = jumble_text(c.text, {unit, 5});
            EXPECT_TRUE(same_text(converted(c.text, {unit, 5}, setting, generator), expected));
        }
    }
}

TEST_F(ParallelWords, OnlyTheTextsStartTakesAByteOrderMark)
{
    // Chunks that start with the mark's bytes, inside the text.
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 3000; ++i)
        text += "\xEF\xBB\xBFwxyz ";
    std::mt19937 generator(15);
    EXPECT_TRUE(same_text(converted(text, {Unit::letters, 1}, {3, 300, 100}, generator),
                          jumble_text(text, {Unit::letters, 1})));
}

TEST_F(ParallelWords, AChunkThatAHelperHadNoMemoryForIsConvertedOnTheCallersThread)
{
    // Every allocation of the helpers fails: each chunk's conversion on a
    // helper throws, and the caller's thread converts it again.
    std::mt19937 generator(14);
    workers_allocations_fail = true;
    const std::string prose = english_like_prose(generator, 100000);
    EXPECT_TRUE(same_text(converted(prose, {Unit::bytes, 3}, {2, 4096, 1024}, generator), jumble_text_model(prose, 3)));
    const letter_model::Text letters = letter_model::random_letter_text(generator, 3000, 4);
    EXPECT_TRUE(same_text(converted(letters.bytes, {Unit::letters, 4}, {3, 300, 100}, generator), letters.expected));
}

} // namespace
