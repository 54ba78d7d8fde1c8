/*
 * Equal texts succeed at once; otherwise the failure message gives both sizes, the offset and up
 * to 48 bytes of each text.
 */
#pragma once

// Compares texts too long to print: names the first byte where they part,
// with the bytes around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

inline testing::AssertionResult same_text(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return testing::AssertionSuccess();
    const std::size_t shorter = std::min(got.size(), expected.size());
    // Only the common length is walked, so if one text begins the other, this is the shorter size.
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(shorter), expected.begin()).first -
        got.begin());
    // An offset of 100 shows bytes from 76, one of 10 from 0.
    const std::size_t from = at < 24 ? 0 : at - 24;
    return testing::AssertionFailure() << got.size() << " bytes, not " << expected.size()
                                       << ", first differing at byte " << at << ": "
                                       << testing::PrintToString(got.substr(from, 48)) << ", not "
                                       << testing::PrintToString(expected.substr(from, 48));
}
