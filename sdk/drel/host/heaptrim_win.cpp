// SPDX-License-Identifier: MIT
#include "heaptrim.h"

void DrelHostInternal::returnFreeHeap()
{
    // The process heap decommits large free blocks by itself.
}

std::function<qint64()> DrelHostInternal::cpuTimeOfThisThread()
{
    // Nothing to hand back, so nothing to wait for.
    return {};
}
