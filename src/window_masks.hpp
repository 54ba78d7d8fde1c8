#pragma once

// The rule worked out for 64 bytes of text at once, as bit masks (bit i for
// byte i of the window), shared by the kernels that find separators with
// vector compares. Internal linkage, as for everything a kernel includes.
#include <cstdint>

#include "kernel_support.hpp"

namespace {

inline std::uint64_t low_bits(std::uint64_t count) { return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1; }

// Which bytes of a window take the byte to their right and which the byte
// to their left.
struct Exchanges {
    std::uint64_t take_right;
    std::uint64_t take_left;
};

// Follows the words across consecutive windows of one range: a word may
// start in one window and have its exchanged bytes in the next.
class ExchangePlanner {
public:
    // `separators` are this window's, `separators_next` the next window's;
    // only words that start at a bit of `valid` are jumbled. `deposit` is
    // pdep: it spreads the low bits of its first argument over the set bits
    // of its second.
    template <class Deposit, class Refill>
    Exchanges plan(std::uint64_t separators, std::uint64_t separators_next, std::uint64_t valid, DrawQueue& draws,
                   Deposit deposit, Refill refill)
    {
        const std::uint64_t words = ~separators;
        const std::uint64_t words_next = ~separators_next;
        const std::uint64_t starts = words & ~((words << 1) | word_before_) & valid;
        word_before_ = words >> 63;
        // Bit i: byte i + k is a word byte, for k from 1 to 6.
        const auto shifted = [words, words_next](int k) { return (words >> k) | (words_next << (64 - k)); };
        const std::uint64_t four = starts & shifted(1) & shifted(2) & shifted(3);
        const std::uint64_t six = four & shifted(4) & shifted(5);
        const std::uint64_t seven = six & shifted(6);
        // The words of four or more bytes whose draw is 1.
        const std::uint64_t ones = deposit(take_draws(draws, static_cast<unsigned>(__builtin_popcountll(four)), refill), four);
        const std::uint64_t ones_seven = ones & seven;
        const std::uint64_t zeros_six = six & ~ones;
        // Bit i: bytes i and i + 1 change places.
        const std::uint64_t exchanged = (ones << 1) | (ones_seven << 3) | (zeros_six << 2) | carried_;
        carried_ = (ones >> 63) | (ones_seven >> 61) | (zeros_six >> 62);
        const Exchanges result{exchanged, (exchanged << 1) | last_exchanged_};
        last_exchanged_ = exchanged >> 63;
        return result;
    }

private:
    std::uint64_t word_before_ = 0;
    std::uint64_t carried_ = 0;
    std::uint64_t last_exchanged_ = 0;
};

// The bytes of a window that stay when every run of separators becomes one
// space; the separators before the range are dropped too.
class SpaceRuns {
public:
    std::uint64_t kept(std::uint64_t separators, std::uint64_t valid)
    {
        const std::uint64_t dropped = separators & ((separators << 1) | separator_before_);
        separator_before_ = separators >> 63;
        return ~dropped & valid;
    }

private:
    std::uint64_t separator_before_ = 1;
};

} // namespace
