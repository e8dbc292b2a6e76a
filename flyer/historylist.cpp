#include "historylist.h"

#include "contentmarkup.h"
#include "debuglines.h"
#include "flyermessage.h"
#include "frameworkconstants.h"
#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QDebug>
#include <QVariantHash>

#include <memory>

const QString CommonHistoryTableName = QStringLiteral("NQ_HistoricalFlyers");

namespace {

// { "infolink": { "localizedInfoLinkText": text, linkKey: link } }
QVariant infoLinkElement(const QString &message, const QString &linkKey, const QString &link)
{
    QVariantHash inner;
    inner.reserve(2);
    inner.insert(QStringLiteral("localizedInfoLinkText"), ParseLocalizedInfoLinkTooltipFromContentMessage(message));
    inner.insert(linkKey, link);
    QVariantHash outer;
    outer.insert(QStringLiteral("infolink"), inner);
    return outer;
}

} // namespace

bool ReadHistoryTable(KEXSettings &client, const QString &tableName, QVariant &table)
{
    std::unique_ptr<KEXSettingsTable> holder;
    const int code = client.getTable(tableName, holder);
    if (code == KEXSettingsResult::NotFound) {
        if (debugLinesEnabled())
            qDebug() << logPrefix << "No historical entries found";
        return true;
    }
    if (code != KEXSettingsResult::Success) {
        qCritical() << logPrefix << "Failed to get flyers table " << tableName << ", error: "
                    << client.lastErrorDescription();
        return false;
    }
    // A client that reports success always fills the holder; an empty one is
    // taken as a failed read rather than dereferenced.
    if (!holder) {
        qCritical() << logPrefix << "Failed to get content for table " << tableName << ", error: "
                    << KEXSettings::errorDescription(KEXSettingsResult::GeneralFailure);
        return false;
    }
    if (holder->toVariant(table) != KEXSettingsResult::Success) {
        qCritical() << logPrefix << "Failed to get content for table " << tableName << ", error: "
                    << holder->lastErrorDescription();
        return false;
    }
    return true;
}

void CollectHistoryTable(const QVariant &table, const QString &tableTag, HistoryIndex &index)
{
    const QVariantList rows = table.toList();
    int rowIndex = 0;
    for (const QVariant &row : rows) {
        HistoryEntry entry = BuildHistoryEntry(row, tableTag, rowIndex++);
        const QDateTime time = entry.constFirst().toDateTime();
        index.insert(time, entry);
    }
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
        main.insert(QStringLiteral("subitems"), subItems);
    main.insert(QStringLiteral("value"), flyer.content.title);
    // tag:index; joined directly so that a tag holding "%" stays as it is.
    main.insert(QStringLiteral("id"), tableTag + QLatin1Char(':') + QString::number(rowIndex));
    const bool marketing = flyer.type == Flyer::MarketingType || flyer.type == Flyer::MarketingOfferType;
    main.insert(QStringLiteral("icon"), marketing ? MarketingMessageIconPath : StatusIconPath(flyer, 8));
    entry.append(main);

    const QString url = ParseInfoLinkURLFromContentMessage(message);
    if (!url.isEmpty())
        entry.append(infoLinkElement(message, QStringLiteral("linkURL"), url));

    const QString path = ParseInfoLinkPathFromContentMessage(message);
    if (!path.isEmpty())
        entry.append(infoLinkElement(message, QStringLiteral("appPath"), path));

    return entry;
}

void readFlyersHistory(KEXSettings &client, const QString &userTableName, QVariantList &flyers)
{
    QVariant common;
    if (!ReadHistoryTable(client, CommonHistoryTableName, common))
        return;
    QVariant user;
    if (!ReadHistoryTable(client, userTableName, user))
        return;

    // The common table goes in first, so per-user entries precede common ones
    // of the same time.
    HistoryIndex index;
    CollectHistoryTable(common, CommonTableTag, index);
    CollectHistoryTable(user, UserTableTag, index);

    flyers.reserve(flyers.size() + index.size());
    for (auto it = index.cbegin(), end = index.cend(); it != end; ++it)
        flyers.append(QVariant(it.value()));
}
