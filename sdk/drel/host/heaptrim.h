// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <functional>

namespace DrelHostInternal {

// Hands the heap's free pages back to the system, so that a large list freed
// leaves no resident memory behind it; one file per platform (a no-op where
// the allocator returns them by itself). Any thread; it takes the
// allocator's locks while it runs, so it is called off the host's thread.
void returnFreeHeap();

// Reads the CPU time (ns) that the calling thread has run so far, from any
// thread, negative once it cannot be read; empty where the trim has nothing
// to wait for.
std::function<qint64()> cpuTimeOfThisThread();

} // namespace DrelHostInternal
