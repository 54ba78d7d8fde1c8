#pragma once

// Plain letters as bytes (plain_letters.hpp) written once for the kernels
// of 16-byte vectors: 64 bytes at a time in four registers, classified and
// mapped in one pass over one load each, the bytes kept squeezed together a
// register at a time; and back, each byte of a two-byte letter spread into
// its lead and continuation bytes beside it and the pairs squeezed the same
// way. Each instruction set supplies a few instructions of its own (see
// LetterInstructions below). Internal linkage, as for everything a kernel
// includes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/plain_letters.hpp"
#include "unicode/plain_leads.hpp"

namespace jumble {
namespace {

// A kernel supplies its instructions as static members of one type,
// `LetterInstructions` here, on its 16-byte `Vector`:
//   Vector load(const unsigned char*), void store(unsigned char*, Vector)
//   Vector splat(unsigned char)
//   Vector bit_and(Vector, Vector), bit_or, bit_xor, and_not(a, b) (a & ~b)
//   Vector equal(Vector, Vector)        0xFF where the bytes are equal
//   Vector at_most(Vector a, Vector b)  0xFF where a <= b, without sign
//   Vector subtract(Vector, Vector)     byte by byte, wrapping
//   Vector select(Vector mask, Vector a, Vector b)   a under 0xFF, else b
//   Vector preceding(Vector before, Vector bytes)
//       each byte's byte before: bytes shifted up by one, with before's
//       last byte first;
//   Vector interleave_low(Vector a, Vector b), interleave_high
//       a0 b0 a1 b1 ... of the low and of the high eight bytes;
//   std::uint64_t bit_mask(const Vector (&)[4])
//       bit i for the top bit of byte i of the four;
//   bool any_top_bit(Vector)
//   std::size_t store_kept(unsigned char* at, Vector bytes, Vector kept, unsigned kept_bits)
//       the bytes under 0xFF in `kept`, whose bits are set in the low 16 of
//       `kept_bits`, one after the other at `at`; returns how many (it may
//       write 16 bytes).
template <class I>
struct VectorPlainLetters {
    using Vector = typename I::Vector;
    static constexpr unsigned parts = 4;
    static constexpr std::size_t block = 16 * parts;

    struct Block {
        Vector bytes[parts];
    };

    static Block load_block(const unsigned char* at)
    {
        Block loaded;
        for (unsigned part = 0; part < parts; ++part)
            loaded.bytes[part] = I::load(at + 16 * part);
        return loaded;
    }

    static std::uint64_t low_bits(std::size_t count)
    {
        return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    }

    // 0xFF for each separator byte, 0 for the others.
    static Vector separator_bytes(Vector bytes)
    {
        // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
        const Vector control = I::at_most(I::subtract(bytes, I::splat(0x09)), I::splat(0x04));
        return I::bit_or(control, I::equal(bytes, I::splat(0x20)));
    }

    static std::uint64_t separators_of(const Block& block)
    {
        Vector separators[parts];
        for (unsigned part = 0; part < parts; ++part)
            separators[part] = separator_bytes(block.bytes[part]);
        return I::bit_mask(separators);
    }

    // Whether the block holds a byte of 0x80 or more or an end_of_text.
    static bool any_but_ascii(const Block& block)
    {
        const Vector end_of_text_byte = I::splat(end_of_text);
        Vector any = I::splat(0);
        for (unsigned part = 0; part < parts; ++part)
            any = I::bit_or(any, I::bit_or(block.bytes[part], I::equal(block.bytes[part], end_of_text_byte)));
        return I::any_top_bit(any);
    }

    static std::uint64_t stopping_ascii(const Block& block)
    {
        const Vector end_of_text_byte = I::splat(end_of_text);
        Vector stopping[parts];
        for (unsigned part = 0; part < parts; ++part)
            stopping[part] = I::bit_or(block.bytes[part], I::equal(block.bytes[part], end_of_text_byte));
        return I::bit_mask(stopping);
    }

    // The bytes that a lead byte of `pair` must show under `mask` to be a
    // plain one: both of the pair's, one, or none (0 under 0xFF, which no
    // lead shows).
    struct PairLeads {
        unsigned char mask;
        unsigned char value;
    };

    static PairLeads pair_leads(unsigned pair)
    {
        const auto plain = [](unsigned lead) {
            return lead >= 0xC0 && lead < 0xE0 && (unicode::plain_two_byte_leads >> (lead - 0xC0) & 1) != 0;
        };
        const bool even = plain(2 * pair), odd = plain(2 * pair + 1);
        if (even && odd)
            return {0xFE, static_cast<unsigned char>(2 * pair)};
        return {0xFF, static_cast<unsigned char>(even ? 2 * pair : odd ? 2 * pair + 1 : 0)};
    }

    // The stretch of ASCII and the letters of `pair` at the start of
    // in[0, size), a block at a time, mapped into `mapped`.
    static PlainLetterStretch mapped_stretch(const unsigned char* in, std::size_t size, unsigned pair,
                                             unsigned char* mapped)
    {
        const PairLeads leads_of_pair = pair_leads(pair);
        const Vector top_three = I::splat(0xE0), top_two = I::splat(0xC0), continuation = I::splat(0x80);
        const Vector pair_mask = I::splat(leads_of_pair.mask), pair_value = I::splat(leads_of_pair.value);
        const Vector end_of_text_byte = I::splat(end_of_text), one = I::splat(0x01), bit_six = I::splat(0x40);
        std::size_t offset = 0;
        std::size_t mapped_size = 0;
        // The last block with a separator before the first byte that stops
        // the stretch: where it is, its separators, where it went and which
        // of its bytes did.
        std::size_t ends_offset = 0, ends_mapped = 0;
        std::uint64_t ends = 0, ends_kept = 0;
        // The last 16 bytes before, 0xFF at their lead bytes, and whether
        // the last of them is one.
        Vector before = I::splat(0), leads_before = I::splat(0);
        bool lead_before = false;
        std::size_t stopped = size;
        while (offset < size) {
            const Block bytes = load_block(in + offset);
            const std::uint64_t separators = separators_of(bytes);
            if (size - offset >= block && !lead_before && !any_but_ascii(bytes)) {
                // ASCII alone, the commonest of all.
                for (unsigned part = 0; part < parts; ++part)
                    I::store(mapped + mapped_size + 16 * part, bytes.bytes[part]);
                if (separators != 0)
                    ends = separators, ends_offset = offset, ends_mapped = mapped_size, ends_kept = ~std::uint64_t{0};
                before = bytes.bytes[parts - 1];
                leads_before = I::splat(0);
                offset += block;
                mapped_size += block;
                continue;
            }
            Vector stopping_bytes[parts], lead_bytes[parts], letters[parts];
            for (unsigned part = 0; part < parts; ++part) {
                const Vector current = bytes.bytes[part];
                const Vector leads = I::equal(I::bit_and(current, top_three), top_two);
                const Vector continuations = I::equal(I::bit_and(current, top_two), continuation);
                const Vector plain_leads = I::equal(I::bit_and(current, pair_mask), pair_value);
                // Bytes of sequences of three or more, leads of another pair
                // or not plain, continuations that follow no lead, leads that
                // no continuation follows, and end_of_text.
                const Vector longer = I::at_most(top_three, current);
                const Vector unpaired = I::bit_xor(continuations, I::preceding(leads_before, leads));
                stopping_bytes[part] = I::bit_or(I::bit_or(longer, I::and_not(leads, plain_leads)),
                                                 I::bit_or(unpaired, I::equal(current, end_of_text_byte)));
                // Each continuation byte takes the lowest bit of the lead
                // before it as its bit 6, which is 0 in every continuation.
                const Vector odd_before = I::equal(I::bit_and(I::preceding(before, current), one), one);
                letters[part] = I::bit_or(current, I::bit_and(I::bit_and(odd_before, continuations), bit_six));
                lead_bytes[part] = leads;
                before = current;
                leads_before = leads;
            }
            std::uint64_t stopping = I::bit_mask(stopping_bytes) | ~low_bits(size - offset);
            const std::uint64_t kept = ~I::bit_mask(lead_bytes);
            lead_before = (kept >> 63) == 0;
            const std::size_t mapped_before = mapped_size;
            const Vector all = I::splat(0xFF);
            for (unsigned part = 0; part < parts; ++part)
                mapped_size += I::store_kept(mapped + mapped_size, letters[part], I::bit_xor(lead_bytes[part], all),
                                             (kept >> (16 * part)) & 0xFFFF);
            const std::uint64_t before_stop =
                stopping == 0 ? ~std::uint64_t{0} : low_bits(static_cast<unsigned>(__builtin_ctzll(stopping)));
            if ((separators & before_stop) != 0)
                ends = separators & before_stop, ends_offset = offset, ends_mapped = mapped_before, ends_kept = kept;
            if (stopping != 0) {
                stopped = offset + static_cast<unsigned>(__builtin_ctzll(stopping));
                break;
            }
            offset += block;
        }
        PlainLetterStretch stretch{0, 0, stopped, false};
        if (ends != 0) {
            const unsigned end = 64 - static_cast<unsigned>(__builtin_clzll(ends));
            stretch.size = ends_offset + end;
            stretch.mapped_size =
                ends_mapped + static_cast<std::size_t>(__builtin_popcountll(ends_kept & low_bits(end)));
            stretch.has_two_byte_letters = stretch.mapped_size < stretch.size;
        }
        return stretch;
    }

    // The stretch of ASCII alone at the start of in[0, size), a block at a
    // time, its end found in the registers of the block where it stops or of
    // the block before: a word longer than that ends it sooner.
    static PlainLetterStretch ascii_stretch(const unsigned char* in, std::size_t size)
    {
        Block before{};
        std::size_t offset = 0;
        for (; offset < size; offset += block) {
            const Block bytes = load_block(in + offset);
            if (size - offset < block || any_but_ascii(bytes)) {
                const std::uint64_t stopping = stopping_ascii(bytes) | ~low_bits(size - offset);
                const auto stop = static_cast<unsigned>(__builtin_ctzll(stopping));
                std::uint64_t ends = separators_of(bytes) & low_bits(stop);
                std::size_t ends_offset = offset;
                if (ends == 0 && offset > 0)
                    ends = separators_of(before), ends_offset = offset - block;
                if (ends == 0)
                    return {0, 0, offset + stop, false};
                const std::size_t end = ends_offset + 64 - static_cast<unsigned>(__builtin_clzll(ends));
                return {end, end, offset + stop, false};
            }
            before = bytes;
        }
        // ASCII up to `size`, which ends the last block.
        const std::uint64_t ends = offset > 0 ? separators_of(before) : 0;
        const std::size_t end = ends == 0 ? 0 : size - static_cast<unsigned>(__builtin_clzll(ends));
        return {end, end, size, false};
    }

    // A stretch of ASCII alone is converted where it lies: only a first word
    // with another byte makes the letters be mapped.
    static PlainLetterStretch map(const unsigned char* in, std::size_t size, unsigned pair, unsigned char* mapped)
    {
        const PlainLetterStretch ascii = ascii_stretch(in, size);
        if (ascii.size > 0 || ascii.stopped == size)
            return ascii;
        return mapped_stretch(in, size, pair, mapped);
    }

    static std::size_t expand(const unsigned char* mapped, std::size_t size, unsigned pair, unsigned char* out)
    {
        const Vector lead_base = I::splat(static_cast<unsigned char>(2 * pair));
        const Vector low_six = I::splat(0x3F), continuation = I::splat(0x80), bit_six = I::splat(0x40);
        const Vector one = I::splat(0x01), all = I::splat(0xFF);
        std::size_t written = 0;
        for (std::size_t offset = 0; offset < size; offset += block) {
            const Block bytes = load_block(mapped + offset);
            const std::size_t count = size - offset < block ? size - offset : block;
            if ((I::bit_mask(bytes.bytes) & low_bits(count)) == 0) {
                for (unsigned part = 0; part < parts; ++part)
                    I::store(out + written + 16 * part, bytes.bytes[part]);
                written += count;
                continue;
            }
            // Each byte's first byte and its continuation byte side by side,
            // and which of them stay: every first byte, the continuation
            // bytes of the high ones.
            Vector pairs[2 * parts], kept_bytes[2][parts];
            for (unsigned part = 0; part < parts; ++part) {
                const Vector current = bytes.bytes[part];
                const Vector high_bytes = I::at_most(continuation, current);
                const Vector leads =
                    I::bit_or(lead_base, I::bit_and(I::equal(I::bit_and(current, bit_six), bit_six), one));
                const Vector firsts = I::select(high_bytes, leads, current);
                const Vector continuations = I::bit_or(I::bit_and(current, low_six), continuation);
                pairs[2 * part] = I::interleave_low(firsts, continuations);
                pairs[2 * part + 1] = I::interleave_high(firsts, continuations);
                kept_bytes[part / 2][2 * (part % 2)] = I::interleave_low(all, high_bytes);
                kept_bytes[part / 2][2 * (part % 2) + 1] = I::interleave_high(all, high_bytes);
            }
            // Only the pairs of the `count` bytes, so that nothing is written
            // past what the bytes become but the last store's slack.
            const std::uint64_t kept[2] = {I::bit_mask(kept_bytes[0]) & low_bits(2 * count),
                                           I::bit_mask(kept_bytes[1]) & low_bits(count > 32 ? 2 * count - 64 : 0)};
            // As many as the bytes and their high ones.
            for (unsigned vector = 0; vector < 2 * parts; ++vector)
                written += I::store_kept(out + written, pairs[vector], kept_bytes[vector / 4][vector % 4],
                                         (kept[vector / 4] >> (16 * (vector % 4))) & 0xFFFF);
        }
        return written;
    }
};

// For each set of kept bytes of an 8-byte chunk, the positions that a
// byte shuffle takes them from, one after the other; 0xFF (which takes a
// zero byte) after them. A chunk at byte 8 of a register takes the positions
// with 8 added: 0xFF stays as it is.
constexpr std::array<std::uint64_t, 256> kept_byte_positions = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned kept = 0; kept < 256; ++kept) {
        std::uint64_t positions = ~std::uint64_t{0};
        unsigned next = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((kept >> bit) & 1u) {
                positions &= ~(std::uint64_t{0xFF} << (8 * next));
                positions |= std::uint64_t{bit} << (8 * next);
                ++next;
            }
        table[kept] = positions;
    }
    return table;
}();

constexpr std::uint64_t high_chunk_positions = 0x0808080808080808;

// The kernel object of a plain letter kernel built on the shared steps.
template <class LetterInstructions>
constexpr PlainLetterKernel vector_plain_letter_kernel()
{
    return {VectorPlainLetters<LetterInstructions>::map, VectorPlainLetters<LetterInstructions>::expand};
}

} // namespace
} // namespace jumble
