// SPDX-License-Identifier: MIT
#include "displayprobe.h"

// A Windows desktop is always there to show a window on.
QString unreachableDisplayReason(const QString &platform, const QString &display)
{
    Q_UNUSED(platform)
    Q_UNUSED(display)
    return QString();
}
