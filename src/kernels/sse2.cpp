// The kernel that every x86-64 processor runs. Two passes over each block,
// 64 bytes at a time: the first copies the text with every run of
// separators made one space (for most text a plain copy), the second finds
// the words of four or more bytes in that copy and jumbles them in place.
// SSE2 finds the separators; the rule is a few operations on the first
// eight bytes of a word, without branches on its length.
// It alone does not use the shared window loop: SSE2 has no byte blend with
// a mask and no compress, so applying the exchanges as masks would cost more
// than jumbling each word of four or more bytes in place, and that is done
// best once the separator runs are gone. The layout kept, which has no runs
// to squeeze, goes on the vector kernels' block loop (kept_blocks.hpp),
// with masks that select by and, andnot and or.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels/windows.hpp"

static_assert(std::endian::native == std::endian::little);

namespace jumble::sse2 {
namespace {

std::uint64_t bit_mask(__m128i bytes, int part)
{
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bytes))) << (16 * part);
}

__m128i load_part(const unsigned char* in, int part)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * part));
}

// 0xFF for each separator byte, 0 for the others.
__m128i separator_bytes(__m128i bytes)
{
    // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(0x09));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(0x04)), offset);
    return _mm_or_si128(control, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x20)));
}

// Loads 64 bytes, writes them to `spaced` with every separator made a space,
// and returns the separators as a bit mask; or-s the end_of_text compares
// into `end_of_text_seen`.
std::uint64_t load_spaced(const unsigned char* in, unsigned char* spaced, __m128i& end_of_text_seen)
{
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i end_of_text_byte = _mm_set1_epi8(static_cast<char>(end_of_text));
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = load_part(in, part);
        const __m128i separator = separator_bytes(bytes);
        // Every separator is at most a space, so the larger of the two bytes
        // is a space there and the byte itself elsewhere.
        const __m128i result = _mm_max_epu8(bytes, _mm_and_si128(separator, space));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(spaced + 16 * part), result);
        mask |= bit_mask(separator, part);
        end_of_text_seen = _mm_or_si128(end_of_text_seen, _mm_cmpeq_epi8(bytes, end_of_text_byte));
    }
    return mask;
}

// The bytes equal to `byte` among the 64 from `in`.
std::uint64_t equal_mask(const unsigned char* in, unsigned char byte)
{
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part)
        mask |= bit_mask(_mm_cmpeq_epi8(load_part(in, part), _mm_set1_epi8(static_cast<char>(byte))), part);
    return mask;
}

// The separators of the 64 bytes from `in`.
std::uint64_t separator_mask(const unsigned char* in)
{
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part)
        mask |= bit_mask(separator_bytes(load_part(in, part)), part);
    return mask;
}

// The separators and end_of_text bytes of the 64 bytes from `in`.
std::uint64_t word_end_mask(const unsigned char* in)
{
    const __m128i end_of_text_byte = _mm_set1_epi8(static_cast<char>(end_of_text));
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = load_part(in, part);
        mask |= bit_mask(_mm_or_si128(separator_bytes(bytes), _mm_cmpeq_epi8(bytes, end_of_text_byte)), part);
    }
    return mask;
}

// First pass: copies in[0, size) to out with leading separators dropped and
// every other run of separators made one space. Returns the bytes written;
// writes up to 64 bytes past them. `end_of_text_seen` tells whether the
// range holds end_of_text.
std::size_t copy_spaced(const unsigned char* in, std::size_t size, unsigned char* out, bool& end_of_text_seen)
{
    // The compares of the whole blocks, and the bytes of the one that the
    // range ends inside.
    __m128i end_of_text_in_whole = _mm_setzero_si128();
    std::uint64_t end_of_text_in_part = 0;
    alignas(16) unsigned char spaced[128]{};
    unsigned char* next = out;
    std::uint64_t separator_before = 1; // as if after a separator: leading ones go
    for (std::size_t base = 0; base < size; base += 64) {
        const std::uint64_t valid = low_bits(size - base);
        __m128i end_of_text_here = _mm_setzero_si128();
        const std::uint64_t separators = load_spaced(in + base, spaced, end_of_text_here) & valid;
        if (size - base >= 64)
            end_of_text_in_whole = _mm_or_si128(end_of_text_in_whole, end_of_text_here);
        else
            end_of_text_in_part = equal_mask(in + base, end_of_text) & valid;
        const std::uint64_t dropped = separators & ((separators << 1) | separator_before);
        separator_before = separators >> 63;
        if (dropped == 0) {
            std::memcpy(next, spaced, 64);
            next += std::min<std::size_t>(size - base, 64);
            continue;
        }
        // Copy the runs of kept bytes one after the other.
        std::uint64_t kept = ~dropped & valid;
        while (kept != 0) {
            const int first = std::countr_zero(kept);
            const int length = std::countr_one(kept >> first);
            std::memcpy(next, spaced + first, 64);
            next += length;
            kept &= ~(low_bits(static_cast<std::size_t>(length)) << first);
        }
    }
    end_of_text_seen = end_of_text_in_part != 0 || _mm_movemask_epi8(end_of_text_in_whole) != 0;
    return static_cast<std::size_t>(next - out);
}

// For a word of four or more bytes, read as a little-endian number from its
// first byte: the bytes that change places with their right-hand neighbour.
// Indexed by which of bytes 4, 5 and 6 are spaces (bit 0 for byte 4), then by
// the draw.
constexpr std::array<std::array<std::uint64_t, 2>, 8> exchanged_bytes{{
    {0x00FF0000, 0xFF00FF00}, // seven or more: 2<->3, or 1<->2 and 3<->4
    {0, 0x0000FF00},          // four: nothing, or 1<->2
    {0, 0x0000FF00},          // five
    {0, 0x0000FF00},          // four
    {0x00FF0000, 0x0000FF00}, // six: 2<->3, or 1<->2
    {0, 0x0000FF00},          // four
    {0, 0x0000FF00},          // five
    {0, 0x0000FF00},          // four
}};

// Second pass: jumbles in place the words of `text`, which holds words each
// followed by one space. Reads up to 128 bytes past its end.
void jumble_spaced_words(unsigned char* text, std::size_t size, DrawQueue& shared_draws)
{
    // Windows 64 bytes long and window_stride apart: every word that starts
    // in the first 56 bytes of a window has its first seven bytes inside it,
    // so one mask tells how long the word is, as far as the rule cares.
    // A copy that the stores into the text cannot alias.
    DrawQueue draws = shared_draws;
    std::uint64_t word_before = 0;
    // Each window's spaces are found before the window before it is
    // jumbled: loading bytes that a store has just changed would wait for it.
    std::uint64_t spaces_next = equal_mask(text, ' ');
    for (std::size_t base = 0; base < size; base += window_stride) {
        const std::uint64_t spaces = spaces_next;
        spaces_next = equal_mask(text + base + window_stride, ' ');
        const std::uint64_t words = ~spaces;
        const std::uint64_t starts =
            words & ~((words << 1) | word_before) & low_bits(std::min(size - base, window_stride));
        word_before = (words >> (window_stride - 1)) & 1;
        // Starts followed by three more word bytes: the words that draw.
        std::uint64_t long_starts = starts & (words >> 1) & (words >> 2) & (words >> 3);
        const std::uint64_t spaces_4_on = spaces >> 4;
        unsigned char* const window = text + base;
        while (long_starts != 0) {
            const int start = std::countr_zero(long_starts);
            long_starts &= long_starts - 1;
            unsigned char* const word = window + start;
            const std::uint64_t draw = take_draw(draws);
            std::uint64_t head;
            std::memcpy(&head, word, 8);
            const std::uint64_t differing = (head ^ (head >> 8)) & exchanged_bytes[(spaces_4_on >> start) & 7][draw];
            head ^= differing * 0x0101;
            // Only bytes 1 to 4 move. Storing just those keeps the store clear
            // of the next word's load, which would otherwise wait for it.
            const auto moved = static_cast<std::uint32_t>(head >> 8);
            std::memcpy(word + 1, &moved, 4);
        }
    }
    shared_draws = draws;
}

std::size_t convert_complete_words(const unsigned char* in, std::size_t size, unsigned char* out, std::size_t& out_size,
                                   DrawQueue& draws)
{
    // The word that runs to the end of the range is the caller's: found
    // first, so that a long one is not copied.
    const std::size_t complete = after_last_separator(in, size, separator_mask);
    bool end_of_text_seen = false;
    const std::size_t written = copy_spaced(in, complete, out + out_size, end_of_text_seen);
    if (end_of_text_seen)
        return end_of_text_inside;
    jumble_spaced_words(out + out_size, written, draws);
    out_size += written;
    return complete;
}

std::size_t find_word_end(const unsigned char* in, std::size_t size) { return first_marked(in, size, word_end_mask); }

// 0xFF for each byte of a block of 64 whose bit in `bits` is set, a part of
// 16 bytes to a register: each byte of `bits` spread over eight bytes by
// unpacking it with itself three times.
struct PartMasks {
    __m128i parts[4];
};

PartMasks part_masks(std::uint64_t bits)
{
    const __m128i weights = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201));
    const __m128i low_bytes = _mm_cvtsi64_si128(static_cast<long long>(bits));
    const __m128i twice = _mm_unpacklo_epi8(low_bytes, low_bytes);
    const __m128i low = _mm_unpacklo_epi16(twice, twice), high = _mm_unpackhi_epi16(twice, twice);
    const __m128i spread[4] = {_mm_unpacklo_epi32(low, low), _mm_unpackhi_epi32(low, low),
                               _mm_unpacklo_epi32(high, high), _mm_unpackhi_epi32(high, high)};
    PartMasks masks;
    for (int part = 0; part < 4; ++part)
        masks.parts[part] = _mm_cmpeq_epi8(_mm_and_si128(spread[part], weights), weights);
    return masks;
}

struct KeptInstructions {
    struct Window {
        __m128i parts[4];
    };

    static Window load(const unsigned char* at)
    {
        return {{load_part(at, 0), load_part(at, 1), load_part(at, 2), load_part(at, 3)}};
    }

    static std::uint64_t separators(const Window& window)
    {
        std::uint64_t mask = 0;
        for (int part = 0; part < 4; ++part)
            mask |= bit_mask(separator_bytes(window.parts[part]), part);
        return mask;
    }

    // One mask of the four compares first: most blocks hold none.
    static std::uint64_t end_of_text(const Window& window)
    {
        const __m128i byte = _mm_set1_epi8(static_cast<char>(jumble::end_of_text));
        __m128i found[4];
        for (int part = 0; part < 4; ++part)
            found[part] = _mm_cmpeq_epi8(window.parts[part], byte);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(found[0], found[1]), _mm_or_si128(found[2], found[3]))) == 0)
            return 0;
        std::uint64_t mask = 0;
        for (int part = 0; part < 4; ++part)
            mask |= bit_mask(found[part], part);
        return mask;
    }

    // Each pair that changes places, its first byte in take_next: the xor
    // of the two at the first byte and, shifted one byte up, at the second,
    // turns each into the other. A pair whose first byte is the last one
    // before the block shows only in bit 0 of take_previous.
    static void copy_exchanged(unsigned char* to, const unsigned char* at, std::uint64_t take_next,
                               std::uint64_t take_previous)
    {
        if ((take_next | take_previous) == 0) {
            for (int part = 0; part < 4; ++part)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * part), load_part(at, part));
            return;
        }
        const PartMasks next = part_masks(take_next);
        const __m128i first = load_part(at, 0);
        // What the second bytes of the pairs take in, starting with the
        // pair across the block's start.
        __m128i carried = _mm_and_si128(_mm_xor_si128(first, load_part(at - 1, 0)),
                                        _mm_cvtsi32_si128(static_cast<int>((take_previous & 1) * 0xFF)));
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = part == 0 ? first : load_part(at, part);
            const __m128i differences = _mm_and_si128(_mm_xor_si128(bytes, load_part(at + 1, part)), next.parts[part]);
            const __m128i seconds = _mm_or_si128(_mm_slli_si128(differences, 1), carried);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * part),
                             _mm_xor_si128(bytes, _mm_xor_si128(differences, seconds)));
            carried = _mm_srli_si128(differences, 15);
        }
    }

    static std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask) { return deposit_in_rounds(bits, mask); }

    static std::uint64_t refill(DrawBlocks& blocks) { return refill_scalar(blocks); }
};

bool runs_on_every_x86_64() { return true; }

} // namespace
} // namespace jumble::sse2

namespace jumble {
extern const WordKernel sse2_kernel{"sse2", sse2::runs_on_every_x86_64, sse2::convert_complete_words,
                                    sse2::find_word_end, copy_jumbling_words_in_blocks<sse2::KeptInstructions>};
}
