// SPDX-License-Identifier: MIT
#include "settingslibraryloader.h"
#include "delayloadcontext.h"
#include "kexsettingsapi.h"

namespace {
constexpr unsigned SettingsKeyNumber = 100;
}

bool loadSettingsLibrary()
{
    // The first guarded call finds and binds the entry. Any result other than DelayLoadCalled
    // becomes false, so the caller does not learn the reason here.
    return callDelayLoaded(SettingsKeyNumber, &KEXSettingsDelayLoadInitialize) == DelayLoadCalled;
}

std::wstring settingsLibraryName()
{
    return delayLoadAnsiToWide(settingsLibraryFileName());
}

std::vector<std::wstring> settingsLibrarySearchedDirectories()
{
    return delayLoadContext().searchedDirectories();
}
