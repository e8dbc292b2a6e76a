#include "librarysetup.h"

// Linked straight to the library: nothing to load.
bool prepareSettingsLibrary()
{
    return true;
}
