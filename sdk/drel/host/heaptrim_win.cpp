// SPDX-License-Identifier: MIT
#include "heaptrim.h"

void DrelHostInternal::returnFreeHeap()
{
    // The process heap decommits large free blocks by itself.
}
