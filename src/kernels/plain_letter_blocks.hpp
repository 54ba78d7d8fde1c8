#pragma once

// Plain letters as bytes (plain_letters.hpp) written once for the plain
// letter kernels that take 64 bytes at a time: where a stretch ends and
// stops, which block held its last separator and where the block's bytes
// went; each kernel supplies the work on one block (see BlockInstructions
// below). Internal linkage, as for everything a kernel includes.
#include <cstddef>
#include <cstdint>

#include "kernels/plain_letters.hpp"
#include "unicode/plain_leads.hpp"

namespace jumble {
namespace {

// The bytes that a lead byte of a pair must show under `mask` to be a plain
// one: both of the pair's, one, or none (0 under 0xFF, which no lead shows).
struct PairLeads {
    unsigned char mask;
    unsigned char value;
};

inline PairLeads pair_leads(unsigned pair)
{
    const auto plain = [](unsigned lead) {
        return lead >= 0xC0 && lead < 0xE0 && (unicode::plain_two_byte_leads >> (lead - 0xC0) & 1) != 0;
    };
    const bool even = plain(2 * pair), odd = plain(2 * pair + 1);
    if (even && odd)
        return {0xFE, static_cast<unsigned char>(2 * pair)};
    return {0xFF, static_cast<unsigned char>(even ? 2 * pair : odd ? 2 * pair + 1 : 0)};
}

inline std::uint64_t low_bits_of(std::size_t count)
{
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// What a block's mapping found: the bytes that stop a stretch (but for the
// end of the range), the bytes kept (all but the leads) and how many.
struct MappedBlock {
    std::uint64_t stopping;
    std::uint64_t kept;
    std::size_t stored;
};

// A kernel supplies its work on 64 bytes as static members of one type,
// `BlockInstructions` here:
//   Block load(const unsigned char* at)             the 64 bytes from `at`;
//   std::uint64_t separators(const Block&)          bit i for byte i;
//   bool all_ascii(const Block&)                    no byte of 0x80 or more, no end_of_text;
//   std::uint64_t ascii_stops(const Block&)         the bytes that all_ascii looks for;
//   void store(unsigned char* at, const Block&)     all 64;
//   Carry                                           what a block leaves the next one
//       (value-initialised: nothing before), with
//   MappedBlock map(unsigned char* at, const Block&, PairLeads, Carry&)
//       the letters of the block a byte each, written to `at` (up to 72
//       bytes), and  void after_ascii(Carry&, const Block&)  after a block
//       of ASCII alone that was stored as it is;
//   std::size_t expand(unsigned char* at, const Block&, unsigned pair, std::size_t count)
//       the first `count` bytes of the block, of the letters of `pair`, as
//       UTF-8 at `at`; returns how many bytes it wrote, and writes at most
//       64 past them.
template <class BlockInstructions>
struct PlainLetterBlocks {
    using I = BlockInstructions;
    static constexpr std::size_t block = 64;

    // The stretch of ASCII and the letters of `pair` at the start of
    // in[0, size), a block at a time, mapped into `mapped`.
    static PlainLetterStretch mapped_stretch(const unsigned char* in, std::size_t size, unsigned pair,
                                             unsigned char* mapped)
    {
        const PairLeads leads = pair_leads(pair);
        std::size_t offset = 0;
        std::size_t mapped_size = 0;
        // The last block with a separator before the first byte that stops
        // the stretch: where it is, its separators, where it went and which
        // of its bytes did.
        std::size_t ends_offset = 0, ends_mapped = 0;
        std::uint64_t ends = 0, ends_kept = 0;
        typename I::Carry carry{};
        bool lead_before = false; // the byte before is a lead
        std::size_t stopped = size;
        while (offset < size) {
            const auto bytes = I::load(in + offset);
            const std::uint64_t separators = I::separators(bytes);
            if (size - offset >= block && !lead_before && I::all_ascii(bytes)) {
                // ASCII alone, the commonest of all.
                I::store(mapped + mapped_size, bytes);
                I::after_ascii(carry, bytes);
                if (separators != 0)
                    ends = separators, ends_offset = offset, ends_mapped = mapped_size, ends_kept = ~std::uint64_t{0};
                offset += block;
                mapped_size += block;
                continue;
            }
            const MappedBlock found = I::map(mapped + mapped_size, bytes, leads, carry);
            const std::uint64_t stopping = found.stopping | ~low_bits_of(size - offset);
            lead_before = (found.kept >> 63) == 0;
            const std::uint64_t before_stop =
                stopping == 0 ? ~std::uint64_t{0} : low_bits_of(static_cast<unsigned>(__builtin_ctzll(stopping)));
            if ((separators & before_stop) != 0)
                ends = separators & before_stop, ends_offset = offset, ends_mapped = mapped_size,
                ends_kept = found.kept;
            mapped_size += found.stored;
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
                ends_mapped + static_cast<std::size_t>(__builtin_popcountll(ends_kept & low_bits_of(end)));
            stretch.has_two_byte_letters = stretch.mapped_size < stretch.size;
        }
        return stretch;
    }

    // The stretch of ASCII alone at the start of in[0, size), a block at a
    // time, its end found in the block where it stops or the block before: a
    // word longer than that ends it sooner.
    static PlainLetterStretch ascii_stretch(const unsigned char* in, std::size_t size)
    {
        // The block before, whose separators are worked out only if needed.
        decltype(I::load(in)) before{};
        std::size_t offset = 0;
        for (; offset < size; offset += block) {
            const auto bytes = I::load(in + offset);
            if (size - offset < block || !I::all_ascii(bytes)) {
                const std::uint64_t stopping = I::ascii_stops(bytes) | ~low_bits_of(size - offset);
                const auto stop = static_cast<unsigned>(__builtin_ctzll(stopping));
                std::uint64_t ends = I::separators(bytes) & low_bits_of(stop);
                std::size_t ends_offset = offset;
                if (ends == 0 && offset > 0)
                    ends = I::separators(before), ends_offset = offset - block;
                if (ends == 0)
                    return {0, 0, offset + stop, false};
                const std::size_t end = ends_offset + 64 - static_cast<unsigned>(__builtin_clzll(ends));
                return {end, end, offset + stop, false};
            }
            before = bytes;
        }
        // ASCII up to `size`, which ends the last block.
        const std::uint64_t ends = offset > 0 ? I::separators(before) : 0;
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
        std::size_t written = 0;
        for (std::size_t offset = 0; offset < size; offset += block)
            written +=
                I::expand(out + written, I::load(mapped + offset), pair, size - offset < block ? size - offset : block);
        return written;
    }
};

// The kernel object of a plain letter kernel built on the shared loops.
template <class BlockInstructions>
constexpr PlainLetterKernel block_plain_letter_kernel()
{
    return {PlainLetterBlocks<BlockInstructions>::map, PlainLetterBlocks<BlockInstructions>::expand};
}

} // namespace
} // namespace jumble
