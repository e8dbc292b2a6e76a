// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringView>

// qDebug() formats its whole line before the default category's filter drops
// it; lines written once per flyer are built only when debug output is on.
inline bool debugLinesEnabled()
{
    const QLoggingCategory *category = QLoggingCategory::defaultCategory();
    return !category || category->isDebugEnabled();
}

// What a QDebug stream writes for the text: in double quotes, escaped as
// QDebug escapes. A text of printable ASCII without quotes or backslashes is
// copied in one go (QDebug looks at it character by character); any other is
// quoted by QDebug itself. Any thread.
QString debugQuoted(QStringView text);

// The text of the line `qDebug() << logPrefix << label << value` writes
// (items joined by one blank, both texts quoted), made without a QDebug
// stream; written with qDebug().noquote() it is the same line. Any thread.
QString debugLine(const char *label, QStringView value);
