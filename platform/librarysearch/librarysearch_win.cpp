// SPDX-License-Identifier: MIT
#include "librarysearch.h"

#include <windows.h>

void restrictLibrarySearch()
{
    // Taken from the running system: Windows 7 has it only with an update.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI *)(DWORD);
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories)
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // Also out of the standard order, which loads asking for it still follow.
    SetDllDirectoryW(L"");
}
