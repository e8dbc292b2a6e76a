// SPDX-License-Identifier: MIT
#pragma once

#include "delayloadsystem.h"

#include <memory>

// For tests only (Linux: on Windows bound functions stay bound), while no call
// of the settings library runs on any thread.

// Releases the settings library's module, forgets every bound function, points
// the search at its first key again and makes system the process's
// DelayLoadSystem (the platform's own when null), so that the next call
// searches from the beginning.
void resetDelayLoadingForTesting(std::unique_ptr<DelayLoadSystem> system = nullptr);

// The part of the reset that concerns the context and the module.
void resetDelayLoadContextForTesting(std::unique_ptr<DelayLoadSystem> system);
