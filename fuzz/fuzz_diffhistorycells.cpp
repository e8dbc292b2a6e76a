// SPDX-License-Identifier: MIT
// The history's one reading of a table's cells (ReadHistoryCells,
// CollectHistoryCells, readFlyersHistory) against the list as its contract
// states it (historyoracle.h: rows as variants, every row through the flyer
// record), on the same tables of the in-process library: tables mostly of
// the flyer layout, with markers and times in their texts. The same results,
// entries in the same order, the same log lines.

#include "fuzzcompare.h"
#include "fuzzinput.h"
#include "fuzztablelibrary.h"
#include "historyoracle.h"

#include "entrytime.h"
#include "historyentry.h"
#include "historylist.h"
#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QDateTime>
#include <QMultiMap>
#include <QVariantHash>
#include <QVariantList>

#include <algorithm>

namespace {

const QString UserTable = QStringLiteral("NQ_HistoricalUserFlyers.S-1-22-1-0");
const QString CommonTag = QStringLiteral("common");
const QString UserTag = QStringLiteral("user");

using HistoryOracle::Index;

// A row that is no flyer of the list form takes the time it is read (the
// record's default), which two readings read at different moments: such
// entries are told by a local time within the run, lie together in the
// order, and are compared without their time and among themselves by id.
// The run ends when they are compared.
QDateTime g_runStart;

bool isReadingTime(const QDateTime &time)
{
    return time.isValid() && time.timeSpec() == Qt::LocalTime && !(time < g_runStart)
           && !(QDateTime::currentDateTime() < time);
}

QString entryId(const QVariantList &entry)
{
    return entry.value(1).toHash().value(QStringLiteral("id")).toString();
}

// Two lists of entries in time order, alike but for the times of reading.
void checkSameEntries(const QVariantList &fast, const QVariantList &general)
{
    FUZZ_CHECK(fast.size() == general.size());
    QVariantList fastNow;
    QVariantList generalNow;
    for (int i = 0; i < fast.size(); ++i) {
        const QVariantList f = fast.at(i).toList();
        const QVariantList g = general.at(i).toList();
        const bool now = isReadingTime(f.value(0).toDateTime());
        FUZZ_CHECK(now == isReadingTime(g.value(0).toDateTime()));
        if (!now) {
            FUZZ_CHECK(sameVariant(fast.at(i), general.at(i)));
            continue;
        }
        FUZZ_CHECK(f.size() == g.size() && !f.isEmpty());
        fastNow.append(QVariant(f.mid(1) << QVariant(entryId(f))));
        generalNow.append(QVariant(g.mid(1) << QVariant(entryId(g))));
    }
    auto byId = [](const QVariant &a, const QVariant &b) {
        return a.toList().constLast().toString() < b.toList().constLast().toString();
    };
    std::sort(fastNow.begin(), fastNow.end(), byId);
    std::sort(generalNow.begin(), generalNow.end(), byId);
    FUZZ_CHECK(sameVariant(QVariant(fastNow), QVariant(generalNow)));
}

QVariantList entries(const Index &index)
{
    QVariantList list;
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        FUZZ_CHECK(sameDateTime(it.key().time(), it.value().value(0).toDateTime()));
        list.append(QVariant(it.value()));
    }
    return list;
}

// The fast path's entries in the order of its time order, which must be the
// multi-map's.
QVariantList entries(const TimedEntries &timed)
{
    FUZZ_CHECK(timed.times.size() == timed.entries.size());
    QVariantList list;
    for (const int at : entryTimeOrder(timed.times)) {
        FUZZ_CHECK(sameDateTime(timed.times[at].time(), timed.entries[at].value(0).toDateTime()));
        list.append(QVariant(timed.entries[at]));
    }
    return list;
}

void checkSame(const TimedEntries &fast, const Index &general)
{
    checkSameEntries(entries(fast), entries(general));
}

// One table both ways; true when both read it.
bool compareTable(KEXSettings &client, const QString &name, const QString &tag, QVariant &rows)
{
    FuzzLogCapture general;
    const bool readGeneral = HistoryOracle::readTable(client, name, rows);
    const QStringList generalLines = general.take();

    KEXSettingsCells cells;
    FuzzLogCapture fast;
    const bool readFast = ReadHistoryCells(client, name, cells);
    const QStringList fastLines = fast.take();
    FUZZ_CHECK(readFast == readGeneral);
    FUZZ_CHECK(fastLines == generalLines);
    if (!readGeneral)
        return false;

    Index byRows;
    FuzzLogCapture generalEntries;
    HistoryOracle::collect(rows, tag, byRows);
    const QStringList generalEntryLines = generalEntries.take();

    TimedEntries byCells;
    FuzzLogCapture fastEntries;
    CollectHistoryCells(cells, tag, byCells);
    const QStringList fastEntryLines = fastEntries.take();
    checkSame(byCells, byRows);
    FUZZ_CHECK(fastEntryLines == generalEntryLines);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzLogCapture::install();
    FuzzTables::bindLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    FuzzTables::clearTables();
    // Each table there or not found; the user's first, so that a short input still fills the common one.
    const bool user = input.byte() < 160;
    const bool common = input.byte() < 240;
    if (user)
        FuzzTables::tables()[UserTable.toStdString()] = FuzzTables::table(input, true);
    if (common)
        FuzzTables::tables()[CommonHistoryTableName.toStdString()] = FuzzTables::table(input, true);

    KEXSettings client(KEXSettings::UserSettings, 42);
    FUZZ_CHECK(client.lastError() == KEXSettingsResult::Success);

    g_runStart = QDateTime::currentDateTime();
    QVariant commonRows;
    QVariant userRows;
    // Both compared, whatever the first gives.
    const bool commonRead = compareTable(client, CommonHistoryTableName, CommonTag, commonRows);
    const bool userRead = compareTable(client, UserTable, UserTag, userRows);
    const bool bothRead = commonRead && userRead;

    // The whole list against the general path's, as readFlyersHistory promises it.
    QVariantList expected {QVariant(QStringLiteral("kept"))};
    if (bothRead) {
        Index index;
        HistoryOracle::collect(commonRows, CommonTag, index);
        HistoryOracle::collect(userRows, UserTag, index);
        for (auto it = index.cbegin(); it != index.cend(); ++it)
            expected.append(QVariant(it.value()));
    }
    QVariantList flyers {QVariant(QStringLiteral("kept"))};
    readFlyersHistory(client, UserTable, flyers);
    FUZZ_CHECK(sameVariant(flyers.first(), expected.first()));
    checkSameEntries(flyers.mid(1), expected.mid(1));

    // A rebuild with what the one before it kept gives a fresh one's list and
    // lines: of the same tables, then of the tables' contents swapped (rows
    // alike in both then meet what the other table's rebuild kept).
    BuiltHistory built;
    QVariantList first;
    readFlyersHistory(client, UserTable, first, built);
    checkSameEntries(first, flyers.mid(1));
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            auto &tables = FuzzTables::tables();
            const auto userTable = tables.find(UserTable.toStdString());
            const auto commonTable = tables.find(CommonHistoryTableName.toStdString());
            if (userTable == tables.end() || commonTable == tables.end())
                break;
            std::swap(userTable->second, commonTable->second);
        }
        FuzzLogCapture keptLog;
        QVariantList kept;
        readFlyersHistory(client, UserTable, kept, built);
        const QStringList keptLines = keptLog.take();
        FuzzLogCapture freshLog;
        QVariantList fresh;
        readFlyersHistory(client, UserTable, fresh);
        const QStringList freshLines = freshLog.take();
        checkSameEntries(kept, fresh);
        FUZZ_CHECK(keptLines == freshLines);
    }
    return 0;
}
