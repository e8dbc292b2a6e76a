#include "accounthelpers.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include <unistd.h>

// Unix accounts in Windows terms: S-1-22-1-<uid>, kept in the binary SID layout
// (revision, sub-authority count, 48-bit big-endian authority, 32-bit sub-authorities).
namespace {

constexpr std::uint8_t SidRevision = 1;
constexpr std::uint8_t UnixUsersAuthority = 22;
constexpr std::uint32_t UnixUserDomain = 1;

struct BinarySid
{
    std::uint8_t revision;
    std::uint8_t subAuthorityCount;
    std::uint8_t authority[6];
    std::uint32_t subAuthority[2];
};

BinarySid *copyProcessUserSid()
{
    auto *sid = new (std::nothrow) BinarySid;
    if (!sid)
        return nullptr;
    sid->revision = SidRevision;
    sid->subAuthorityCount = 2;
    std::memset(sid->authority, 0, sizeof sid->authority);
    sid->authority[5] = UnixUsersAuthority;
    sid->subAuthority[0] = UnixUserDomain;
    sid->subAuthority[1] = static_cast<std::uint32_t>(geteuid());
    return sid;
}

std::wstring sidToWideString(const BinarySid *sid)
{
    if (!sid || sid->revision != SidRevision)
        return std::wstring();
    std::uint64_t authority = 0;
    for (std::uint8_t byte : sid->authority)
        authority = (authority << 8) | byte;
    std::wstring text = L"S-1-" + std::to_wstring(authority);
    for (std::uint8_t i = 0; i < sid->subAuthorityCount; ++i)
        text += L"-" + std::to_wstring(sid->subAuthority[i]);
    return text;
}

} // namespace

CurrentUserSid::CurrentUserSid()
    : m_sid(copyProcessUserSid())
{
}

CurrentUserSid::~CurrentUserSid()
{
    delete static_cast<BinarySid *>(m_sid);
}

bool CurrentUserSid::toString(std::string &out) const
{
    if (!m_sid)
        return false;
    out = wideToAnsi(sidToWideString(static_cast<const BinarySid *>(m_sid)));
    return true;
}

// The process's code page here is UTF-8; wcstombs would depend on the locale,
// so convert by hand and refuse what is not a valid code point.
std::string wideToAnsi(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::string();
        if (c < 0x80) {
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

// Reads the registry stand-in; written with the registry seam.
bool isUacEnabled()
{
    return false;
}
