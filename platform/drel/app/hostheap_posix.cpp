// SPDX-License-Identifier: MIT
#include "hostheap.h"

#include <malloc.h>

void setUpHostHeap()
{
    // No fast bins: see hostheap.h.
    mallopt(M_MXFAST, 0);
}
