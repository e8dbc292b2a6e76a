// SPDX-License-Identifier: MIT
#pragma once

#include "markuporacle.h"
#include "tableoracle.h"

#include "entrytime.h"
#include "flyermessage.h"
#include "frameworkconstants.h"
#include "historyentry.h"
#include "historyentrykeys.h"
#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QDebug>
#include <QMultiMap>
#include <QVariantHash>
#include <QVariantList>

#include <memory>

// The history list as its contract states it, for checking the one reading
// (ReadHistoryCells, CollectHistoryCells, readFlyersHistory) against: each
// table read as rows of variants, each row through the flyer record
// (Flyer::Message::fromVariant), each entry built from the record and filed
// in a multi-map by its time. Written for clarity rather than speed.
namespace HistoryOracle {

using Index = QMultiMap<EntryTime, HistoryEntry>;

// One table's rows, with the lines of the list builder's reading. True when
// read or not found (rows then stay as they were).
inline bool readTable(KEXSettings &client, const QString &tableName, QVariant &rows)
{
    std::unique_ptr<KEXSettingsTable> table;
    const int code = client.getTable(tableName, table);
    if (code == KEXSettingsResult::NotFound) {
        qDebug() << logPrefix << "No historical entries found";
        return true;
    }
    if (code != KEXSettingsResult::Success) {
        qCritical() << logPrefix << "Failed to get flyers table " << tableName << ", error: "
                    << client.lastErrorDescription();
        return false;
    }
    if (!table) {
        qCritical() << logPrefix << "Failed to get content for table " << tableName << ", error: "
                    << KEXSettings::errorDescription(KEXSettingsResult::GeneralFailure);
        return false;
    }
    QVariant read;
    if (TableOracle::readTable(*table, read) != KEXSettingsResult::Success) {
        qCritical() << logPrefix << "Failed to get content for table " << tableName << ", error: "
                    << table->lastErrorDescription();
        return false;
    }
    rows = read;
    return true;
}

// { "infolink": { "localizedInfoLinkText": the body's link text, key: link } }
inline QVariantHash infoLink(const QString &message, const QString &key, const QString &link)
{
    QVariantHash inner;
    inner.insert(HistoryEntryKey::linkText(), MarkupOracle::logged(message, InfoLinkTextStart, InfoLinkTextEnd,
                                                                   "ParseLocalizedInfoLinkTooltipFromContentMessage:"));
    inner.insert(key, link);
    QVariantHash outer;
    outer.insert(HistoryEntryKey::infoLink(), inner);
    return outer;
}

inline HistoryEntry entry(const Flyer::Message &flyer, const QString &tag, int row)
{
    const QString &message = flyer.content.message;
    HistoryEntry result{QVariant(flyer.timestamp)};
    QVariantHash main;
    const QVariantList subItems = MarkupOracle::subItems(message);
    if (!subItems.isEmpty())
        main.insert(HistoryEntryKey::subItems(), subItems);
    main.insert(HistoryEntryKey::value(), flyer.content.title);
    main.insert(HistoryEntryKey::id(), tag + QLatin1Char(':') + QString::number(row));
    const bool marketing = flyer.type == Flyer::MarketingType || flyer.type == Flyer::MarketingOfferType;
    main.insert(HistoryEntryKey::icon(), marketing ? MarketingMessageIconPath : StatusIconPath(flyer, 8));
    result.append(main);
    const QString url =
        MarkupOracle::logged(message, InfoLinkUrlStart, InfoLinkUrlEnd, "ParseInfoLinkURLFromContentMessage:");
    if (!url.isEmpty())
        result.append(infoLink(message, HistoryEntryKey::linkUrl(), url));
    const QString path =
        MarkupOracle::logged(message, InfoLinkPathStart, InfoLinkPathEnd, "ParseInfoLinkPathFromContentMessage:");
    if (!path.isEmpty())
        result.append(infoLink(message, HistoryEntryKey::appPath(), path));
    return result;
}

// Files the entry of every row of rows (a list of rows) under its time.
inline void collect(const QVariant &rows, const QString &tag, Index &index)
{
    const QVariantList list = rows.toList();
    for (int row = 0; row < list.size(); ++row) {
        HistoryEntry made = entry(Flyer::Message::fromVariant(list.at(row), 0), tag, row);
        index.insert(EntryTime(made.constFirst().toDateTime()), made);
    }
}

} // namespace HistoryOracle
