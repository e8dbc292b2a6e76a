// SPDX-License-Identifier: MIT
#include "delayloadsystem.h"

#include <windows.h>

namespace {

// Forwards each operation to the Win32 call of the same purpose.
class WinDelayLoadSystem : public DelayLoadSystem
{
public:
    long openKey(DelayLoadKey root, const wchar_t *subKey, std::uint32_t options, std::uint32_t access,
                 DelayLoadKey *result) override
    {
        // The result is a Win32 status, zero for success, so callers must test it instead of
        // GetLastError.
        return RegOpenKeyExW(static_cast<HKEY>(root), subKey, options, access, reinterpret_cast<PHKEY>(result));
    }

    long queryValue(DelayLoadKey key, const wchar_t *name, std::uint32_t *type, std::uint8_t *data,
                    std::uint32_t *size) override
    {
        // The casts below let the call write through type and size as DWORD pointers; a wider
        // DWORD would overwrite memory next to the caller's variables.
        static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "DWORD is 32 bits");
        // size counts bytes, not characters: on entry the room in data, on return the size of the
        // value.
        return RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, reinterpret_cast<LPDWORD>(type), data,
                                reinterpret_cast<LPDWORD>(size));
    }

    long closeKey(DelayLoadKey key) override
    {
        return RegCloseKey(static_cast<HKEY>(key));
    }

    std::uint32_t moduleFileName(DelayLoadModule module, wchar_t *buffer, std::uint32_t size) override
    {
        // A null module gives the program's own path. A result equal to size means that the path
        // was cut.
        return GetModuleFileNameW(static_cast<HMODULE>(module), buffer, size);
    }

    DelayLoadModule loadLibrary(const wchar_t *path) override
    {
        return LoadLibraryW(path);
    }

    std::uint32_t systemDirectory(wchar_t *buffer, std::uint32_t size) override
    {
        // A result below size is the length without the terminator, a larger one the size needed:
        // for the 19 units of C:\Windows\System32, size 20 gives 19 and size 19 gives 20.
        return GetSystemDirectoryW(buffer, size);
    }

    void *procAddress(DelayLoadModule module, const char *name) override
    {
        return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
    }

    bool freeLibrary(DelayLoadModule module) override
    {
        return FreeLibrary(static_cast<HMODULE>(module)) != 0;
    }
};

} // namespace

std::unique_ptr<DelayLoadSystem> createPlatformDelayLoadSystem()
{
    return std::make_unique<WinDelayLoadSystem>();
}

DelayLoadKey delayLoadLocalMachine()
{
    // A predefined handle, valid without being opened first.
    return HKEY_LOCAL_MACHINE;
}

const char *settingsLibraryFileName()
{
    return "vm_kex_settings32.dll";
}

std::wstring delayLoadAnsiToWide(const char *text)
{
    std::wstring wide;
    if (!text)
        return wide;
    // With length -1 the count includes the terminator: "abc" gives 4, an empty text 1 and a
    // failure 0, so the next test covers the last two.
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 1)
        return wide;
    wide.resize(static_cast<std::size_t>(size));
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], size) == 0)
        return std::wstring();
    wide.resize(static_cast<std::size_t>(size - 1)); // without the terminator
    return wide;
}

wchar_t delayLoadDirectorySeparator()
{
    return L'\\';
}

// A drive and a separator ("C:\\", "C:/"), or two leading separators (UNC
// "\\\\server\\share", "\\\\?\\" paths). "C:name" and "\\name" depend on the
// current directory of a drive or on the current drive.
bool delayLoadIsAbsolutePath(const std::wstring &path)
{
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    // The length is tested first, so that the indexing stays within the path.
    if (path.size() >= 3 && letter(path[0]) && path[1] == L':' && separator(path[2]))
        return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

void delayLoadYield()
{
    SwitchToThread();
}

struct DelayLoadLock::Private
{
    CRITICAL_SECTION section;
};

DelayLoadLock::DelayLoadLock()
    : d(std::make_unique<Private>())
{
    // A critical section must keep its address once initialised; holding it behind d ensures that.
    InitializeCriticalSection(&d->section);
}

DelayLoadLock::~DelayLoadLock()
{
    DeleteCriticalSection(&d->section);
}

void DelayLoadLock::enter()
{
    // The owning thread may enter again without blocking, and each enter needs its own leave.
    EnterCriticalSection(&d->section);
}

void DelayLoadLock::leave()
{
    LeaveCriticalSection(&d->section);
}
