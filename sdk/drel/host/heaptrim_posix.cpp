// SPDX-License-Identifier: MIT
#include "heaptrim.h"

#include <malloc.h>
#include <pthread.h>
#include <time.h>

void DrelHostInternal::returnFreeHeap()
{
    // glibc keeps freed pages inside its heap; malloc_trim gives back every
    // free page, not only the top of the heap.
    malloc_trim(0);
}

std::function<qint64()> DrelHostInternal::cpuTimeOfThisThread()
{
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        return {};
    return [clock]() {
        timespec t;
        if (clock_gettime(clock, &t) != 0)
            return qint64(-1);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
}
