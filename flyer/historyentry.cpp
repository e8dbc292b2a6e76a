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
QVariant infoLinkElement(const QString &text, const QString &linkKey, const QString &link)
{
    QVariantHash inner;
    inner.reserve(2);
    inner.insert(HistoryEntryKey::linkText(), text);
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

// One row's entry with what it was built from besides its table and row:
// the flyer's title, type, importance and time text, and the values of its
// body's markup. The texts are shared with the entry's own values.
struct BuiltEntries::Row
{
    HistoryEntry entry; // empty for a row that is not kept
    EntryTime time {QDateTime()};
    QString timeText;
    QString title;
    QString subItem;
    QString url;
    QString linkText;
    QString path;
    qint32 type = 0;
    qint32 importance = 0;
};

BuiltEntries::BuiltEntries() = default;
BuiltEntries::~BuiltEntries() = default;
BuiltEntries::BuiltEntries(BuiltEntries &&other) noexcept = default;
BuiltEntries &BuiltEntries::operator=(BuiltEntries &&other) noexcept = default;

namespace {

// What an entry is built from, in place: in the row's cells, or in the record
// of a row of another layout (which has no time text: its time is given).
struct EntrySource
{
    QStringView timeText;
    QStringView title;
    qint32 type;
    qint32 importance;
    QStringView subItem;
    QStringView url;
    QStringView linkText;
    QStringView path;
};

// The body is searched once for all markers.
EntrySource entrySource(QStringView message, QStringView timeText, QStringView title, qint32 type,
                        qint32 importance)
{
    const ContentMarkup markup(message);
    return EntrySource {timeText,
                        title,
                        type,
                        importance,
                        markup.valueView(ContentMarkup::SubItemStart),
                        markup.valueView(ContentMarkup::InfoLinkUrlStart),
                        markup.valueView(ContentMarkup::InfoLinkTextStart),
                        markup.valueView(ContentMarkup::InfoLinkPathStart)};
}

// The debug lines of the entry's parses, in the order it reads them: the URL,
// the link text of the URL's element, the path, the link text of the path's
// element (each link's text is parsed for its own element).
void writeDebugLines(const EntrySource &source)
{
    ContentMarkup::logValue(ContentMarkupLabel::InfoLinkUrl, source.url);
    if (!source.url.isEmpty())
        ContentMarkup::logValue(ContentMarkupLabel::InfoLinkText, source.linkText);
    ContentMarkup::logValue(ContentMarkupLabel::InfoLinkPath, source.path);
    if (!source.path.isEmpty())
        ContentMarkup::logValue(ContentMarkupLabel::InfoLinkText, source.linkText);
}

// A text kept against one in place: equal, and null exactly when it is.
bool sameText(const QString &kept, QStringView text)
{
    return kept.isNull() == text.isNull() && QStringView(kept) == text;
}

bool builtFrom(const BuiltEntries::Row &row, const EntrySource &source)
{
    return !row.entry.isEmpty() && row.type == source.type && row.importance == source.importance
        && sameText(row.timeText, source.timeText) && sameText(row.title, source.title)
        && sameText(row.subItem, source.subItem) && sameText(row.url, source.url)
        && sameText(row.linkText, source.linkText) && sameText(row.path, source.path);
}

// Makes row that of a flyer of that source and time, its entry built.
void buildRow(BuiltEntries::Row &row, const EntrySource &source, const QDateTime &time, const QString &tableTag,
              int rowIndex)
{
    row.timeText = ContentMarkup::copied(source.timeText);
    row.title = ContentMarkup::copied(source.title);
    row.type = source.type;
    row.importance = source.importance;
    row.subItem = ContentMarkup::copied(source.subItem);
    row.url = ContentMarkup::copied(source.url);
    row.linkText = ContentMarkup::copied(source.linkText);
    row.path = ContentMarkup::copied(source.path);
    row.time = EntryTime(time);

    HistoryEntry &entry = row.entry;
    entry.reserve(4);
    entry.append(QVariant(time));
    QVariantHash main;
    main.reserve(4);
    if (!row.subItem.isNull())
        main.insert(HistoryEntryKey::subItems(), ContentMarkup::subItemsOf(row.subItem));
    main.insert(HistoryEntryKey::value(), row.title);
    main.insert(HistoryEntryKey::id(), HistoryEntryId(tableTag, rowIndex));
    const bool marketing = row.type == Flyer::MarketingType || row.type == Flyer::MarketingOfferType;
    main.insert(HistoryEntryKey::icon(),
                marketing ? MarketingMessageIconPath : StatusIconPath(row.type, row.importance, 8));
    entry.append(main);
    if (!row.url.isEmpty())
        entry.append(infoLinkElement(row.linkText, HistoryEntryKey::linkUrl(), row.url));
    if (!row.path.isEmpty())
        entry.append(infoLinkElement(row.linkText, HistoryEntryKey::appPath(), row.path));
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

void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, TimedEntries &index,
                         BuiltEntries &built)
{
    const int rows = cells.rows();
    index.times.reserve(index.times.size() + size_t(rows));
    index.entries.reserve(index.entries.size() + size_t(rows));
    std::vector<BuiltEntries::Row> earlier = std::move(built.m_rows);
    built.m_rows.clear();
    if (!earlier.empty())
        rereadLocalZone();
    const bool flyerLayout = isFlyerLayout(cells);
    if (flyerLayout)
        built.m_rows.reserve(size_t(rows));
    BuiltEntries::Row unkept; // a row of another layout: its time is the rebuild's own
    for (int row = 0; row < rows; ++row) {
        BuiltEntries::Row &made = flyerLayout ? built.m_rows.emplace_back() : unkept;
        if (flyerLayout) {
            // What fromVariant reads from this row's list, of the members that
            // the entry shows: toInt of an Int and toString of a String are the
            // values themselves. The body and the time are looked at in place.
            const EntrySource source = entrySource(cells.textView(row, FlyerRow::Message),
                                                   cells.textView(row, FlyerRow::Timestamp),
                                                   cells.textView(row, FlyerRow::Title),
                                                   qint32(cells.number(row, FlyerRow::Type)),
                                                   qint32(cells.number(row, FlyerRow::Importance)));
            writeDebugLines(source);
            if (size_t(row) < earlier.size() && builtFrom(earlier[size_t(row)], source)) {
                made = std::move(earlier[size_t(row)]);
                // A local time's instant, and in a gap its value, follow the system's zone.
                if (!made.time.holdsInZone()) {
                    const QDateTime time = textToDateTime(source.timeText);
                    made.entry[0] = QVariant(time);
                    made.time = EntryTime(time);
                }
            } else {
                buildRow(made, source, textToDateTime(source.timeText), tableTag, row);
            }
        } else {
            const Flyer::Message flyer = Flyer::Message::fromVariant(QVariant(cells.row(row)), 0);
            const EntrySource source = entrySource(flyer.content.message, QStringView(), flyer.content.title,
                                                   flyer.type, flyer.importance);
            writeDebugLines(source);
            unkept = BuiltEntries::Row();
            buildRow(made, source, flyer.timestamp, tableTag, row);
        }
        index.times.push_back(made.time);
        index.entries.push_back(made.entry);
    }
}

void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, TimedEntries &index)
{
    BuiltEntries none;
    CollectHistoryCells(cells, tableTag, index, none);
}
