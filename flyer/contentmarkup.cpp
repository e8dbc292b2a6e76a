#include "contentmarkup.h"

#include "debuglines.h"
#include "frameworkconstants.h"

#include <QDebug>
#include <QVariantHash>

namespace {

// Both markers are searched from the start of the text; an end marker that
// begins before the start marker's end makes the value run to the end of the
// text (QString::mid with a negative length). Null when a marker is absent.
QString cut(const QString &message, const QString &start, const QString &end, bool &found)
{
    found = false;
    const int s = message.indexOf(start, 0, Qt::CaseSensitive);
    if (s < 0)
        return QString();
    const int e = message.indexOf(end, 0, Qt::CaseSensitive);
    if (e < 0)
        return QString();
    found = true;
    const int length = start.size();
    return message.mid(s + length, e - s - length);
}

QString parseText(const QString &message, const QString &start, const QString &end, const char *label)
{
    bool found;
    QString value = cut(message, start, end, found);
    if (found && debugLinesEnabled())
        qDebug() << logPrefix << label << value;
    return value;
}

} // namespace

QString ParseInfoLinkURLFromContentMessage(const QString &message)
{
    return parseText(message, InfoLinkUrlStart, InfoLinkUrlEnd, "ParseInfoLinkURLFromContentMessage:");
}

QString ParseLocalizedInfoLinkTooltipFromContentMessage(const QString &message)
{
    return parseText(message, InfoLinkTextStart, InfoLinkTextEnd,
                     "ParseLocalizedInfoLinkTooltipFromContentMessage:");
}

QString ParseInfoLinkPathFromContentMessage(const QString &message)
{
    return parseText(message, InfoLinkPathStart, InfoLinkPathEnd, "ParseInfoLinkPathFromContentMessage:");
}

QVariantList ParseSubItemsFromContentMessage(const QString &message)
{
    bool found;
    const QString value = cut(message, SubItemStart, SubItemEnd, found);
    if (!found)
        return QVariantList();
    QVariantHash item;
    item.insert(QStringLiteral("column2"), value);
    return QVariantList{QVariant(item)};
}
