// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <vector>

#include "entrytime.h"

class KEXSettingsCells;

// One element of the published history list: the flyer's time (QDateTime),
// the main hash { "subitems"?, "value", "id", "icon" }, then an "infolink"
// hash for the info link URL and one for the application path, each only
// when its value is not empty (URL first).
using HistoryEntry = QVariantList;

// The entries of one rebuild with their times, in the order they were filed;
// entryTimeOrder(times) walks them as a QMultiMap of their times filled in
// that order would (a multi-insert puts the new entry before the entries of
// an equal time).
struct TimedEntries
{
    std::vector<EntryTime> times;
    std::vector<HistoryEntry> entries;
};

// The entries of one table as a rebuild built them, row by row, each with
// the values it was built from. A row of the next rebuild whose values are
// the same gives the same entry, and takes that one (shared, not built
// again): when one flyer is added to 100,000, the new list then shares all
// the others' entries with the published one rather than holding a second
// copy of them beside it while it is built and published. Its debug lines
// are written all the same. A local time (no offset) follows the system's
// time zone: it is read again wherever the zone may have moved it
// (EntryTime::holdsInZone). Movable; one thread at a time.
class BuiltEntries
{
public:
    BuiltEntries();
    ~BuiltEntries();
    BuiltEntries(BuiltEntries &&other) noexcept;
    BuiltEntries &operator=(BuiltEntries &&other) noexcept;

    struct Row; // one row's entry and what it was built from

private:
    friend void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, TimedEntries &index,
                                    BuiltEntries &built);
    std::vector<Row> m_rows;
};

// The one way from a table's rows to entries: files the entry of every row
// of cells in index, its "id" tableTag:row (rows numbered from 0), its other
// values those of the row's record (Flyer::Message::fromVariant of the row's
// list). Rows of the flyer layout (14 columns, numbers and texts where the
// list form has them) go straight from their cells into their entries; a
// row of any other layout is read through the record. built holds what an
// earlier call for the same table built (see BuiltEntries) and, on return,
// what this one built.
void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, TimedEntries &index,
                         BuiltEntries &built);
// As above, with nothing built before and nothing kept.
void CollectHistoryCells(KEXSettingsCells &cells, const QString &tableTag, TimedEntries &index);

// An entry's "id": tag, a colon and index in decimal, as
// tag + ':' + QString::number(index) joins them.
QString HistoryEntryId(const QString &tag, int index);
