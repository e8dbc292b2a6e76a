#include "historylist.h"

#include "contentmarkup.h"
#include "flyermessage.h"
#include "frameworkconstants.h"
#include "historyentrykeys.h"

#include <QVariantHash>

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
    const Flyer::Message flyer = Flyer::Message::fromVariant(row, 0);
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
