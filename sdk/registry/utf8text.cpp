// SPDX-License-Identifier: MIT
#include "utf8text.h"

#include <cstdint>

// Encodes a wide text as UTF-8, one UTF-32 unit at a time, and gives no partial result: the first
// unit that cannot be encoded discards the output. The lead byte takes the top bits and each
// further byte six more, so U+20AC becomes E2 82 AC.
static_assert(sizeof(wchar_t) == 4, "wide texts here are UTF-32 units");

std::optional<std::string> Utf8Text::fromWide(const std::wstring &text, EscapedBytes escapedBytes)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        // Must come before the surrogate test, which would refuse these units; U+DCE9 yields the
        // single byte 0xE9.
        if (escapedBytes == EscapedBytes::Keep && c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c - 0xDC00);
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
