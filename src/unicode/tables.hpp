#pragma once

// The properties of every code point that the letters of a text depend on,
// one byte each, from tables that generate-tables.mjs writes into
// tables.cpp: the grapheme cluster break in the low four bits, whether it is
// extended pictographic, and its Indic conjunct break.
#include <cstddef>
#include <cstdint>

namespace jumble::unicode {

// Grapheme_Cluster_Break.
enum GraphemeBreak : std::uint8_t {
    other = 0,
    cr = 1,
    lf = 2,
    control = 3,
    extend = 4,
    zwj = 5,
    regional_indicator = 6,
    prepend = 7,
    spacing_mark = 8,
    hangul_l = 9,
    hangul_v = 10,
    hangul_t = 11,
    hangul_lv = 12,
    hangul_lvt = 13,
};
constexpr std::uint8_t grapheme_break_mask = 0x0F;

constexpr std::uint8_t extended_pictographic = 0x10;

// Indic_Conjunct_Break, in bits 5 and 6.
constexpr unsigned conjunct_shift = 5;
constexpr std::uint8_t conjunct_mask = 3 << conjunct_shift;
constexpr std::uint8_t conjunct_linker = 1 << conjunct_shift;
constexpr std::uint8_t conjunct_consonant = 2 << conjunct_shift;
constexpr std::uint8_t conjunct_extend = 3 << conjunct_shift;

// Code points below 0x20000 and those of the block from 0xE0000 (tags,
// variation selectors, ignorable controls) have tables; every other one is
// Other, as the generator checks.
constexpr std::uint32_t low_planes_end = 0x20000;
constexpr std::uint32_t tags_start = 0xE0000;
constexpr std::uint32_t tags_end = 0xE1000;

// Two stages: a code point's block of 64, then its byte in that block. The
// blocks of the code points below short_end (those of one and two bytes in
// UTF-8) come first and in order: there the code point indexes the blocks.
constexpr unsigned block_shift = 6;
constexpr std::size_t block_size = std::size_t{1} << block_shift;
constexpr std::size_t block_count = (low_planes_end + (tags_end - tags_start)) >> block_shift;
constexpr std::uint32_t short_end = 0x800;
extern const std::uint8_t block_of[block_count];
extern const std::uint8_t blocks[];

// The version of the Unicode Character Database the tables come from.
extern const char version[];

inline std::uint8_t properties(std::uint32_t code_point) noexcept
{
    std::uint32_t slot = code_point;
    if (code_point >= low_planes_end) {
        if (code_point < tags_start || code_point >= tags_end)
            return other;
        slot = code_point - tags_start + low_planes_end;
    }
    return blocks[block_of[slot >> block_shift] * block_size + (slot & (block_size - 1))];
}

// The same for a code point below 0x10000.
inline std::uint8_t basic_properties(std::uint32_t code_point) noexcept
{
    return blocks[block_of[code_point >> block_shift] * block_size + (code_point & (block_size - 1))];
}

// The same for a code point below short_end.
inline std::uint8_t short_properties(std::uint32_t code_point) noexcept { return blocks[code_point]; }

} // namespace jumble::unicode
