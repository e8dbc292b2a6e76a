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
// Threads: any thread, also several at once. Guarded calls run one at a time
// under the loader's lock; binding takes no lock, and threads that load the
// library at the same moment keep one loaded instance between them.
bool loadSettingsLibrary();

// The settings library's file name, and the directories that the latest search
// for it tried, in order: where it was looked for when it was not found. Any
// thread; the latest search of any thread counts.
std::wstring settingsLibraryName();
std::vector<std::wstring> settingsLibrarySearchedDirectories();
