// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QMultiMap>
#include <QString>
#include <QVariant>

#include <vector>

#include "entrytime.h"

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

// Builds the entry of every row of table (a list of rows; an invalid variant
// has none) and files it in index under its time. Rows are numbered from 0,
// each counted also when it is no valid flyer.
void CollectHistoryTable(const QVariant &table, const QString &tableTag, HistoryIndex &index);

// The entry of one row; its "id" is tableTag:rowIndex.
HistoryEntry BuildHistoryEntry(const QVariant &row, const QString &tableTag, int rowIndex);
// The same from the row's record, already read.
HistoryEntry BuildHistoryEntry(const Flyer::Message &flyer, const QString &tableTag, int rowIndex);

// The entries of one rebuild with their times, in the order they were filed;
// entryTimeOrder(times) walks them as a HistoryIndex filled in that order would.
struct TimedEntries
{
    std::vector<EntryTime> times;
    std::vector<HistoryEntry> entries;
};

// CollectHistoryTable from a table's cells: the same entries, filed in the
// same order. Rows of the flyer layout (14 columns, numbers and texts where
// the list form has them) go straight into their entries, with the values
// that the list form's record would give them; a table of any other layout
// goes row by row through the list form.
void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, TimedEntries &index);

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
