// SPDX-License-Identifier: MIT
#include "debuglines.h"

#include "frameworkconstants.h"

#include <QDebug>

#include <cstring>

// One unit outside plain printable ASCII, or a quote or backslash, sends the whole text through
// QDebug.
QString debugQuoted(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x20 || unit >= 0x7f || unit == u'"' || unit == u'\\') {
            QString quoted;
            // The temporary stream ends with this statement, so quoted is complete before it is
            // returned.
            QDebug(&quoted).nospace() << text.toString();
            return quoted;
        }
    }
    // Left uninitialized, so every unit must be written below: "ab" takes 4, with the quotes at 0
    // and 3.
    QString quoted(int(size) + 2, Qt::Uninitialized);
    QChar *out = quoted.data();
    out[0] = QLatin1Char('"');
    if (size > 0) // a null text has no units to copy
        std::memcpy(static_cast<void *>(out + 1), units, size_t(size) * sizeof(char16_t));
    out[size + 1] = QLatin1Char('"');
    return quoted;
}

QString debugLine(const char *label, QStringView value)
{
    // Quoted once, on the first call; a later change to logPrefix would not show.
    static const QString prefix = debugQuoted(logPrefix);
    const QString quotedValue = debugQuoted(value);
    const QString labelText = QString::fromUtf8(label);
    QString line;
    line.reserve(prefix.size() + labelText.size() + quotedValue.size() + 2);
    line.append(prefix).append(QLatin1Char(' ')).append(labelText).append(QLatin1Char(' ')).append(quotedValue);
    return line;
}
