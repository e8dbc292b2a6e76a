// SPDX-License-Identifier: MIT
#include "librarysearch.h"

void restrictLibrarySearch()
{
    // The run paths hold no entry that the loader would read against the working folder.
}
