// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Makes the settings library available: finds and loads it on first use and
// binds its initialisation entry inside a guarded call. True when it ran.
// Afterwards clients call the library's functions by their names from
// kexsettingsapi.h; the loader binds each on its first call (see
// delayloadcontext.h). Never link KexLoader and the settings library itself
// into one binary: both would define the functions.
bool loadSettingsLibrary();

// The settings library's file name, and the directories that the latest search
// for it tried, in order: where it was looked for when it was not found.
std::wstring settingsLibraryName();
std::vector<std::wstring> settingsLibrarySearchedDirectories();
