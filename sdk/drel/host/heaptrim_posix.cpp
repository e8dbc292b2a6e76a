// SPDX-License-Identifier: MIT
#include "heaptrim.h"

#include <malloc.h>

void DrelHostInternal::returnFreeHeap()
{
    // glibc keeps freed pages inside its heap; malloc_trim gives back every
    // free page, not only the top of the heap.
    malloc_trim(0);
}
