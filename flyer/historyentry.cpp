// SPDX-License-Identifier: MIT
#include "historyentry.h"

#include "contentmarkup.h"
#include "entrytime.h"
#include "flyermessage.h"
#include "flyerrow.h"
#include "frameworkconstants.h"
#include "historyentrykeys.h"
#include "isodatetime.h"
#include "kexsettingstable.h"

#include <QVariantHash>

#include <algorithm>

namespace {

// { "infolink": { "localizedInfoLinkText": text, linkKey: link } }
QVariant infoLinkElement(const ContentMarkup &markup, const QString &linkKey, const QString &link)
{
    QVariantHash inner;
    inner.reserve(2);
    inner.insert(HistoryEntryKey::linkText(),
                 markup.loggedValue(ContentMarkup::InfoLinkTextStart, ContentMarkupLabel::InfoLinkText));
    inner.insert(linkKey, link);
    QVariantHash outer;
    outer.insert(HistoryEntryKey::infoLink(), inner);
    return outer;
}

} // namespace

// In one allocation rather than three; joined directly so that a tag holding
// "%" stays as it is.
QString HistoryEntryId(const QString &tag, int index)
{
    char16_t digits[12];
    int count = 0;
    // The magnitude as unsigned: no overflow for the lowest int.
    unsigned magnitude = index < 0 ? 0u - unsigned(index) : unsigned(index);
    do {
        digits[count++] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (index < 0)
        digits[count++] = u'-';
    QString id(tag.size() + 1 + count, Qt::Uninitialized);
    QChar *out = id.data();
    out = std::copy(tag.constBegin(), tag.constEnd(), out);
    *out++ = QLatin1Char(':');
    while (count > 0)
        *out++ = QChar(digits[--count]);
    return id;
}

namespace {

// The entry of a flyer of that body, title, type, importance and time.
HistoryEntry buildEntry(QStringView message, const QString &title, qint32 type, qint32 importance,
                        const QDateTime &time, const QString &tableTag, int rowIndex)
{
    HistoryEntry entry;
    entry.reserve(4);
    entry.append(QVariant(time));

    // The body is searched once for all markers.
    const ContentMarkup markup(message);
    QVariantHash main;
    main.reserve(4);
    const QVariantList subItems = markup.subItems();
    if (!subItems.isEmpty())
        main.insert(HistoryEntryKey::subItems(), subItems);
    main.insert(HistoryEntryKey::value(), title);
    main.insert(HistoryEntryKey::id(), HistoryEntryId(tableTag, rowIndex));
    const bool marketing = type == Flyer::MarketingType || type == Flyer::MarketingOfferType;
    main.insert(HistoryEntryKey::icon(), marketing ? MarketingMessageIconPath : StatusIconPath(type, importance, 8));
    entry.append(main);

    const QString url = markup.loggedValue(ContentMarkup::InfoLinkUrlStart, ContentMarkupLabel::InfoLinkUrl);
    if (!url.isEmpty())
        entry.append(infoLinkElement(markup, HistoryEntryKey::linkUrl(), url));

    const QString path = markup.loggedValue(ContentMarkup::InfoLinkPathStart, ContentMarkupLabel::InfoLinkPath);
    if (!path.isEmpty())
        entry.append(infoLinkElement(markup, HistoryEntryKey::appPath(), path));

    return entry;
}

} // namespace

namespace {

// The list form's cell types, position by position.
bool isFlyerLayout(const KEXSettingsCells &cells)
{
    if (cells.columns() != Flyer::ListFormSize)
        return false;
    for (int column = 0; column < Flyer::ListFormSize; ++column) {
        const bool number = FlyerRow::kindOf(column) == FlyerRow::Number;
        if (cells.cellType(column) != (number ? QVariant::Int : QVariant::String))
            return false;
    }
    return true;
}

} // namespace

void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, TimedEntries &index)
{
    const int rows = cells.rows();
    index.times.reserve(index.times.size() + size_t(rows));
    index.entries.reserve(index.entries.size() + size_t(rows));
    const bool flyerLayout = isFlyerLayout(cells);
    for (int row = 0; row < rows; ++row) {
        HistoryEntry entry;
        if (flyerLayout) {
            // What fromVariant reads from this row's list, of the members that
            // the entry shows: toInt of an Int and toString of a String are the
            // values themselves. The body and the time are looked at in place.
            entry = buildEntry(cells.textView(row, FlyerRow::Message), cells.text(row, FlyerRow::Title),
                               qint32(cells.number(row, FlyerRow::Type)),
                               qint32(cells.number(row, FlyerRow::Importance)),
                               textToDateTime(cells.textView(row, FlyerRow::Timestamp)), tableTag, row);
        } else {
            const Flyer::Message flyer = Flyer::Message::fromVariant(QVariant(cells.row(row)), 0);
            entry = buildEntry(flyer.content.message, flyer.content.title, flyer.type, flyer.importance,
                               flyer.timestamp, tableTag, row);
        }
        index.times.emplace_back(entry.constFirst().toDateTime());
        index.entries.push_back(std::move(entry));
    }
}
