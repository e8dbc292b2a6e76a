// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The operating system as the search for the settings library sees it: the
// registry, the process image's path, module loading and binding, the system
// directory. Texts are wchar_t (UTF-16 on Windows, UTF-32 elsewhere). Status,
// type and access numbers are the Win32 ones on every platform.

using DelayLoadKey = void *;    // an open registry key (HKEY)
using DelayLoadModule = void *; // a loaded module (HMODULE, or a dlopen handle)

namespace DelayLoadRegistry {
constexpr long Success = 0;                     // ERROR_SUCCESS
constexpr std::uint32_t KeyRead = 0x20019;      // KEY_READ
constexpr std::uint32_t TypeString = 1;         // REG_SZ
constexpr std::uint32_t TypeExpandString = 2;   // REG_EXPAND_SZ
constexpr std::uint32_t TypeDword = 4;          // REG_DWORD
constexpr std::uint32_t TypeMultiString = 7;    // REG_MULTI_SZ
} // namespace DelayLoadRegistry

// One per process (delayLoadSystem()); the loader calls it from any thread, at
// times from several at once, so implementations must be thread-safe.
class DelayLoadSystem
{
public:
    virtual ~DelayLoadSystem();

    // As RegOpenKeyExW.
    virtual long openKey(DelayLoadKey root, const wchar_t *subKey, std::uint32_t options, std::uint32_t access,
                         DelayLoadKey *result) = 0;
    // As RegQueryValueExW: data null asks for the size in bytes; a buffer too
    // small gives ERROR_MORE_DATA.
    virtual long queryValue(DelayLoadKey key, const wchar_t *name, std::uint32_t *type, std::uint8_t *data,
                            std::uint32_t *size) = 0;
    // As RegCloseKey.
    virtual long closeKey(DelayLoadKey key) = 0;
    // As GetModuleFileNameW; module null is the process image. Returns the
    // length written, size when the path was cut, 0 on failure.
    virtual std::uint32_t moduleFileName(DelayLoadModule module, wchar_t *buffer, std::uint32_t size) = 0;
    // As LoadLibraryW; null on failure. Each success holds one reference.
    virtual DelayLoadModule loadLibrary(const wchar_t *path) = 0;
    // As GetSystemDirectoryW: the length without terminator when it fits,
    // otherwise the size needed; 0 on failure.
    virtual std::uint32_t systemDirectory(wchar_t *buffer, std::uint32_t size) = 0;
    // As GetProcAddress; null when the module has no such name.
    virtual void *procAddress(DelayLoadModule module, const char *name) = 0;
    // As FreeLibrary: releases one reference.
    virtual bool freeLibrary(DelayLoadModule module) = 0;
};

// Platform facts, one file per platform.

// The system's own implementation.
std::unique_ptr<DelayLoadSystem> createPlatformDelayLoadSystem();
// The predefined key HKEY_LOCAL_MACHINE.
DelayLoadKey delayLoadLocalMachine();
// The 8-bit file name of the settings library as recorded for its import.
const char *settingsLibraryFileName();
// An 8-bit text of the system's ANSI code page in wide form; empty on failure.
std::wstring delayLoadAnsiToWide(const char *text);
// The separator between a directory and a file name in module paths.
wchar_t delayLoadDirectorySeparator();
// True for a full path, one that names the same file whatever the current
// directory is (and that no library search path can turn into another file).
bool delayLoadIsAbsolutePath(const std::wstring &path);
// Gives up the rest of the thread's time slice.
void delayLoadYield();

// A lock that the owning thread may enter again (a critical section).
class DelayLoadLock
{
public:
    DelayLoadLock();
    ~DelayLoadLock();
    DelayLoadLock(const DelayLoadLock &) = delete;
    DelayLoadLock &operator=(const DelayLoadLock &) = delete;

    void enter();
    void leave();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
