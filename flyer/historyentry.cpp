#include "historylist.h"

#include "contentmarkup.h"
#include "entrytime.h"
#include "isodatetime.h"
#include "kexsettingstable.h"
#include "flyermessage.h"
#include "frameworkconstants.h"
#include "historyentrykeys.h"

#include <QVariantHash>

#include <utility>

namespace {

// { "infolink": { "localizedInfoLinkText": text, linkKey: link } }
QVariant infoLinkElement(const QString &message, const QString &linkKey, const QString &link)
{
    QVariantHash inner;
    inner.reserve(2);
    inner.insert(HistoryEntryKey::linkText(),
                 ParseLocalizedInfoLinkTooltipFromContentMessage(message));
    inner.insert(linkKey, link);
    QVariantHash outer;
    outer.insert(HistoryEntryKey::infoLink(), inner);
    return outer;
}

} // namespace

void CollectHistoryTable(const QVariant &table, const QString &tableTag, HistoryIndex &index)
{
    CollectHistoryEntries(table, tableTag, index);
}

HistoryEntry BuildHistoryEntry(const QVariant &row, const QString &tableTag, int rowIndex)
{
    return BuildHistoryEntry(Flyer::Message::fromVariant(row, 0), tableTag, rowIndex);
}

namespace {

// The list form's cell types, position by position.
bool isFlyerLayout(const KEXSettingsCells &cells)
{
    if (cells.columns() != Flyer::ListFormSize)
        return false;
    for (int column = 0; column < Flyer::ListFormSize; ++column) {
        const bool number = column <= 4 || column == 11;
        if (cells.cellType(column) != (number ? QVariant::Int : QVariant::String))
            return false;
    }
    return true;
}

} // namespace

void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, QMultiMap<EntryTime, HistoryEntry> &index)
{
    const int rows = cells.rows();
    if (!isFlyerLayout(cells)) {
        for (int row = 0; row < rows; ++row) {
            HistoryEntry entry = BuildHistoryEntry(QVariant(cells.row(row)), tableTag, row);
            const EntryTime time(entry.constFirst().toDateTime());
            index.insert(time, entry);
        }
        return;
    }
    for (int row = 0; row < rows; ++row) {
        // What fromVariant reads from this row's list: toInt of an Int and
        // toString of a String are the values themselves.
        const auto number = [&cells, row](int column) { return qint32(cells.number(row, column)); };
        const auto text = [&cells, row](int column) { return cells.takeText(row, column); };
        Flyer::Message::ListForm form{number(0), number(1), number(2), number(3), number(4),
                                      text(5), text(6), text(7), text(8), text(9), text(10),
                                      number(11), textToDateTime(cells.text(row, 12)), text(13)};
        HistoryEntry entry = BuildHistoryEntry(Flyer::Message::fromListForm(std::move(form), 0), tableTag, row);
        const EntryTime time(entry.constFirst().toDateTime());
        index.insert(time, entry);
    }
}

HistoryEntry BuildHistoryEntry(const Flyer::Message &flyer, const QString &tableTag, int rowIndex)
{
    const QString &message = flyer.content.message;

    HistoryEntry entry;
    entry.reserve(4);
    entry.append(QVariant(flyer.timestamp));

    QVariantHash main;
    main.reserve(4);
    const QVariantList subItems = ParseSubItemsFromContentMessage(message);
    if (!subItems.isEmpty())
        main.insert(HistoryEntryKey::subItems(), subItems);
    main.insert(HistoryEntryKey::value(), flyer.content.title);
    // tag:index; joined directly so that a tag holding "%" stays as it is.
    main.insert(HistoryEntryKey::id(), tableTag + QLatin1Char(':') + QString::number(rowIndex));
    const bool marketing = flyer.type == Flyer::MarketingType || flyer.type == Flyer::MarketingOfferType;
    main.insert(HistoryEntryKey::icon(), marketing ? MarketingMessageIconPath : StatusIconPath(flyer, 8));
    entry.append(main);

    const QString url = ParseInfoLinkURLFromContentMessage(message);
    if (!url.isEmpty())
        entry.append(infoLinkElement(message, HistoryEntryKey::linkUrl(), url));

    const QString path = ParseInfoLinkPathFromContentMessage(message);
    if (!path.isEmpty())
        entry.append(infoLinkElement(message, HistoryEntryKey::appPath(), path));

    return entry;
}
