// The library's public calls, through the installed header alone, against
// the whole-text model.
#include <gtest/gtest.h>
#include <jumble/jumble.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/guarded_memory.hpp"
#include "support/random_text.hpp"
#include "support/text_model.hpp"

#ifndef __EMSCRIPTEN__
#if defined(__GNUC__) && !defined(__clang__)
// GCC takes the free() below for a mismatch with the operator new it sees
// inlined in the standard library, which is this very one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Allocations from this size on fail, while a test sets it.
std::size_t refused_from = std::numeric_limits<std::size_t>::max();
} // namespace

// Every allocation of the test goes through here, so that a test can make
// the large ones fail.
void* operator new(std::size_t size)
{
    if (size >= refused_from)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#endif

namespace {

// Feeds `text` to a new converter in pieces of the sizes `cut` gives, empty
// pieces among them, and returns what came out.
template <class Cut>
std::string converted_in_pieces(const std::string& text, Cut cut)
{
    jumble::Converter converter;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = std::min(cut(), text.size() - at);
        converter.feed(std::string_view(text).substr(at, size), out);
        at += size;
    }
    converter.finish(out);
    return out;
}

// jumble_text_into with exactly the room of its bound, and guard bytes after
// it that must stay as they were.
std::string converted_into(std::string_view text)
{
    constexpr char guard = '\xA5';
    constexpr std::size_t guard_size = 64;
    const std::size_t bound = jumble::jumble_text_bound(text.size());
    std::string memory(bound + guard_size, guard);
    const std::size_t size = jumble::jumble_text_into(text, {memory.data(), bound});
    EXPECT_LT(size, bound);
    EXPECT_EQ(memory.substr(bound), std::string(guard_size, guard)) << "written past the bound";
    memory.resize(size);
    return memory;
}

std::string long_random_text(std::mt19937& generator, std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += random_text(generator, 100);
    return text;
}

TEST(Library, OneShotAndPiecesMatchTheModelOnRandomTexts)
{
    std::mt19937 generator(18);
    for (int round = 0; round < 40; ++round) {
        // Up to about three blocks of the loop, 0x1A in some of them.
        const std::string text = long_random_text(generator, round % 4 == 0 ? 600 * 1024 : 3000);
        const std::string expected = jumble_text_model(text);
        ASSERT_EQ(jumble::jumble_text(text), expected) << "round " << round;
        ASSERT_EQ(converted_into(text), expected) << "round " << round;
        std::uniform_int_distribution<std::size_t> small(0, 9), large(0, 700 * 1024);
        ASSERT_EQ(converted_in_pieces(text, [&] { return small(generator); }), expected) << "round " << round;
        ASSERT_EQ(converted_in_pieces(text, [&] { return large(generator); }), expected) << "round " << round;
        ASSERT_EQ(converted_in_pieces(text, [] { return std::size_t{1}; }), expected) << "round " << round;
    }
}

TEST(Library, EveryByteValueInsideAndBetweenWords)
{
    std::string text;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        text += std::string("ab") + byte + "cdefg " + byte + " hij" + byte + byte + "klm\n";
    }
    const std::string expected = jumble_text_model(text);
    EXPECT_EQ(jumble::jumble_text(text), expected);
    EXPECT_EQ(converted_into(text), expected);
    EXPECT_EQ(converted_in_pieces(text, [] { return std::size_t{13}; }), expected);
}

TEST(Library, EndOfTextEndsTheTextAtEveryPlaceOfAPiece)
{
    const std::string words = "jumbled words of every length: a an the four fives sixsix sevens7 eightish\n";
    for (std::size_t position = 0; position < words.size(); ++position)
        for (std::size_t piece : {1, 5, 16, 100}) {
            std::string text = words + words;
            text[position] = '\x1A';
            const std::string expected = jumble_text_model(text);
            ASSERT_EQ(jumble::jumble_text(text), expected) << position;

            jumble::Converter converter;
            std::string out;
            bool said_ended = false;
            for (std::size_t at = 0; at < text.size(); at += piece) {
                const bool ended = converter.feed(std::string_view(text).substr(at, piece), out);
                // Said by the piece that holds it, and from then on.
                ASSERT_EQ(ended, at + piece > position) << position << ", piece " << piece;
                said_ended = said_ended || ended;
            }
            EXPECT_TRUE(said_ended);
            EXPECT_TRUE(converter.ended());
            // What follows is ignored, and finishing adds nothing.
            converter.feed("more words after the end", out);
            converter.finish(out);
            ASSERT_EQ(out, expected) << position << ", piece " << piece;
        }
}

// A piece that fills the converter's block of 256 KiB to its last byte, alone
// or after a shorter one, with 0x1A inside: feed says at once that the text
// has ended, on the piece that holds the byte.
TEST(Library, EndOfTextInAPieceThatFillsTheBlockEndsTheTextAtOnce)
{
    constexpr std::size_t block = 256 * 1024;
    const struct {
        const char* name;
        std::size_t first_piece;
        std::size_t end_of_text_at;
    } cases[] = {
        {"one piece, 0x1A at its last byte", block, block - 1},
        {"one piece, 0x1A at its first byte", block, 0},
        {"a short piece, then one that fills the block with 0x1A at its end", 5000, block - 1},
        {"a short piece with 0x1A, then one that fills the block", 5000, 4999},
    };
    std::mt19937 generator(256);
    const std::string words = long_random_text(generator, 2 * block);
    for (const auto& c : cases) {
        std::string text = words.substr(0, 2 * block);
        // The random words hold 0x1A too: only the one placed here may end the text.
        std::replace(text.begin(), text.end(), '\x1A', 'z');
        text[c.end_of_text_at] = '\x1A';
        jumble::Converter converter;
        std::string out;
        EXPECT_EQ(converter.feed(std::string_view(text).substr(0, c.first_piece), out),
                  c.end_of_text_at < c.first_piece)
            << c.name;
        if (c.first_piece < block) {
            EXPECT_TRUE(converter.feed(std::string_view(text).substr(c.first_piece, block - c.first_piece), out))
                << c.name;
        }
        EXPECT_TRUE(converter.ended()) << c.name;
        converter.finish(out);
        EXPECT_EQ(out, jumble_text_model(text)) << c.name;
    }
}

TEST(Library, FinishEndsTheTextAndLaterPiecesAreIgnored)
{
    jumble::Converter converter;
    std::string out;
    EXPECT_FALSE(converter.feed("", out));
    EXPECT_FALSE(converter.feed("abcd ef", out));
    EXPECT_FALSE(converter.ended());
    converter.finish(out);
    EXPECT_TRUE(converter.ended());
    EXPECT_TRUE(converter.feed("ghij", out));
    converter.finish(out);
    EXPECT_EQ(out, "acbd ef ");

    jumble::Converter empty;
    std::string nothing;
    empty.finish(nothing);
    EXPECT_EQ(nothing, "");
    EXPECT_EQ(jumble::jumble_text(""), "");
}

// The output of a word many blocks long comes out as it goes: the converter
// holds back no more than a few blocks of it.
TEST(Library, AWordOfManyBlocksPassesThrough)
{
    std::string word(16 << 20, 'x');
    for (std::size_t i = 0; i < word.size(); i += 3)
        word[i] = static_cast<char>('a' + i % 26);
    const std::string text = "abcd " + word + " efghij";
    const std::string expected = jumble_text_model(text);
    jumble::Converter converter;
    std::string out;
    constexpr std::size_t piece = 1 << 20;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        converter.feed(std::string_view(text).substr(at, piece), out);
        ASSERT_GE(out.size() + 4 * piece, std::min(at + piece, text.size())) << "after " << at + piece << " bytes";
    }
    converter.finish(out);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(jumble::jumble_text(text), expected);
}

// Large pieces, which are copied a block at a time, of sizes on either side
// of 16 KiB and of a block, from memory of exactly their size so that a
// sanitizer sees any read outside them, after a word start of each kind the
// converter may be holding, with a long word or 0x1A across each edge.
TEST(Library, LargePiecesAcrossTheirEdges)
{
    std::mt19937 generator(29);
    for (const std::size_t size : {16383, 16384, 16385, 16646, 300 * 1024})
        for (const std::size_t edge : {std::size_t{0}, std::size_t{130}, size - 260, size - 128, size - 3})
            for (const char mark : {'x', '\x1A'})
                for (const std::string before : {"", "ab", "abcdefghij", "ab "}) {
                    std::string text = long_random_text(generator, size);
                    text.resize(size);
                    // A word of 20 bytes, or the end of the text, from `edge` on.
                    if (mark == 'x')
                        std::fill_n(text.begin() + edge, std::min<std::size_t>(20, size - edge), 'x');
                    else
                        text[edge] = mark;
                    const auto exact = std::make_unique<char[]>(size);
                    std::copy(text.begin(), text.end(), exact.get());
                    const std::string_view piece(exact.get(), size);
                    const std::string context = std::to_string(size) + " bytes, edge " + std::to_string(edge) +
                                                (mark == 'x' ? ", long word" : ", end of text") + ", after \"" +
                                                before + "\"";
                    if (before.empty()) {
                        ASSERT_EQ(jumble::jumble_text(piece), jumble_text_model(text)) << context;
                        ASSERT_EQ(converted_into(piece), jumble_text_model(text)) << context;
                    }
                    jumble::Converter converter;
                    std::string out;
                    converter.feed(before, out);
                    converter.feed(piece, out);
                    converter.finish(out);
                    ASSERT_EQ(out, jumble_text_model(before + text)) << context;
                }
}

// The calls that convert a whole text at once, each as a function of the
// text: one more such call is one more line here, and the edge tests below
// hold it too.
struct WholeTextCall {
    const char* name;
    std::string (*convert)(std::string_view text);
};

const WholeTextCall whole_text_calls[] = {
    {"jumble_text", [](std::string_view text) { return jumble::jumble_text(text); }},
    {"a Converter fed it in one piece",
     [](std::string_view text) {
         jumble::Converter converter;
         std::string out;
         converter.feed(text, out);
         converter.finish(out);
         return out;
     }},
    {"jumble_text_into memory that ends at a guard page",
     [](std::string_view text) {
         GuardedBytes memory(std::string(jumble::jumble_text_bound(text.size()), '-'), GuardedBytes::Guard::after);
         return std::string(memory.view().substr(0, jumble::jumble_text_into(text, memory.writable())));
     }},
};

// Where the loop changes what it does with a piece: a converter keeps a
// buffer of up to 4 KiB between pieces and gives a larger one back; it
// converts in rounds of a 256 KiB block; its gathering buffer holds a block
// and the start of a word of up to six bytes. Pieces just under 16 KiB
// stand for many pieces that fill a block together.
constexpr std::size_t kept_buffer = 4 * 1024;
constexpr std::size_t large_piece = 16 * 1024;
constexpr std::size_t block = 256 * 1024;
constexpr std::size_t edge_reach = 300;
const std::size_t piece_edges[] = {kept_buffer, large_piece, block, block + 6, 2 * block};

// Every length up to 1000 bytes (past the kernels' slack of 128 bytes each
// side and the first and last bytes that a large piece copies), and every
// length within a few hundred bytes of each edge.
std::vector<std::size_t> edge_lengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 1000; ++length)
        lengths.push_back(length);
    for (const std::size_t edge : piece_edges)
        for (std::size_t length = edge - edge_reach; length <= edge + edge_reach; ++length)
            lengths.push_back(length);
    return lengths;
}

// Each text ends right at a guard page, and starts right after one, so that
// a read past either end faults.
// The texts start with a word that a short first piece leaves waiting.
const std::string waiting_word = "abcdefghij ";

TEST(Library, EveryLengthAroundTheLoopsEdgesInMemoryBetweenGuardPages)
{
    const std::string source = random_text_without_end_of_text(2 * block + edge_reach + 1, 1000, waiting_word);
    for (const std::size_t length : edge_lengths()) {
        const std::string text = source.substr(0, length);
        const std::string expected = jumble_text_model(text);
        for (const auto guard : {GuardedBytes::Guard::after, GuardedBytes::Guard::before}) {
            const GuardedBytes guarded(text, guard);
            for (const WholeTextCall& call : whole_text_calls)
                ASSERT_EQ(call.convert(guarded.view()), expected)
                    << call.name << ", " << length << " bytes, guard page "
                    << (guard == GuardedBytes::Guard::after ? "after" : "before");
        }
    }
}

// A converter cut at every position around each edge: the cut itself, a
// piece of each length there after a short one that leaves a word start
// waiting, and pieces gathered until the buffer fills, shifted by every
// amount. Every piece ends at a guard page.
TEST(Library, ConvertersCutAtEveryPositionAroundTheLoopsEdges)
{
    const std::string text = random_text_without_end_of_text(2 * block + 2 * edge_reach + 1000, 1000, waiting_word);
    const std::string expected = jumble_text_model(text);
    const auto converted = [&](const std::vector<std::size_t>& cuts) {
        jumble::Converter converter;
        std::string out;
        std::size_t at = 0;
        for (const std::size_t cut : cuts) {
            const GuardedBytes piece(std::string_view(text).substr(at, cut - at), GuardedBytes::Guard::after);
            converter.feed(piece.view(), out);
            at = cut;
        }
        const GuardedBytes rest(std::string_view(text).substr(at), GuardedBytes::Guard::after);
        converter.feed(rest.view(), out);
        converter.finish(out);
        return out;
    };
    const auto cuts_text = [](const std::vector<std::size_t>& cuts) {
        std::ostringstream said;
        said << "cut at";
        for (const std::size_t cut : cuts)
            said << ' ' << cut;
        return said.str();
    };
    for (const std::size_t edge : piece_edges)
        for (std::size_t cut = edge - edge_reach; cut <= edge + edge_reach; ++cut)
            for (const std::vector<std::size_t>& cuts :
                 {std::vector<std::size_t>{cut}, std::vector<std::size_t>{5, 5 + cut}}) {
                ASSERT_EQ(converted(cuts), expected) << cuts_text(cuts);
            }
    // Pieces of just under 16 KiB are gathered: the buffer fills at every
    // offset into one of them.
    for (std::size_t first = 0; first <= edge_reach; ++first) {
        std::vector<std::size_t> cuts{first};
        while (cuts.back() + large_piece - 1 < block + 2 * large_piece)
            cuts.push_back(cuts.back() + large_piece - 1);
        ASSERT_EQ(converted(cuts), expected) << cuts_text(cuts);
    }
}

// The output of texts whose words and spaces take the most room, a word
// without a separator after it at the end, fills the bound but for the
// scratch room; a buffer a byte short of the bound is refused untouched.
TEST(Library, IntoTheCallersMemoryWithinItsBound)
{
    const std::vector<std::string> texts{"", "a", "abcd", "a b c d", "abcdefgh\tij", std::string(20000, 'q') + "z"};
    for (const std::string& text : texts) {
        EXPECT_EQ(converted_into(text), jumble_text_model(text)) << text.size() << " bytes";
#ifndef __EMSCRIPTEN__
        // Code that emscripten builds by default catches no exception, so
        // EXPECT_THROW cannot see this one there.
        std::string memory(jumble::jumble_text_bound(text.size()) - 1, '-');
        EXPECT_THROW(jumble::jumble_text_into(text, memory), std::length_error);
        EXPECT_EQ(memory, std::string(memory.size(), '-'));
#endif
    }
}

TEST(Library, ConvertersOnTwoThreadsAreIndependent)
{
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "WebAssembly built without shared memory has no threads";
#endif
    std::mt19937 generator(2);
    const std::string first = long_random_text(generator, 2 << 20);
    const std::string second = long_random_text(generator, 2 << 20);
    const std::string first_alone = converted_in_pieces(first, [] { return std::size_t{4093}; });
    const std::string second_alone = converted_in_pieces(second, [] { return std::size_t{65537}; });
    std::string first_together, second_together;
    std::thread one([&] { first_together = converted_in_pieces(first, [] { return std::size_t{4093}; }); });
    std::thread two([&] { second_together = jumble::jumble_text(second); });
    one.join();
    two.join();
    EXPECT_EQ(first_together, first_alone);
    EXPECT_EQ(second_together, second_alone);
    EXPECT_EQ(first_alone, jumble_text_model(first));
    EXPECT_EQ(second_alone, jumble_text_model(second));
}

// A converter gives out every word that a separator has finished as soon as
// the piece that holds the separator comes: only the last word may wait.
TEST(Library, FeedGivesOutEveryFinishedWordAtOnce)
{
    struct Step {
        const char* piece;
        const char* out;
    };
    // The draws start 1, 0, 0, 0, 0, 1.
    const Step steps[] = {{"abcd efgh ", "acbd efgh "},
                          {"ab", ""},
                          {"c", ""},
                          {" ", "abc "},
                          {"ij", ""},
                          {"k\tlm", "ijk "},
                          {"nop", ""},
                          {"\n", "lmnop "}};
    jumble::Converter converter;
    for (const Step& step : steps) {
        std::string out;
        converter.feed(step.piece, out);
        EXPECT_EQ(out, step.out) << "after \"" << step.piece << '"';
    }

    // On random texts cut anywhere: what has come out is the start of the
    // whole output, with every finished word in it.
    std::mt19937 generator(28);
    for (int round = 0; round < 200; ++round) {
        const std::string text = random_text_without_end_of_text(2000, 1000, "");
        const std::string expected = jumble_text_model(text);
        jumble::Converter pieces;
        std::string out;
        std::size_t finished_words = 0;
        bool in_word = false;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t size = std::min<std::size_t>(1 + generator() % 300, text.size() - at);
            for (const char byte : std::string_view(text).substr(at, size)) {
                const bool separator = jumble::is_separator(static_cast<unsigned char>(byte));
                finished_words += separator && in_word;
                in_word = !separator;
            }
            pieces.feed(std::string_view(text).substr(at, size), out);
            at += size;
            ASSERT_EQ(out, expected.substr(0, out.size())) << "round " << round;
            ASSERT_GE(static_cast<std::size_t>(std::count(out.begin(), out.end(), ' ')), finished_words)
                << "round " << round << ", after " << at << " bytes";
        }
    }
}

// Another thread changes the text while it is converted: the output may be
// anything, but nothing is read or written outside the text and the
// output's room. (A sanitizer build sees any stray read. WebAssembly built
// without shared memory has no threads.)
#ifndef __EMSCRIPTEN__
TEST(Library, BytesChangedMeanwhileNeverLeadOutsideTheText)
{
    // Large enough to go through the kernels in blocks, read where it lies;
    // each changed byte is there only for a few microseconds, so that one
    // seen once may be gone when looked at again: an end of text, a
    // separator, a lead byte of two and a byte that continues a sequence.
    // Half of it words of Cyrillic letters, which by letters go through
    // the word kernel as a byte each.
    constexpr std::size_t size = 64 * 1024;
    std::string cyrillic_words = random_text_without_end_of_text(size / 2, 1000, "");
    std::mt19937 generator(1001);
    while (cyrillic_words.size() < size) {
        for (std::size_t letter = 0, letters = 1 + generator() % 9; letter < letters; ++letter)
            cyrillic_words += letter % 3 == 2 ? std::string(1, static_cast<char>('a' + generator() % 26))
                                              : std::string{'\xD0', static_cast<char>(0x90 + generator() % 48)};
        cyrillic_words += generator() % 8 == 0 ? "\n" : " ";
    }
    cyrillic_words.resize(size);
    const GuardedBytes text(cyrillic_words, GuardedBytes::Guard::after);
    char* const bytes = const_cast<char*>(text.view().data());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        constexpr char changes[] = {'\x1A', ' ', '\xD0', '\x81'};
        std::uint32_t state = 1;
        while (!done.load(std::memory_order_relaxed)) {
            state = state * 1664525u + 1013904223u;
            const std::atomic_ref<char> byte(bytes[state % size]);
            const char was = byte.load(std::memory_order_relaxed);
            byte.store(changes[state >> 30], std::memory_order_relaxed);
            // Long enough for a conversion to see it, then gone.
            for (int spin = 0; spin < 2000 && !done.load(std::memory_order_relaxed); ++spin)
                byte.load(std::memory_order_relaxed);
            byte.store(was, std::memory_order_relaxed);
        }
    });
    GuardedBytes out(std::string(jumble::jumble_text_bound(size), '-'), GuardedBytes::Guard::after);
    for (int round = 0; round < 5000; ++round)
        for (const jumble::Unit unit : {jumble::Unit::bytes, jumble::Unit::letters}) {
            ASSERT_LE(jumble::jumble_text_into(text.view(), out.writable(), {unit}), size + 1);
            jumble::Converter converter({unit});
            std::string pieces;
            converter.feed(text.view(), pieces);
            converter.finish(pieces);
            ASSERT_LE(pieces.size(), size + 1);
        }
    done = true;
    writer.join();
}
#endif

#ifndef __EMSCRIPTEN__
// A converter whose call ran out of memory refuses every later call rather
// than go on without the output it lost.
TEST(Library, AConverterThatRanOutOfMemoryRefusesLaterCalls)
{
    const std::string text = random_text_without_end_of_text(4 << 20, 1000, "");
    jumble::Converter converter;
    std::string out;
    converter.feed("abcd ef", out);
    refused_from = 1 << 20;
    EXPECT_THROW(converter.feed(text, out), std::bad_alloc);
    refused_from = std::numeric_limits<std::size_t>::max();
    EXPECT_THROW(converter.feed("gh ", out), std::logic_error);
    EXPECT_THROW(converter.finish(out), std::logic_error);
    // Others are not touched.
    jumble::Converter other;
    std::string fine;
    other.feed("abcd ", fine);
    EXPECT_EQ(fine, "acbd ");
}
#endif

TEST(Library, TheRuleForOneWordAndTheGenerator)
{
    jumble::RandomSource source;
    // The draws of a run start 1, 0, 0, 0, 0, 1; a word of three bytes takes none.
    std::string words[] = {"abcdefg", "abcdefg", "abc", "hello,", "abcd", "abcdef", "abcdef"};
    const char* expected[] = {"acbedfg", "abdcefg", "abc", "hello,", "abcd", "abdcef", "acbdef"};
    for (std::size_t i = 0; i < std::size(words); ++i) {
        jumble::jumble_word({reinterpret_cast<unsigned char*>(words[i].data()), words[i].size()}, source);
        EXPECT_EQ(words[i], expected[i]);
    }
    EXPECT_TRUE(jumble::is_separator('\v'));
    EXPECT_FALSE(jumble::is_separator('\xA0'));
}

TEST(Library, NamesTheKernelThisProcessorRuns)
{
    const std::string name = jumble::kernel_name();
    const std::vector<std::string> kernels{"scalar", "sse2", "avx2", "avx512", "neon", "wasm_simd128"};
    EXPECT_NE(std::find(kernels.begin(), kernels.end(), name), kernels.end()) << name;
}

} // namespace
