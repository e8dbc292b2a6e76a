// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include <windows.h>

// UTF-8 from UTF-16 text; empty on failure. The one encoder of the store
// library and its tool, which are two binaries: hence inline.
inline std::string utf8FromWide(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string narrow(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &narrow[0], length, nullptr, nullptr) != length)
        return std::string();
    return narrow;
}
