// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// A read-only registry kept in one text file, with the calling protocol of the
// Win32 registry functions, so that code reads it exactly as it would read the
// registry. Only HKEY_LOCAL_MACHINE exists. Status, type and access numbers are
// the Win32 ones.
//
// The file is named by the environment variable "REGISTRY_STANDIN_FILE", else it
// is the system configuration directory's "registry-standin.reg". openKey reads
// the file anew, so each opened key is a snapshot; a missing or malformed file,
// key or value reads as absent. All functions may run on any thread; a key
// handle is used by one thread at a time.
//
// The file is UTF-8 and follows a registry export:
//
//     ; comment (also #), blank lines and other lines are ignored
//     [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System]
//     "EnableLUA"=dword:00000001
//     [HKEY_LOCAL_MACHINE\Software\Velmora\KEX\Delay Loading\100]
//     "libvm_kex_settings32.so"="/opt/kex/lib/libvm_kex_settings32.so"
//     "Text"="REG_SZ; escapes \\ and \" only"
//     "Unexpanded"=expand:"REG_EXPAND_SZ, kept as written: %HOME%"
//     "List"=multi:"REG_MULTI_SZ","second string"
//     @="the key's default value"
//
// Key and value names compare without regard to ASCII case; a key exists when
// it or a key below it is listed; a key listed twice is merged, the last line
// of a name winning. dword: takes one to eight hex digits. A malformed line
// reads as absent (a malformed section line also ends the section before it).
namespace RegistryStandIn {

using Key = void *;

// The predefined root key HKEY_LOCAL_MACHINE; never closed.
Key localMachine();

enum Status : long {
    Success = 0,
    FileNotFound = 2,
    AccessDenied = 5,
    InvalidHandle = 6,
    InvalidParameter = 87,
    MoreData = 234,
};

enum ValueType : std::uint32_t {
    TypeNone = 0,
    TypeString = 1,         // REG_SZ
    TypeExpandString = 2,   // REG_EXPAND_SZ, kept unexpanded
    TypeDword = 4,          // REG_DWORD, native byte order
    TypeMultiString = 7,    // REG_MULTI_SZ
};

constexpr std::uint32_t KeyRead = 0x20019; // KEY_READ
// Every access right that reads; asking for any other fails with AccessDenied.
constexpr std::uint32_t ReadAccessMask = 0x20019 | 0x0100 | 0x0200; // KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY

// As RegOpenKeyExW: opens subKey (backslash-separated, case-insensitive; empty
// opens root again) below root. A key exists when the file lists it or a key
// below it. On success *result holds a handle to close with closeKey.
long openKey(Key root, const wchar_t *subKey, std::uint32_t options, std::uint32_t access, Key *result);

// As RegQueryValueExW: name null or empty is the key's default value. Sets *type
// when type is given. With data null, sets *size to the value's size in bytes;
// with a buffer smaller than the value, sets *size and returns MoreData; else
// copies the value and sets *size. Texts are wchar_t units with their NULs.
long queryValue(Key key, const wchar_t *name, std::uint32_t *type, std::uint8_t *data, std::uint32_t *size);

// As RegCloseKey.
long closeKey(Key key);

// The file the stand-in reads now.
std::string filePath();

} // namespace RegistryStandIn
