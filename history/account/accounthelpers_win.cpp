// SPDX-License-Identifier: MIT
#include "accounthelpers.h"
#include "accounthelpers_win.h"

#include <cstdlib>
#include <memory>

#include <windows.h>
#include <sddl.h>

namespace {

// Holders that release what Windows hands out on every path out of a function.
struct CloseHandleDeleter
{
    // unique_ptr skips its deleter for a null pointer, so no check is needed here.
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using TokenHolder = std::unique_ptr<void, CloseHandleDeleter>; // HANDLE is void *

struct FreeDeleter
{
    void operator()(void *memory) const { std::free(memory); }
};
using MemoryHolder = std::unique_ptr<void, FreeDeleter>;

struct LocalFreeDeleter
{
    // ConvertSidToStringSidW allocates its text with LocalAlloc, so it must go back through
    // LocalFree, not std::free.
    void operator()(void *memory) const { LocalFree(memory); }
};
using LocalTextHolder = std::unique_ptr<wchar_t, LocalFreeDeleter>;

} // namespace

// Any failure leaves m_sid null, the same state as the empty holder. The token can be closed on
// return because the SID is a separate copy.
CurrentUserSid::CurrentUserSid()
{
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return;
    const TokenHolder token(opened);
    PSID sid = nullptr;
    if (copyTokenUserSid(token.get(), &sid) == 0)
        m_sid = sid;
}

// Asks for the size first, then reads the token's user into a temporary buffer and copies the SID
// out of it.
DWORD copyTokenUserSid(HANDLE token, PSID *out)
{
    *out = nullptr;
    DWORD size = 0;
    // This call is meant to fail: with no buffer it reports ERROR_INSUFFICIENT_BUFFER and stores
    // the needed size. Any other outcome ends the function.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    const DWORD sizeError = GetLastError();
    if (sizeError != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return sizeError;

    const MemoryHolder buffer(std::malloc(size));
    if (!buffer)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
        return GetLastError();
    // User.Sid points into the temporary buffer, so it dies with that buffer; hence the copy
    // below.
    const PSID sid = static_cast<TOKEN_USER *>(buffer.get())->User.Sid;
    if (!IsValidSid(sid))
        return ERROR_INVALID_PARAMETER;
    const DWORD length = GetLengthSid(sid);
    if (length == 0)
        return ERROR_NO_DATA;
    // Held until CopySid succeeds, so a failure frees it and *out stays null. It is allocated with
    // malloc to match the std::free the caller uses.
    MemoryHolder copy(std::malloc(length));
    if (!copy)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!CopySid(length, copy.get(), sid))
        return GetLastError();
    *out = copy.release();
    return ERROR_SUCCESS;
}

std::wstring sidToWideString(const void *sid)
{
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(const_cast<PSID>(sid), &text))
        return std::wstring();
    const LocalTextHolder held(text);
    return std::wstring(held.get());
}

// The length is passed explicitly, so no terminator is converted or counted: "S-1-5-18" needs a
// size of 8. Empty text makes the sizing call return 0 and yields an empty string.
std::string wideToAnsi(const std::wstring &text)
{
    std::string out;
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size == 0)
        return out;
    out.resize(static_cast<std::size_t>(size));
    // On failure the string is cleared; otherwise the caller would get the null characters
    // resize() filled in.
    if (WideCharToMultiByte(CP_ACP, 0, text.data(), length, &out[0], size, nullptr, nullptr) == 0)
        out.clear();
    return out;
}

bool isUacEnabled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                      KEY_READ, &key)
        != ERROR_SUCCESS) {
        return false;
    }
    DWORD enabled = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof enabled;
    // size goes in as the buffer's capacity. A value longer than four bytes returns
    // ERROR_MORE_DATA, which the final test turns into false.
    const LONG status = RegQueryValueExW(key, L"EnableLUA", nullptr, &type, reinterpret_cast<BYTE *>(&enabled), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD && enabled != 0;
}
