// SPDX-License-Identifier: MIT
#include "librarysetup.h"

#include "settingslibraryloader.h"

// Prepares the library by running the loader, whose result it returns unchanged.
bool prepareSettingsLibrary()
{
    return loadSettingsLibrary();
}
