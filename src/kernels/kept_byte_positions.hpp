#pragma once

// The byte shuffles that squeeze the kept bytes of a chunk together, for
// the 16-byte kernels that squeeze eight bytes at a time (NEON's tbl,
// WebAssembly's swizzle): for each set of kept bytes of an 8-byte chunk,
// the positions the shuffle takes them from, one after the other, and 0xFF
// (which takes a zero byte) after them. Internal linkage, as for
// everything a kernel includes.
#include <array>
#include <cstdint>

namespace jumble {
namespace {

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

// Or'ed into a chunk's positions, those of the chunk at byte 8 of a
// register: each position gains 8, and 0xFF stays as it is.
constexpr std::uint64_t high_chunk_positions = 0x0808080808080808;

} // namespace
} // namespace jumble
