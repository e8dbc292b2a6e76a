#pragma once

#include <QDateTime>
#include <QMultiMap>
#include <QString>
#include <QVariant>

class KEXSettings;
class EntryTime;
class KEXSettingsCells;

namespace Flyer {
class Message;
}

// One element of the published history list: the flyer's time (QDateTime),
// the main hash { "subitems"?, "value", "id", "icon" }, then an "infolink"
// hash for the info link URL and one for the application path, each only
// when its value is not empty (URL first).
using HistoryEntry = QVariantList;

// Entries of one rebuild by time. A multi-insert puts the new entry before
// the entries of an equal time.
using HistoryIndex = QMultiMap<QDateTime, HistoryEntry>;

// The common history table; the per-user table's name is the caller's.
extern const QString CommonHistoryTableName; // "NQ_HistoricalFlyers"

// Appends the entries of the common table and of userTableName to flyers in
// ascending time order; among equal times per-user entries come before common
// ones, and later rows before earlier ones. A missing table has no rows; any
// other failure to read either table appends nothing at all. Never removes
// anything from flyers. Runs on the client's thread.
void readFlyersHistory(KEXSettings &client, const QString &userTableName, QVariantList &flyers);

// Reads one table into table as a list of rows of typed cells. True when it
// was read or does not exist (table then stays as it was); false, with a
// critical line, on any other failure.
bool ReadHistoryTable(KEXSettings &client, const QString &tableName, QVariant &table);

// Builds the entry of every row of table (a list of rows; an invalid variant
// has none) and files it in index under its time. Rows are numbered from 0,
// each counted also when it is no valid flyer.
void CollectHistoryTable(const QVariant &table, const QString &tableTag, HistoryIndex &index);

// The entry of one row; its "id" is tableTag:rowIndex.
HistoryEntry BuildHistoryEntry(const QVariant &row, const QString &tableTag, int rowIndex);
// The same from the row's record, already read.
HistoryEntry BuildHistoryEntry(const Flyer::Message &flyer, const QString &tableTag, int rowIndex);

// ReadHistoryTable into the table's cells without a QVariant each, with the
// same results and log lines.
bool ReadHistoryCells(KEXSettings &client, const QString &tableName, KEXSettingsCells &cells);

// CollectHistoryEntries from a table's cells: the same entries in the same
// order. Rows of the flyer layout (14 columns, numbers and texts where the
// list form has them) go straight into their entries, with the values that
// the list form's record would give them; a table of any other layout goes
// row by row through the list form.
void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag,
                         QMultiMap<EntryTime, HistoryEntry> &index);

// CollectHistoryTable into an index of any key made from the entry's time.
// Taking the table by value lets a caller hand over its only copy: each row
// is then freed as soon as its entry is built, so that the entries reuse its
// memory while it is still at hand.
template<typename Key>
void CollectHistoryEntries(QVariant table, const QString &tableTag, QMultiMap<Key, HistoryEntry> &index)
{
    QVariantList rows = table.toList();
    table = QVariant();
    const bool owned = rows.isDetached();
    const int count = rows.size();
    for (int rowIndex = 0; rowIndex < count; ++rowIndex) {
        HistoryEntry entry = BuildHistoryEntry(rows.at(rowIndex), tableTag, rowIndex);
        if (owned)
            rows[rowIndex] = QVariant();
        const Key time(entry.constFirst().toDateTime());
        index.insert(time, entry);
    }
}
