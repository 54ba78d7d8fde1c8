// jumble_texts, in both its forms: each result what the models give for its
// text and seed, and exactly jumble_text; the seeds' count checked; and the
// failures of a helper and of the caller's take reaching the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jumble/jumble.hpp"
#include "support/letter_model.hpp"
#include "support/random_text.hpp"
#include "support/same_text.hpp"
#include "support/text_model.hpp"

using namespace jumble;

// In parallel_words_test.cpp, which replaces operator new.
extern std::atomic<bool> workers_allocations_fail;
extern std::thread::id test_thread;

namespace {

class TextBatch : public testing::Test {
protected:
    void SetUp() override { test_thread = std::this_thread::get_id(); }
    void TearDown() override { workers_allocations_fail = false; }
};

std::vector<std::string_view> views_of(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

// The outputs of the form with take(), which must come in order.
std::vector<std::string> taken(std::span<const std::string_view> texts, const Options& options,
                               std::span<const std::uint32_t> seeds)
{
    std::vector<std::string> outputs;
    jumble_texts(texts, options, seeds, [&](std::size_t index, std::string_view output) {
        EXPECT_EQ(index, outputs.size());
        outputs.emplace_back(output);
    });
    return outputs;
}

// Batches of no text, of one, of many small texts, and of large texts
// enough to start every helper.
std::vector<std::size_t> batch_sizes() { return {0, 1, 7, 3000}; }

TEST_F(TextBatch, EachResultIsWhatTheModelsGiveForItsTextAndSeed)
{
    std::mt19937 generator(21);
    for (const std::size_t count : batch_sizes()) {
        SCOPED_TRACE(testing::Message() << count << " texts");
        std::vector<std::string> byte_texts, letter_texts, byte_expected, letter_expected, common_seed_expected;
        std::vector<std::uint32_t> seeds;
        for (std::size_t index = 0; index < count; ++index) {
            seeds.push_back(static_cast<std::uint32_t>(generator()));
            const std::size_t words = index % 500 == 0 ? 20000 : 1 + generator() % 60;
            byte_texts.push_back(random_byte_text(generator, words));
            byte_expected.push_back(jumble_text_model(byte_texts.back(), seeds.back()));
            common_seed_expected.push_back(jumble_text_model(byte_texts.back(), 9));
            letter_model::Text text = letter_model::random_letter_text(generator, words, seeds.back());
            letter_texts.push_back(std::move(text.bytes));
            letter_expected.push_back(std::move(text.expected));
        }
        const auto bytes = views_of(byte_texts), letters = views_of(letter_texts);
        EXPECT_EQ(jumble_texts(bytes, {Unit::bytes, 1}, seeds), byte_expected);
        EXPECT_EQ(taken(bytes, {Unit::bytes, 1}, seeds), byte_expected);
        EXPECT_EQ(jumble_texts(bytes, {Unit::bytes, 9}), common_seed_expected);
        EXPECT_EQ(taken(bytes, {Unit::bytes, 9}, {}), common_seed_expected);
        EXPECT_EQ(jumble_texts(letters, {Unit::letters, 1}, seeds), letter_expected);
        EXPECT_EQ(taken(letters, {Unit::letters, 1}, seeds), letter_expected);
    }
}

TEST_F(TextBatch, EachResultIsJumbleTextsOwn)
{
    // UTF-8 prose, ill-formed bytes and ends of text, by both units.
    std::mt19937 generator(22);
    std::vector<std::string> texts;
    for (int index = 0; index < 500; ++index)
        texts.push_back(index % 2 == 0 ? english_like_prose(generator, 1 + generator() % 20000)
                                       : random_byte_text(generator, 1 + generator() % 2000));
    texts.push_back("Съешь же ещё этих мягких французских булок, да выпей чаю.");
    for (const Options options : {Options{Unit::bytes, 1}, Options{Unit::letters, 77}}) {
        std::vector<std::string> expected;
        for (const std::string& text : texts)
            expected.push_back(jumble_text(text, options));
        EXPECT_EQ(jumble_texts(views_of(texts), options), expected);
        EXPECT_EQ(taken(views_of(texts), options, {}), expected);
    }
}

TEST_F(TextBatch, SeedsNeitherNoneNorOneATextAreRefused)
{
    const std::vector<std::string_view> texts = {"one", "two", "three"};
    const std::uint32_t seeds[] = {1, 2, 3, 4};
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
        SCOPED_TRACE(testing::Message() << count << " seeds");
        EXPECT_THROW(jumble_texts(texts, {}, std::span(seeds, count)), std::invalid_argument);
        bool took = false;
        EXPECT_THROW(
            jumble_texts(texts, {}, std::span(seeds, count), [&](std::size_t, std::string_view) { took = true; }),
            std::invalid_argument);
        EXPECT_FALSE(took);
    }
    EXPECT_THROW(jumble_texts({}, {}, std::span(seeds, 1)), std::invalid_argument);
}

TEST_F(TextBatch, AHelpersFailureReachesTheCaller)
{
    // Texts enough for every helper, whose allocations all fail.
    std::mt19937 generator(23);
    std::vector<std::string> texts;
    for (int index = 0; index < 400; ++index)
        texts.push_back(english_like_prose(generator, 64 * 1024));
    const auto views = views_of(texts);
    workers_allocations_fail = true;
    EXPECT_THROW(jumble_texts(views), std::bad_alloc);
    // Those that the calling thread converted itself come out, in order,
    // up to the first that a helper had no room for.
    std::vector<std::string> outputs;
    EXPECT_THROW(jumble_texts(views, {}, {},
                              [&](std::size_t index, std::string_view output) {
                                  EXPECT_EQ(index, outputs.size());
                                  outputs.emplace_back(output);
                              }),
                 std::bad_alloc);
    EXPECT_LT(outputs.size(), texts.size());
    workers_allocations_fail = false;
    for (std::size_t index = 0; index < outputs.size(); ++index)
        EXPECT_EQ(outputs[index], jumble_text(texts[index])) << "text " << index;
}

TEST_F(TextBatch, OutputsComeInOrderWhileOtherThreadsTakeTheCores)
{
    // More threads than cores spin meanwhile, so that the system stops the
    // helpers now and then while they hold texts: the calling thread then
    // converts the rest of such a run itself, while the helper, once it
    // goes on, still converts it into its room.
    std::vector<std::string> texts;
    std::mt19937 generator(25);
    for (int index = 0; index < 30000; ++index)
        texts.push_back(english_like_prose(generator, 20 + generator() % 200));
    std::vector<std::string> expected;
    for (const std::string& text : texts)
        expected.push_back(jumble_text(text));
    std::atomic<bool> done{false};
    std::vector<std::thread> spinners;
    for (unsigned spinner = 0; spinner < 2 * std::thread::hardware_concurrency(); ++spinner)
        spinners.emplace_back([&] {
            while (!done)
                ;
        });
    for (int round = 0; round < 60; ++round)
        EXPECT_EQ(taken(views_of(texts), {}, {}), expected) << "round " << round;
    done = true;
    for (std::thread& spinner : spinners)
        spinner.join();
}

TEST_F(TextBatch, WhatTakeThrowsEndsTheBatch)
{
    std::mt19937 generator(24);
    std::vector<std::string> texts;
    for (int index = 0; index < 400; ++index)
        texts.push_back(english_like_prose(generator, 16 * 1024));
    struct Stop {};
    std::size_t calls = 0;
    EXPECT_THROW(jumble_texts(views_of(texts), {}, {},
                              [&](std::size_t index, std::string_view) {
                                  ++calls;
                                  if (index == 3)
                                      throw Stop();
                              }),
                 Stop);
    EXPECT_EQ(calls, 4U);
}

} // namespace
