// SPDX-License-Identifier: MIT
#include "contentmarkup.h"

#include "debuglines.h"
#include "frameworkconstants.h"
#include "historyentrykeys.h"

#include <QDebug>
#include <QtCore/qstringalgorithms.h>
#include <QVariantHash>

#include <cstring>
#include <utility>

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

const QString &markerText(ContentMarkup::Marker marker)
{
#define NH_CONTENT_MARKER_TEXTS(name, start, end) &name##Start, &name##End,
    static const QString *const texts[ContentMarkup::Count] = {NH_CONTENT_MARKERS(NH_CONTENT_MARKER_TEXTS)};
#undef NH_CONTENT_MARKER_TEXTS
    return *texts[marker];
}

// The value between markers found at s and e (-1: absent), each searched
// from the start of the text; an end marker that begins before the start
// marker's end makes the value run to the end of the text (QString::mid with
// a negative length). Null when a marker is absent. The value is copied out
// only here: the searches look at the text in place.
QString cutAt(QStringView message, int s, const QString &start, int e, bool &found)
{
    found = false;
    if (s < 0 || e < 0)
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

// The end marker is searched only once the start marker is found.
QString cut(QStringView message, const QString &start, const QString &end, bool &found)
{
    const int s = indexOfMarker(message, start);
    return cutAt(message, s, start, s < 0 ? -1 : indexOfMarker(message, end), found);
}

QString logged(QString value, bool found, const char *label)
{
    if (found && debugLinesEnabled())
        qDebug().noquote() << debugLine(label, value);
    return value;
}

QString parseText(QStringView message, const QString &start, const QString &end, const char *label)
{
    bool found;
    QString value = cut(message, start, end, found);
    return logged(std::move(value), found, label);
}

QString parseText(const ContentMarkup &markup, ContentMarkup::Marker start, const char *label)
{
    bool found;
    QString value = cutAt(markup.message(), markup.position(start), markerText(start),
                          markup.position(ContentMarkup::Marker(start + 1)), found);
    return logged(std::move(value), found, label);
}

QVariantList subItems(const QString &value, bool found)
{
    if (!found)
        return QVariantList();
    QVariantHash item;
    item.insert(HistoryEntryKey::subItemText(), value);
    return QVariantList{QVariant(item)};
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
    return subItems(value, found);
}

ContentMarkup::ContentMarkup(QStringView message)
    : m_message(message)
{
    struct Candidate
    {
        int marker;
        const ushort *text;
        qsizetype size;
    };
    Candidate candidates[Count];
    int count = 0;
    for (int i = 0; i < Count; ++i) {
        const QString &text = markerText(Marker(i));
        m_positions[i] = text.isEmpty() ? 0 : -1;
        if (!text.isEmpty())
            candidates[count++] = Candidate{i, text.utf16(), text.size()};
    }
    const ushort *const data = reinterpret_cast<const ushort *>(message.data());
    const qsizetype size = message.size();
    while (count > 0) {
        // The markers of the first one's first character, each looked for at
        // every place that character occurs, until all of them are found.
        const ushort first = candidates[0].text[0];
        Candidate group[Count];
        int left = 0;
        int others = 0;
        for (int i = 0; i < count; ++i) {
            if (candidates[i].text[0] == first)
                group[left++] = candidates[i];
            else
                candidates[others++] = candidates[i];
        }
        count = others;
        for (qsizetype at = 0; left > 0 && at < size; ++at) {
            at = QtPrivate::qustrchr(QStringView(data + at, size - at), first) - data;
            if (at >= size)
                break;
            for (int k = 0; k < left; ++k) {
                const Candidate &c = group[k];
                if (size - at < c.size || (c.size > 1 && data[at + 1] != c.text[1])
                    || std::memcmp(data + at + 1, c.text + 1, size_t(c.size - 1) * sizeof(ushort)) != 0)
                    continue;
                m_positions[c.marker] = int(at);
                group[k--] = group[--left];
            }
        }
    }
}

QString ParseInfoLinkURLFromContentMessage(const ContentMarkup &markup)
{
    return parseText(markup, ContentMarkup::InfoLinkUrlStart, "ParseInfoLinkURLFromContentMessage:");
}

QString ParseLocalizedInfoLinkTooltipFromContentMessage(const ContentMarkup &markup)
{
    return parseText(markup, ContentMarkup::InfoLinkTextStart, "ParseLocalizedInfoLinkTooltipFromContentMessage:");
}

QString ParseInfoLinkPathFromContentMessage(const ContentMarkup &markup)
{
    return parseText(markup, ContentMarkup::InfoLinkPathStart, "ParseInfoLinkPathFromContentMessage:");
}

QVariantList ParseSubItemsFromContentMessage(const ContentMarkup &markup)
{
    bool found;
    const QString value = cutAt(markup.message(), markup.position(ContentMarkup::SubItemStart), SubItemStart,
                                markup.position(ContentMarkup::SubItemEnd), found);
    return subItems(value, found);
}
