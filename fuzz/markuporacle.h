// SPDX-License-Identifier: MIT
#pragma once

#include "frameworkconstants.h"

#include <QDebug>
#include <QString>
#include <QVariantHash>
#include <QVariantList>

// The body's parses as their contract states them, for checking the one
// reader (ContentMarkup) against: QString's own search, QString::mid and
// QDebug's stream, written for clarity rather than speed.
namespace MarkupOracle {

// The text between the first start marker and the first end marker; an end
// marker before the start marker's end runs the value to the end of the body
// (mid with a negative length); null when either is absent.
inline QString value(const QString &message, const QString &start, const QString &end)
{
    const int s = message.indexOf(start);
    if (s < 0)
        return QString();
    const int e = message.indexOf(end);
    if (e < 0)
        return QString();
    const int from = s + start.size();
    return message.mid(from, e - from);
}

inline QString logged(const QString &message, const QString &start, const QString &end, const char *label)
{
    const QString text = value(message, start, end);
    if (!text.isNull())
        qDebug() << logPrefix << label << text;
    return text;
}

inline QVariantList subItems(const QString &message)
{
    const QString text = value(message, SubItemStart, SubItemEnd);
    if (text.isNull())
        return QVariantList();
    QVariantHash item;
    item.insert(QStringLiteral("column2"), text);
    return QVariantList{QVariant(item)};
}

} // namespace MarkupOracle
