#pragma once

// The rule worked out for 64 bytes of text at once, as bit masks (bit i for
// byte i of the window), and the loop over the windows of a range, written
// once for the kernels that find separators with vector compares; each of
// them supplies a few instructions of its own (see WindowInstructions
// below). Internal linkage, as for everything a kernel includes.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernels/draws.hpp"
#include "kernels/kept_blocks.hpp"
#include "kernels/word_kernel.hpp"

namespace jumble {
namespace {

inline std::uint64_t low_bits(std::uint64_t count)
{
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Where the bytes after the last separator in in[0, size) start, or 0.
// `separator_mask(at)` gives the separators of the 64 bytes from `at`.
template <class SeparatorMask>
inline std::size_t after_last_separator(const unsigned char* in, std::size_t size, SeparatorMask separator_mask)
{
    for (std::size_t end = size; end > 0;) {
        const std::size_t start = end >= 64 ? end - 64 : 0;
        const std::uint64_t separators = separator_mask(in + start) & low_bits(end - start);
        if (separators != 0)
            return start + 64 - static_cast<std::size_t>(__builtin_clzll(separators));
        end = start;
    }
    return 0;
}

// The position of the first byte in in[0, size) that `marks(at)` marks
// among the 64 from `at`, or `size`.
template <class Marks>
inline std::size_t first_marked(const unsigned char* in, std::size_t size, Marks marks)
{
    for (std::size_t base = 0; base < size; base += 64) {
        const std::uint64_t marked = marks(in + base);
        if (marked != 0) {
            const std::size_t found = base + static_cast<std::size_t>(__builtin_ctzll(marked));
            return found < size ? found : size;
        }
    }
    return size;
}

// Which bytes of a window take the byte to their right and which the byte
// to their left.
struct Exchanges {
    std::uint64_t take_right;
    std::uint64_t take_left;
    unsigned draws_used;
};

// Follows the words across the windows of one range. Windows are 64 bytes
// and start 56 bytes apart: a word that starts in the first 56 bytes of a
// window has the seven bytes that decide its rule inside that window, so
// plain shifts of one mask tell its length class. The exchanges of a word
// that starts near the end of those 56 bytes reach into the next window.
constexpr std::size_t window_bytes = 64;
constexpr std::size_t window_stride = 56;
constexpr std::uint64_t stride_bytes = (std::uint64_t{1} << window_stride) - 1;

// At most this many words of four or more bytes start in 56 bytes: one
// every five bytes.
constexpr unsigned most_draws_per_window = 12;

// One read of 64 upcoming draws serves this many windows.
constexpr unsigned windows_per_draw_read = 4;
static_assert(windows_per_draw_read * most_draws_per_window <= 64);

// Bit i of the result: bytes i and i + 1 change places, for the words whose
// starts are in `four`, `six` and `seven` (of four or more, six or more and
// seven or more bytes) and whose draws are 1 where `ones` is set; without
// the exchanges carried over from the window before.
inline std::uint64_t exchanges_within(std::uint64_t ones, std::uint64_t six, std::uint64_t seven)
{
    return (ones << 1) | ((ones & seven) << 3) | ((six & ~ones) << 2);
}

class ExchangePlanner {
public:
    // `separators` are the window's 64 bytes; only words that start at a bit
    // of `valid` (within the first 56) are jumbled, with the draws of
    // `upcoming`, the next in bit 0. `deposit` is pdep: it spreads the low
    // bits of its first argument over the set bits of its second.
    template <class Deposit>
    Exchanges plan(std::uint64_t separators, std::uint64_t valid, std::uint64_t upcoming, Deposit deposit)
    {
        const std::uint64_t words = ~separators;
        const std::uint64_t starts = words & ~((words << 1) | word_before_) & valid;
        word_before_ = (words >> (window_stride - 1)) & 1;
        // Bit i: bytes i to i + 1 are word bytes.
        const std::uint64_t two = words & (words >> 1);
        const std::uint64_t four = starts & two & (two >> 2);
        const std::uint64_t six = four & (two >> 4);
        // The words of four or more bytes whose draw is 1.
        const std::uint64_t ones = deposit(upcoming, four);
        const std::uint64_t exchanged = exchanges_within(ones, six, six & (words >> 6)) | carried_;
        carried_ = exchanged >> window_stride;
        const Exchanges result{exchanged, (exchanged << 1) | last_exchanged_,
                               static_cast<unsigned>(__builtin_popcountll(four))};
        last_exchanged_ = (exchanged >> (window_stride - 1)) & 1;
        return result;
    }

    // After windows planned elsewhere: the separators of the last of them
    // and the bytes that take their right neighbour there.
    void follow(std::uint64_t last_separators, std::uint64_t last_take_right)
    {
        word_before_ = (~last_separators >> (window_stride - 1)) & 1;
        carried_ = last_take_right >> window_stride;
        last_exchanged_ = (last_take_right >> (window_stride - 1)) & 1;
    }

private:
    std::uint64_t word_before_ = 0;
    std::uint64_t carried_ = 0;
    std::uint64_t last_exchanged_ = 0;
};

// Whether all 64 bytes of a window lie inside the range: then whatever a
// kernel notes of them needs no mask.
using WholeWindow = std::true_type;
using PartWindow = std::false_type;

// Space for `count` windows from `base` to lie wholly inside in[0, size).
inline bool whole_windows_fit(std::size_t base, std::size_t size, std::size_t count)
{
    return size - base >= count * window_stride + (window_bytes - window_stride);
}

// Runs `convert_window(offset, valid, upcoming draws, WholeWindow or
// PartWindow)`, which returns the draws it used, over the windows of
// in[start, size), making draws ready for a group of windows at a time. The
// position in the draws stays in a register: the stores of a window must not
// hold up the next one's draws.
template <class Refill, class ConvertWindow>
inline void for_each_window(std::size_t start, std::size_t size, DrawQueue& draws, Refill refill,
                            ConvertWindow convert_window)
{
    constexpr std::size_t group = 16;
    std::size_t base = start;
    const auto convert_windows = [&](std::size_t count, std::uint64_t valid, auto whole) {
        unsigned position = draws.position;
        std::uint64_t upcoming = 0;
        for (std::size_t i = 0; i < count; ++i, base += window_stride) {
            if (i % windows_per_draw_read == 0)
                upcoming = upcoming_draws(draws.words.data(), position);
            const unsigned used = convert_window(base, valid, upcoming, whole);
            upcoming >>= used;
            position += used;
        }
        draws.position = position;
    };
    while (whole_windows_fit(base, size, group)) {
        ensure_draws<group * most_draws_per_window>(draws, refill);
        convert_windows(group, stride_bytes, WholeWindow{});
    }
    // The windows left: at most a group of them, and one that the range ends
    // inside.
    ensure_draws<(group + 1) * most_draws_per_window>(draws, refill);
    convert_windows((size - base) / window_stride, stride_bytes, PartWindow{});
    if (base < size)
        convert_windows(1, low_bits(size - base), PartWindow{});
}

// The bytes of a window's first 56 that stay when every run of separators
// becomes one space; the separators before the range are dropped too.
class SpaceRuns {
public:
    std::uint64_t kept(std::uint64_t separators, std::uint64_t valid)
    {
        const std::uint64_t dropped = separators & ((separators << 1) | separator_before_);
        follow(separators);
        return ~dropped & valid;
    }

    // After windows whose kept bytes were worked out elsewhere: the
    // separators of the last of them.
    void follow(std::uint64_t last_separators) { separator_before_ = (last_separators >> (window_stride - 1)) & 1; }

private:
    std::uint64_t separator_before_ = 1;
};

// The masks of `count` consecutive windows, for a kernel that works them out
// several at a time: the separators, the starts of the words of four or
// more, six or more and seven or more bytes, the bytes kept when runs of
// separators become one space, and, once the draws are known, the bytes
// that take their right and their left neighbour.
template <std::size_t count>
struct WindowMasks {
    static constexpr std::size_t windows = count;
    alignas(64) std::uint64_t separators[count];
    alignas(64) std::uint64_t four[count];
    alignas(64) std::uint64_t six[count];
    alignas(64) std::uint64_t seven[count];
    alignas(64) std::uint64_t kept[count];
    alignas(64) std::uint64_t take_right[count];
    alignas(64) std::uint64_t take_left[count];
};

// A kernel built on the shared loop supplies its instructions as static
// members of one type, `WindowInstructions` here:
//   Window load(const unsigned char* at)
//       the 64 bytes from `at`, with whatever the kernel works out from them
//       alone (its separator compares);
//   std::uint64_t separators(const Window&)
//       their separators, bit i for byte i;
//   std::uint64_t end_of_text(const Window&)
//       their end_of_text bytes;
//   EndOfTextTally
//       what the kernel keeps of the end_of_text bytes of windows that lie
//       wholly inside the range, cheaper than a mask for each (value-initialised:
//       none seen), with  void tally(EndOfTextTally&, const Window&)
//       and  bool any(const EndOfTextTally&);
//   std::size_t store(unsigned char* next, const unsigned char* at, const Window&,
//                     std::uint64_t separators, const Exchanges&, std::uint64_t kept)
//       writes the bytes of the window at `at` whose bits in `kept` are set to
//       `next`, one after the other, with the exchanges done and each
//       separator a space; returns how many (it may write up to 64);
//   std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask)   pdep;
//   std::uint64_t refill(DrawBlocks&)                               the next 64 draws;
//   void copy_exchanged(...)   for the layout kept, as kept_blocks.hpp says;
// and, where it works out the masks of several windows at once, a type
//   BlockPlanner, with  void plan(const unsigned char* at, WindowMasks<n>&, EndOfTextTally&)
//       for the n whole windows from `at` (all but take_right and take_left),
//   void take_ones(std::size_t block, std::size_t window, std::uint64_t ones)
//       the starts of the words of four or more bytes in that window of the
//       group's block whose draw is 1,
//   void exchange(std::size_t block, WindowMasks<n>&)
//       take_right and take_left of the block from them, following on from
//       the block before, and  static constexpr std::size_t blocks_per_group,
//       the blocks whose masks are worked out before their windows are converted.
// The windows look for end_of_text in the bytes they convert, in the same
// loads, so that no pass of its own goes over the text.
template <class WindowInstructions>
std::size_t convert_complete_words_in_windows(const unsigned char* in, std::size_t size, unsigned char* out,
                                              std::size_t& out_size, DrawQueue& shared_draws)
{
    using I = WindowInstructions;
    const std::size_t complete =
        after_last_separator(in, size, [](const unsigned char* at) { return I::separators(I::load(at)); });
    // Locals that the stores into `out` cannot alias, so that they stay in
    // registers.
    DrawQueue draws = shared_draws;
    ExchangePlanner planner;
    SpaceRuns space_runs;
    unsigned char* next = out + out_size;
    typename I::EndOfTextTally end_of_text_in_whole{};
    std::uint64_t end_of_text_in_parts = 0;
    std::size_t base = 0;

    if constexpr (requires { typename I::BlockPlanner; }) {
        // Whole groups of windows first, the masks of a group's blocks worked
        // out before any of its windows is converted, so that their stores
        // have settled by the time the windows read them.
        using Planner = typename I::BlockPlanner;
        using Block = typename Planner::Block;
        constexpr std::size_t blocks_per_group = Planner::blocks_per_group;
        constexpr std::size_t group = blocks_per_group * Block::windows;
        static_assert(Block::windows % windows_per_draw_read == 0);
        Planner block_planner;
        Block blocks[blocks_per_group];
        while (whole_windows_fit(base, complete, group)) {
            ensure_draws<group * most_draws_per_window>(draws, I::refill);
            unsigned position = draws.position;
            for (std::size_t b = 0; b < blocks_per_group; ++b)
                block_planner.plan(in + base + b * Block::windows * window_stride, blocks[b], end_of_text_in_whole);
            // The draws a window at a time, then the exchanges of each block
            // at once, then the windows: the exchanges' stores have settled
            // by the time the windows read them.
            for (std::size_t b = 0; b < blocks_per_group; ++b) {
                std::uint64_t upcoming = 0;
                for (std::size_t window = 0; window < Block::windows; ++window) {
                    if (window % windows_per_draw_read == 0)
                        upcoming = upcoming_draws(draws.words.data(), position);
                    const std::uint64_t four = blocks[b].four[window];
                    block_planner.take_ones(b, window, I::deposit(upcoming, four));
                    const auto used = static_cast<unsigned>(__builtin_popcountll(four));
                    upcoming >>= used;
                    position += used;
                }
            }
            for (std::size_t b = 0; b < blocks_per_group; ++b)
                block_planner.exchange(b, blocks[b]);
            for (const Block& block : blocks)
                for (std::size_t window = 0; window < Block::windows; ++window, base += window_stride)
                    next += I::store(next, in + base, I::load(in + base), block.separators[window],
                                     {block.take_right[window], block.take_left[window], 0}, block.kept[window]);
            draws.position = position;
        }
        if (base > 0) {
            const Block& last = blocks[blocks_per_group - 1];
            planner.follow(last.separators[Block::windows - 1], last.take_right[Block::windows - 1]);
            space_runs.follow(last.separators[Block::windows - 1]);
        }
    }

    // Then the windows that are left, one at a time.
    const auto convert_window = [&](std::size_t at, std::uint64_t valid, std::uint64_t upcoming, auto whole) {
        const auto window = I::load(in + at);
        const std::uint64_t separators = I::separators(window);
        if constexpr (decltype(whole)::value)
            I::tally(end_of_text_in_whole, window);
        else
            end_of_text_in_parts |= I::end_of_text(window) & valid;
        const Exchanges exchanges = planner.plan(separators, valid, upcoming, I::deposit);
        next += I::store(next, in + at, window, separators, exchanges, space_runs.kept(separators, valid));
        return exchanges.draws_used;
    };
    for_each_window(base, complete, draws, I::refill, convert_window);
    if (end_of_text_in_parts != 0 || I::any(end_of_text_in_whole))
        return end_of_text_inside;
    out_size = static_cast<std::size_t>(next - out);
    shared_draws = draws;
    return complete;
}

template <class WindowInstructions>
std::size_t find_word_end_in_windows(const unsigned char* in, std::size_t size)
{
    return first_marked(in, size, [](const unsigned char* at) {
        const auto window = WindowInstructions::load(at);
        return WindowInstructions::separators(window) | WindowInstructions::end_of_text(window);
    });
}

// The kernel object of a kernel built on the shared loop, whose
// instructions serve the layout kept too (kept_blocks.hpp).
template <class WindowInstructions>
constexpr WordKernel window_kernel(const char* name, bool (*runs_here)())
{
    return {name, runs_here, convert_complete_words_in_windows<WindowInstructions>,
            find_word_end_in_windows<WindowInstructions>, copy_jumbling_words_in_blocks<WindowInstructions>};
}

} // namespace
} // namespace jumble
