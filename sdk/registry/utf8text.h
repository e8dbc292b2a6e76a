// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// The one UTF-8 encoder of the systems without Windows, beside the registry
// stand-in that the account helpers and the loader both link: wide texts
// there are UTF-32 units (the locale's code page would decide wcstombs).
// Stateless; any thread.
namespace Utf8Text {

enum class EscapedBytes {
    Refuse, // every surrogate unit fails
    Keep    // the units U+DC80..U+DCFF stand for the bytes 0x80..0xFF, written as such
};

// The UTF-8 form of text; none when a unit is a surrogate (other than a kept
// escaped byte) or lies past U+10FFFF.
std::optional<std::string> fromWide(const std::wstring &text, EscapedBytes escapedBytes);

} // namespace Utf8Text
