// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>
#include <QString>

// Expected log lines in the form LogCapture gives them.
namespace LogLines {

inline QString debug(const QString &text) { return QStringLiteral("debug: ") + text; }
inline QString critical(const QString &text) { return QStringLiteral("critical: ") + text; }

// The tests check debug lines, whatever the machine's logging rules say.
inline void enableDebug(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("default.debug=true")
                                        : QStringLiteral("default.debug=false"));
}

} // namespace LogLines
