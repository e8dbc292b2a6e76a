#include "librarysetup.h"

#include "settingslibraryloader.h"

bool prepareSettingsLibrary()
{
    return loadSettingsLibrary();
}
