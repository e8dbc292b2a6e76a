// SPDX-License-Identifier: MIT
#include "hostheap.h"

void setUpHostHeap()
{
    // The process heap merges free blocks as they are freed.
}
