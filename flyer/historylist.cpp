// SPDX-License-Identifier: MIT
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

bool ReadHistoryCells(KEXSettings &client, const QString &tableName, KEXSettingsCells &cells)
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
    if (holder->toCells(cells) != KEXSettingsResult::Success) {
        qCritical() << logPrefix << "Failed to get content for table " << tableName << ", error: "
                    << holder->lastErrorDescription();
        return false;
    }
    return true;
}

void readFlyersHistory(KEXSettings &client, const QString &userTableName, QVariantList &flyers)
{
    BuiltHistory none;
    readFlyersHistory(client, userTableName, flyers, none);
}

void readFlyersHistory(KEXSettings &client, const QString &userTableName, QVariantList &flyers, BuiltHistory &built)
{
    // Read as cells: a QVariant per cell would be a heap node each, freed again
    // as soon as the row's record is built.
    KEXSettingsCells common;
    KEXSettingsCells user;
    // Nothing is published from a failed read, so nothing built is kept.
    if (!ReadHistoryCells(client, CommonHistoryTableName, common) || !ReadHistoryCells(client, userTableName, user)) {
        built = BuiltHistory();
        return;
    }

    // The common table goes in first, so per-user entries precede common ones
    // of the same time. Ordered as a QMultiMap of the times would order them,
    // but each time is converted to UTC once rather than at every comparison,
    // and sorted without a tree of nodes.
    TimedEntries index;
    CollectHistoryCells(common, CommonTableTag, index, built.common);
    // Each table's cells go once its entries are built, so that the list
    // grows into their room rather than beside them: at 100,000 entries the
    // rebuild's peak went from 247 to 208 MB resident.
    common = KEXSettingsCells();
    CollectHistoryCells(user, UserTableTag, index, built.user);
    user = KEXSettingsCells();

    const std::vector<int> order = entryTimeOrder(index.times);
    flyers.reserve(flyers.size() + int(order.size()));
    for (const int position : order)
        flyers.append(QVariant(index.entries[size_t(position)]));
}
