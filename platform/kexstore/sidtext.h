// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// The SID texts that name a user's settings ("<name>.<SID>"): "S-1-", a
// decimal identifier authority below 2^48, then up to 15 decimal
// sub-authorities of 32 bits each, joined by "-". The store library decides
// with it which names are per-user; kex-settings checks --sid and an import's
// "sid" with it, and takes only the canonical form (no leading zeros), the one
// every account's SID is written in, so that one user has one table.
// Plain C++ for the library, header-only for both; any thread.
namespace SidText {

constexpr int MaximumSubAuthorities = 15;

// True when text is a SID text; canonical then holds its canonical form
// (equal to text when text has no leading zeros). False leaves canonical alone.
inline bool read(const std::string &text, std::string &canonical)
{
    static const char Prefix[] = "S-1-";
    const size_t prefixSize = sizeof Prefix - 1;
    if (text.compare(0, prefixSize, Prefix) != 0)
        return false;
    std::string result(Prefix);
    int groups = 0;
    size_t at = prefixSize;
    while (true) {
        const size_t start = at;
        uint64_t value = 0;
        // The authority has 48 bits, a sub-authority 32.
        const uint64_t limit = groups == 0 ? (uint64_t(1) << 48) - 1 : UINT32_MAX;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + uint64_t(text[at] - '0');
            if (value > limit)
                return false;
            ++at;
        }
        if (at == start)
            return false;
        if (groups > 0)
            result += '-';
        result += std::to_string(value);
        ++groups;
        if (at == text.size())
            break;
        if (text[at] != '-' || groups > MaximumSubAuthorities)
            return false;
        ++at;
    }
    canonical = result;
    return true;
}

inline bool isSidText(const std::string &text)
{
    std::string canonical;
    return read(text, canonical);
}

} // namespace SidText
