#include "accounthelpers.h"
#include "accounthelpers_win.h"

#include <cstdlib>

#include <windows.h>
#include <sddl.h>

CurrentUserSid::CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    PSID sid = nullptr;
    const DWORD result = copyTokenUserSid(token, &sid);
    CloseHandle(token);
    if (result == 0)
        m_sid = sid;
}

DWORD copyTokenUserSid(HANDLE token, PSID *out)
{
    *out = nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    const DWORD sizeError = GetLastError();
    if (sizeError != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return sizeError;

    void *buffer = std::malloc(size);
    if (!buffer)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD result = ERROR_SUCCESS;
    if (!GetTokenInformation(token, TokenUser, buffer, size, &size)) {
        result = GetLastError();
    } else {
        const PSID sid = static_cast<TOKEN_USER *>(buffer)->User.Sid;
        if (!IsValidSid(sid)) {
            result = ERROR_INVALID_PARAMETER;
        } else {
            const DWORD length = GetLengthSid(sid);
            if (length == 0) {
                result = ERROR_NO_DATA;
            } else if (!(*out = std::malloc(length))) {
                result = ERROR_NOT_ENOUGH_MEMORY;
            } else if (!CopySid(length, *out, sid)) {
                result = GetLastError();
                std::free(*out);
                *out = nullptr;
            }
        }
    }
    std::free(buffer);
    return result;
}

std::wstring sidToWideString(const void *sid)
{
    std::wstring wide;
    LPWSTR text = nullptr;
    if (sid && ConvertSidToStringSidW(const_cast<PSID>(sid), &text)) {
        wide = text;
        LocalFree(text);
    }
    return wide;
}

std::string wideToAnsi(const std::wstring &text)
{
    std::string out;
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size == 0)
        return out;
    out.resize(static_cast<std::size_t>(size));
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
    const LONG status = RegQueryValueExW(key, L"EnableLUA", nullptr, &type, reinterpret_cast<BYTE *>(&enabled), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD && enabled != 0;
}
