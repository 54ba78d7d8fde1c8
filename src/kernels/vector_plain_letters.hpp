#pragma once

// The work on a block of the plain letter loops (plain_letter_blocks.hpp)
// written once for the kernels of 16-byte vectors: 64 bytes in four
// registers, classified and mapped from one load each, the bytes kept
// squeezed together a register at a time; and back, each byte of a two-byte
// letter spread into its lead and continuation bytes beside it and the
// pairs squeezed the same way. Each instruction set supplies a few
// instructions of its own (see LetterInstructions below). Internal linkage,
// as for everything a kernel includes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/kept_byte_positions.hpp"
#include "kernels/plain_letter_blocks.hpp"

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
struct VectorBlocks {
    using Vector = typename I::Vector;
    static constexpr unsigned parts = 4;

    struct Block {
        Vector bytes[parts];
    };

    static Block load(const unsigned char* at)
    {
        Block loaded;
        for (unsigned part = 0; part < parts; ++part)
            loaded.bytes[part] = I::load(at + 16 * part);
        return loaded;
    }

    static void store(unsigned char* at, const Block& block)
    {
        for (unsigned part = 0; part < parts; ++part)
            I::store(at + 16 * part, block.bytes[part]);
    }

    // 0xFF for each separator byte, 0 for the others.
    static Vector separator_bytes(Vector bytes)
    {
        // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
        const Vector control = I::at_most(I::subtract(bytes, I::splat(0x09)), I::splat(0x04));
        return I::bit_or(control, I::equal(bytes, I::splat(0x20)));
    }

    static std::uint64_t separators(const Block& block)
    {
        Vector separators[parts];
        for (unsigned part = 0; part < parts; ++part)
            separators[part] = separator_bytes(block.bytes[part]);
        return I::bit_mask(separators);
    }

    // The top bit set for each byte of 0x80 or more and each end_of_text.
    static Vector ascii_stop_bytes(Vector bytes) { return I::bit_or(bytes, I::equal(bytes, I::splat(end_of_text))); }

    static bool all_ascii(const Block& block)
    {
        Vector any = I::splat(0);
        for (unsigned part = 0; part < parts; ++part)
            any = I::bit_or(any, ascii_stop_bytes(block.bytes[part]));
        return !I::any_top_bit(any);
    }

    static std::uint64_t ascii_stops(const Block& block)
    {
        Vector stops[parts];
        for (unsigned part = 0; part < parts; ++part)
            stops[part] = ascii_stop_bytes(block.bytes[part]);
        return I::bit_mask(stops);
    }

    // The last 16 bytes before, and 0xFF at their lead bytes.
    struct Carry {
        Vector before = I::splat(0);
        Vector leads_before = I::splat(0);
    };

    static void after_ascii(Carry& carry, const Block& block)
    {
        carry.before = block.bytes[parts - 1];
        carry.leads_before = I::splat(0);
    }

    static MappedBlock map(unsigned char* at, const Block& block, PairLeads leads_of_pair, Carry& carry)
    {
        const Vector top_three = I::splat(0xE0), top_two = I::splat(0xC0), continuation = I::splat(0x80);
        const Vector pair_mask = I::splat(leads_of_pair.mask), pair_value = I::splat(leads_of_pair.value);
        const Vector end_of_text_byte = I::splat(end_of_text), one = I::splat(0x01), bit_six = I::splat(0x40);
        Vector stopping_bytes[parts], lead_bytes[parts], letters[parts];
        for (unsigned part = 0; part < parts; ++part) {
            const Vector current = block.bytes[part];
            const Vector leads = I::equal(I::bit_and(current, top_three), top_two);
            const Vector continuations = I::equal(I::bit_and(current, top_two), continuation);
            const Vector plain_leads = I::equal(I::bit_and(current, pair_mask), pair_value);
            // Bytes of sequences of three or more, leads of another pair or
            // not plain, continuations that follow no lead, bytes after a
            // lead that are no continuation, and end_of_text.
            const Vector longer = I::at_most(top_three, current);
            const Vector unpaired = I::bit_xor(continuations, I::preceding(carry.leads_before, leads));
            stopping_bytes[part] = I::bit_or(I::bit_or(longer, I::and_not(leads, plain_leads)),
                                             I::bit_or(unpaired, I::equal(current, end_of_text_byte)));
            // Each continuation byte takes the lowest bit of the lead before
            // it as its bit 6, which is 0 in every continuation.
            const Vector odd_before = I::equal(I::bit_and(I::preceding(carry.before, current), one), one);
            letters[part] = I::bit_or(current, I::bit_and(I::bit_and(odd_before, continuations), bit_six));
            lead_bytes[part] = leads;
            carry.before = current;
            carry.leads_before = leads;
        }
        const std::uint64_t kept = ~I::bit_mask(lead_bytes);
        const Vector all = I::splat(0xFF);
        std::size_t stored = 0;
        for (unsigned part = 0; part < parts; ++part)
            stored += I::store_kept(at + stored, letters[part], I::bit_xor(lead_bytes[part], all),
                                    (kept >> (16 * part)) & 0xFFFF);
        return {I::bit_mask(stopping_bytes), kept, stored};
    }

    static std::size_t expand(unsigned char* at, const Block& block, unsigned pair, std::size_t count)
    {
        if ((I::bit_mask(block.bytes) & low_bits_of(count)) == 0) {
            store(at, block);
            return count;
        }
        const Vector lead_base = I::splat(static_cast<unsigned char>(2 * pair));
        const Vector low_six = I::splat(0x3F), continuation = I::splat(0x80), bit_six = I::splat(0x40);
        const Vector one = I::splat(0x01), all = I::splat(0xFF);
        // Each byte's first byte and its continuation byte side by side, and
        // which of them stay: every first byte, the continuation bytes of the
        // high ones.
        Vector pairs[2 * parts], kept_bytes[2][parts];
        for (unsigned part = 0; part < parts; ++part) {
            const Vector current = block.bytes[part];
            const Vector high_bytes = I::at_most(continuation, current);
            const Vector leads = I::bit_or(lead_base, I::bit_and(I::equal(I::bit_and(current, bit_six), bit_six), one));
            const Vector firsts = I::select(high_bytes, leads, current);
            const Vector continuations = I::bit_or(I::bit_and(current, low_six), continuation);
            pairs[2 * part] = I::interleave_low(firsts, continuations);
            pairs[2 * part + 1] = I::interleave_high(firsts, continuations);
            kept_bytes[part / 2][2 * (part % 2)] = I::interleave_low(all, high_bytes);
            kept_bytes[part / 2][2 * (part % 2) + 1] = I::interleave_high(all, high_bytes);
        }
        // Only the pairs of the `count` bytes, so that nothing is written past
        // what they become but the last store's slack.
        const std::uint64_t kept[2] = {I::bit_mask(kept_bytes[0]) & low_bits_of(2 * count),
                                       I::bit_mask(kept_bytes[1]) & low_bits_of(count > 32 ? 2 * count - 64 : 0)};
        std::size_t written = 0;
        for (unsigned vector = 0; vector < 2 * parts; ++vector)
            written += I::store_kept(at + written, pairs[vector], kept_bytes[vector / 4][vector % 4],
                                     (kept[vector / 4] >> (16 * (vector % 4))) & 0xFFFF);
        return written;
    }
};

// The kernel object of a plain letter kernel in 16-byte registers.
template <class LetterInstructions>
constexpr PlainLetterKernel vector_plain_letter_kernel()
{
    return block_plain_letter_kernel<VectorBlocks<LetterInstructions>>();
}

} // namespace
} // namespace jumble
