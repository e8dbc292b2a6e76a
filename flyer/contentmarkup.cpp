#include "contentmarkup.h"

#include "debuglines.h"
#include "frameworkconstants.h"
#include "historyentrykeys.h"

#include <QDebug>
#include <QtCore/qstringalgorithms.h>
#include <QVariantHash>

#include <cstring>

namespace {

// QString::indexOf(marker, 0, Qt::CaseSensitive), found faster: the general
// search hashes every window of the text, this one looks for the marker's
// first character with Qt's vectorised character search and compares there.
// That search is called directly: QStringView::indexOf(QChar) reaches it
// through the general one, which costs more than the search on short texts.
int indexOfMarker(QStringView text, const QString &marker)
{
    const int length = marker.size();
    if (length == 0)
        return 0;
    if (text.size() < length)
        return -1;
    const ushort first = marker.at(0).unicode();
    const ushort *const data = reinterpret_cast<const ushort *>(text.data());
    const ushort *const end = data + text.size();
    const ushort *const last = end - length;
    for (const ushort *at = data; at <= last; ++at) {
        at = QtPrivate::qustrchr(QStringView(at, last + 1 - at), first);
        if (at > last)
            break;
        if (std::memcmp(at + 1, marker.constData() + 1, size_t(length - 1) * sizeof(QChar)) == 0)
            return int(at - data);
    }
    return -1;
}

// Both markers are searched from the start of the text; an end marker that
// begins before the start marker's end makes the value run to the end of the
// text (QString::mid with a negative length). Null when a marker is absent.
// The value is copied out only here: the searches look at the text in place.
QString cut(QStringView message, const QString &start, const QString &end, bool &found)
{
    found = false;
    const int s = indexOfMarker(message, start);
    if (s < 0)
        return QString();
    const int e = indexOfMarker(message, end);
    if (e < 0)
        return QString();
    found = true;
    const int from = s + start.size();
    int length = e - from;
    if (length < 0)
        length = int(message.size()) - from;
    if (length == 0)
        return QString(QLatin1String(""));
    return QString(message.data() + from, length);
}

QString parseText(QStringView message, const QString &start, const QString &end, const char *label)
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
    return ParseInfoLinkURLFromContentMessage(QStringView(message));
}

QString ParseLocalizedInfoLinkTooltipFromContentMessage(const QString &message)
{
    return ParseLocalizedInfoLinkTooltipFromContentMessage(QStringView(message));
}

QString ParseInfoLinkPathFromContentMessage(const QString &message)
{
    return ParseInfoLinkPathFromContentMessage(QStringView(message));
}

QVariantList ParseSubItemsFromContentMessage(const QString &message)
{
    return ParseSubItemsFromContentMessage(QStringView(message));
}

QString ParseInfoLinkURLFromContentMessage(QStringView message)
{
    return parseText(message, InfoLinkUrlStart, InfoLinkUrlEnd, "ParseInfoLinkURLFromContentMessage:");
}

QString ParseLocalizedInfoLinkTooltipFromContentMessage(QStringView message)
{
    return parseText(message, InfoLinkTextStart, InfoLinkTextEnd,
                     "ParseLocalizedInfoLinkTooltipFromContentMessage:");
}

QString ParseInfoLinkPathFromContentMessage(QStringView message)
{
    return parseText(message, InfoLinkPathStart, InfoLinkPathEnd, "ParseInfoLinkPathFromContentMessage:");
}

QVariantList ParseSubItemsFromContentMessage(QStringView message)
{
    bool found;
    const QString value = cut(message, SubItemStart, SubItemEnd, found);
    if (!found)
        return QVariantList();
    QVariantHash item;
    item.insert(HistoryEntryKey::subItemText(), value);
    return QVariantList{QVariant(item)};
}
