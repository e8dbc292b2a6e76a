// SPDX-License-Identifier: MIT
#include "contentmarkup.h"

#include "debuglines.h"
#include "frameworkconstants.h"
#include "historyentrykeys.h"

#include <QDebug>
#include <QtCore/qstringalgorithms.h>
#include <QVariantHash>

#include <cstring>

namespace {

// The table is built from the same marker list as the enum, so entry i belongs to Marker i. It
// holds addresses of the strings, not copies.
const QString &markerText(ContentMarkup::Marker marker)
{
#define NH_CONTENT_MARKER_TEXTS(name, start, end) &name##Start, &name##End,
    static const QString *const texts[ContentMarkup::Count] = {NH_CONTENT_MARKERS(NH_CONTENT_MARKER_TEXTS)};
#undef NH_CONTENT_MARKER_TEXTS
    return *texts[marker];
}

} // namespace

QString ParseInfoLinkURLFromContentMessage(const QString &message)
{
    return ContentMarkup(message).loggedValue(ContentMarkup::InfoLinkUrlStart, ContentMarkupLabel::InfoLinkUrl);
}

QString ParseLocalizedInfoLinkTooltipFromContentMessage(const QString &message)
{
    return ContentMarkup(message).loggedValue(ContentMarkup::InfoLinkTextStart, ContentMarkupLabel::InfoLinkText);
}

QString ParseInfoLinkPathFromContentMessage(const QString &message)
{
    return ContentMarkup(message).loggedValue(ContentMarkup::InfoLinkPathStart, ContentMarkupLabel::InfoLinkPath);
}

QVariantList ParseSubItemsFromContentMessage(const QString &message)
{
    return ContentMarkup(message).subItems();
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
        // An empty marker counts as found at position 0, as QString::indexOf would report it, and
        // is never searched for, since it has no first character.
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
            // The rest are packed to the front of the same array; others never passes i, so no
            // unread candidate is overwritten. candidates[0] always leaves, so each round shrinks
            // count and the loop ends.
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
                // The length test must come first: it keeps data[at + 1] and the memcmp inside the
                // body when a marker's first character occurs near its end.
                if (size - at < c.size || (c.size > 1 && data[at + 1] != c.text[1])
                    || std::memcmp(data + at + 1, c.text + 1, size_t(c.size - 1) * sizeof(ushort)) != 0)
                    continue;
                m_positions[c.marker] = int(at);
                // A found marker leaves the group, so later occurrences cannot replace its first
                // position. The last candidate takes its slot, and k steps back so that it too is
                // tested at this place.
                group[k--] = group[--left];
            }
        }
    }
}

QStringView ContentMarkup::valueView(Marker start) const
{
    const int s = m_positions[start];
    // Relies on each end marker directly following its start in the enum; an end marker passed as
    // start would read the wrong pair, or past the array for the last one.
    const int e = m_positions[start + 1];
    if (s < 0 || e < 0)
        return QStringView();
    const int from = s + markerText(start).size();
    // For "xILURLSabcILURLE", s is 1, e is 10 and from is 7, giving the 3 characters "abc". For
    // "ILURLEILURLSab", e is 0 and from is 12, so the length of -12 is replaced by 14 - 12 = 2,
    // giving "ab".
    int length = e - from;
    if (length < 0)
        length = int(m_message.size()) - from;
    // Not null when empty: the body holds both markers.
    return QStringView(m_message.data() + from, length);
}

// The value is copied out only here: the search looks at the text in place.
QString ContentMarkup::copied(QStringView value)
{
    // Null (a marker is absent) and empty (nothing between the markers) must stay distinct:
    // subItems() returns no list entry for the first but one with an empty text for the second.
    if (value.isNull())
        return QString();
    if (value.isEmpty())
        return QString(QLatin1String(""));
    return value.toString();
}

void ContentMarkup::logValue(const char *label, QStringView value)
{
    if (!value.isNull() && debugLinesEnabled())
        qDebug().noquote() << debugLine(label, value);
}

QString ContentMarkup::loggedValue(Marker start, const char *label) const
{
    const QStringView text = valueView(start);
    logValue(label, text);
    return copied(text);
}

QVariantList ContentMarkup::subItems() const
{
    const QString text = value(SubItemStart);
    if (text.isNull())
        return QVariantList();
    return subItemsOf(text);
}

QVariantList ContentMarkup::subItemsOf(const QString &text)
{
    QVariantHash item;
    item.insert(HistoryEntryKey::subItemText(), text);
    return QVariantList{QVariant(item)};
}
