// SPDX-License-Identifier: MIT
#include "accounthelpers.h"
#include "registrystandin.h"
#include "utf8text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// Unix accounts in Windows terms: S-1-22-1-<uid>, kept in the binary SID layout
// (revision, sub-authority count, 48-bit big-endian authority, then the 32-bit
// sub-authorities in native byte order).
namespace {

constexpr std::uint8_t SidRevision = 1;
constexpr std::uint8_t MaxSubAuthorities = 15;
// One byte of revision, one of count and six of authority; the sub-authorities start right after.
constexpr std::size_t SidHeaderSize = 8;
constexpr std::uint8_t UnixUsersAuthority = 22;
constexpr std::uint32_t UnixUserDomain = 1;

// Builds a 16-byte SID: 8 of header and two sub-authorities of 4. Effective user id 1000 becomes
// S-1-22-1-1000. The buffer must come from malloc because the holder's destructor releases it with
// std::free. Null when the allocation fails, which toString() then reports as false.
void *copyProcessUserSid()
{
    const std::uint32_t subAuthorities[] = {UnixUserDomain, static_cast<std::uint32_t>(geteuid())};
    const std::size_t length = SidHeaderSize + sizeof subAuthorities;
    auto *sid = static_cast<std::uint8_t *>(std::malloc(length));
    if (!sid)
        return nullptr;
    std::memset(sid, 0, SidHeaderSize);
    sid[0] = SidRevision;
    sid[1] = 2;
    // The authority is big-endian in bytes 2 to 7, so a small value goes in the last byte; the
    // memset has cleared the others.
    sid[7] = UnixUsersAuthority;
    std::memcpy(sid + SidHeaderSize, subAuthorities, sizeof subAuthorities);
    return sid;
}

} // namespace

CurrentUserSid::CurrentUserSid()
    : m_sid(copyProcessUserSid())
{
}

// No length is passed, so the caller must supply a buffer that holds the header and all the
// sub-authorities its count byte announces.
std::wstring sidToWideString(const void *sid)
{
    const auto *bytes = static_cast<const std::uint8_t *>(sid);
    if (!bytes || bytes[0] != SidRevision || bytes[1] > MaxSubAuthorities)
        return std::wstring();
    // Shifts in the most significant byte first: 0, 0, 0, 0, 0, 22 gives 22.
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | bytes[i];
    std::wstring text = L"S-1-";
    if (authority >> 32) {
        // Authorities beyond 32 bits are written in hexadecimal, 12 digits.
        static const wchar_t digits[] = L"0123456789ABCDEF";
        text += L"0x";
        // Twelve digits of 4 bits cover the 48-bit authority, starting at bit 44. An authority of
        // 2^32 is written 0x000100000000, leading zeros included.
        for (int shift = 44; shift >= 0; shift -= 4)
            text += digits[(authority >> shift) & 0xF];
    } else {
        text += std::to_wstring(authority);
    }
    for (std::uint8_t i = 0; i < bytes[1]; ++i) {
        std::uint32_t subAuthority;
        // Copied rather than read through a cast pointer, since the buffer need not be aligned for
        // 32-bit access.
        std::memcpy(&subAuthority, bytes + SidHeaderSize + 4 * i, sizeof subAuthority);
        text += L"-" + std::to_wstring(subAuthority);
    }
    return text;
}

// The process's code page here is UTF-8; what is not a valid code point is refused.
std::string wideToAnsi(const std::wstring &text)
{
    return Utf8Text::fromWide(text, Utf8Text::EscapedBytes::Refuse).value_or(std::string());
}

bool isUacEnabled()
{
    RegistryStandIn::Key key = nullptr;
    if (RegistryStandIn::openKey(RegistryStandIn::localMachine(),
                                 L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                                 RegistryStandIn::KeyRead, &key)
        != RegistryStandIn::Success) {
        return false;
    }
    std::uint32_t enabled = 0;
    std::uint32_t type = RegistryStandIn::TypeNone;
    std::uint32_t size = sizeof enabled;
    const long status = RegistryStandIn::queryValue(key, L"EnableLUA", &type,
                                                    reinterpret_cast<std::uint8_t *>(&enabled), &size);
    // The key is closed before the result is judged, so it is released whether or not the query
    // succeeded.
    RegistryStandIn::closeKey(key);
    // The type is checked as well, because a value of another type could also fit into four bytes.
    return status == RegistryStandIn::Success && type == RegistryStandIn::TypeDword && enabled != 0;
}
