// SPDX-License-Identifier: MIT
#include "displayprobe.h"

// A Windows desktop is always there to show a window on.
QString unreachableDisplayReason()
{
    return QString();
}
