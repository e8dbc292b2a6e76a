#include "historylist.h"

#include "debuglines.h"
#include "entrytime.h"
#include "frameworkconstants.h"
#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QDebug>

#include <memory>
#include <utility>

const QString CommonHistoryTableName = QStringLiteral("NQ_HistoricalFlyers");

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

void readFlyersHistory(KEXSettings &client, const QString &userTableName, QVariantList &flyers)
{
    QVariant common;
    if (!ReadHistoryTable(client, CommonHistoryTableName, common))
        return;
    QVariant user;
    if (!ReadHistoryTable(client, userTableName, user))
        return;

    // The common table goes in first, so per-user entries precede common ones
    // of the same time. Keyed like HistoryIndex, in the same order, but each
    // time is converted to UTC once rather than at every comparison.
    QMultiMap<EntryTime, HistoryEntry> index;
    CollectHistoryEntries(std::move(common), CommonTableTag, index);
    CollectHistoryEntries(std::move(user), UserTableTag, index);

    flyers.reserve(flyers.size() + index.size());
    for (auto it = index.cbegin(), end = index.cend(); it != end; ++it)
        flyers.append(QVariant(it.value()));
}
