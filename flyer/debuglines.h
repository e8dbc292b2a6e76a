// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// qDebug() formats its whole line before the default category's filter drops
// it; lines written once per flyer are built only when debug output is on.
inline bool debugLinesEnabled()
{
    const QLoggingCategory *category = QLoggingCategory::defaultCategory();
    return !category || category->isDebugEnabled();
}
