// What a converter holds of a word whose letters are long: its own program,
// since it replaces operator new to count the bytes allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "jumble/jumble.hpp"
#include "support/letter_model.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// GCC takes the free() below for a mismatch with the operator new it sees
// inlined in the standard library, which is this very one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// The bytes that operator new has given and not taken back, and the most of
// them at once since the count was last reset. The test runs on one thread.
std::size_t live_bytes = 0;
std::size_t most_live_bytes = 0;

// Each allocation is placed in a larger block from malloc, at its
// alignment, with the block's start and its own size in the bytes just in
// front of it, so that the page-aligned buffers are counted too.
struct Header {
    void* block;
    std::size_t size;
};

void* counted_allocation(std::size_t size, std::size_t alignment = alignof(std::max_align_t))
{
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(Header) + alignment + size));
    if (block == nullptr)
        throw std::bad_alloc();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) + sizeof(Header);
    auto* memory = block + ((first + alignment - 1) / alignment * alignment - reinterpret_cast<std::uintptr_t>(block));
    const Header header{block, size};
    std::memcpy(memory - sizeof(Header), &header, sizeof header);
    live_bytes += size;
    most_live_bytes = std::max(most_live_bytes, live_bytes);
    return memory;
}

void counted_free(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    Header header;
    std::memcpy(&header, static_cast<unsigned char*>(pointer) - sizeof(Header), sizeof header);
    live_bytes -= header.size;
    std::free(header.block);
}

} // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* memory) noexcept { counted_free(memory); }
void operator delete[](void* memory) noexcept { counted_free(memory); }
void operator delete(void* memory, std::size_t) noexcept { counted_free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { counted_free(memory); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory, std::align_val_t) noexcept { counted_free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { counted_free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { counted_free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { counted_free(memory); }

namespace {

// A letter that may move is held until the letters after it are known, and
// held once: whatever the pieces, a converter holds no more than half as
// much again as the word.
TEST(HeldMemory, AWordWithALongLetterIsHeldOnce)
{
    constexpr std::size_t marks_size = 5 << 20; // a little over a power of two
    std::string marks_piece;
    while (marks_piece.size() < 64 * 1024)
        marks_piece += "\xCC\x81"; // a combining acute accent
    std::string long_letter = "b";
    while (long_letter.size() < 1 + marks_size)
        long_letter += marks_piece;
    const letter_model::Word word = {"a", long_letter, "c", "d", "e"};
    model::Generator draws(1);
    const std::string expected = letter_model::jumbled_model_word(word, draws) + " fgh ";

    jumble::Converter converter({jumble::Unit::letters});
    // The output goes into memory reserved before the count starts.
    std::string out, all;
    out.reserve(2 * marks_size);
    all.reserve(2 * marks_size);
    converter.feed("ab", out);
    all += out;
    const std::size_t before = live_bytes;
    most_live_bytes = live_bytes;
    for (std::size_t fed = 1; fed < long_letter.size(); fed += marks_piece.size()) {
        out.clear();
        converter.feed(std::string_view(long_letter).substr(fed, marks_piece.size()), out);
        all += out;
    }
    out.clear();
    converter.feed("cde fgh", out);
    converter.finish(out);
    all += out;
    const std::size_t most_held = most_live_bytes - before;
    EXPECT_LE(most_held, marks_size + marks_size / 2);
    EXPECT_GE(most_held, marks_size) << "the count missed the held word";
    EXPECT_TRUE(all == expected) << "the word came out wrong";
}

} // namespace
