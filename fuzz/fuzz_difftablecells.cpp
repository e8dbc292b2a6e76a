// SPDX-License-Identifier: MIT
// KEXSettingsTable::toCells, and toVariant on it, against the table read
// cell by cell as the contract states it (tableoracle.h), on the same table
// of the in-process library: the same code, the same cells by type and
// value, the same log lines, and an output left alone on failure.

#include "fuzzcompare.h"
#include "fuzzinput.h"
#include "fuzztablelibrary.h"
#include "tableoracle.h"

#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QVariantList>

#include <memory>

namespace {

const QString TableName = QStringLiteral("NQ_Fuzz");

// The cells as toVariant holds them, by every reading the object offers.
QVariant asVariant(const KEXSettingsCells &cells)
{
    // A table without rows gives a variant holding an empty list, not an invalid variant.
    QVariantList rows;
    for (int row = 0; row < cells.rows(); ++row) {
        const QVariantList whole = cells.row(row);
        FUZZ_CHECK(whole.size() == cells.columns());
        for (int column = 0; column < cells.columns(); ++column) {
            const QVariant cell = cells.cell(row, column);
            FUZZ_CHECK(sameVariant(cell, whole.at(column)));
            // The switch below picks the typed accessor by column, so each cell's own type must
            // agree with its column's.
            FUZZ_CHECK(int(cell.type()) == int(cells.cellType(column)));
            switch (cells.cellType(column)) {
            case QVariant::String: {
                const QString text = cells.text(row, column);
                const QStringView view = cells.textView(row, column);
                FUZZ_CHECK(sameVariant(QVariant(text), cell));
                // Qt compares a null string equal to an empty one, so nullness is checked apart
                // from the text.
                FUZZ_CHECK(view.isNull() == text.isNull() && view == text);
                break;
            }
            case QVariant::Int:
                FUZZ_CHECK(cells.number(row, column) == cell.toInt());
                break;
            // Read through toUInt so that values above 2147483647 are compared unsigned.
            case QVariant::UInt:
                FUZZ_CHECK(cells.number(row, column) == cell.toUInt());
                break;
            default:
                break;
            }
        }
        rows.append(QVariant(whole));
    }
    return QVariant(rows);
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
    // The tables outlive a run; without this, an NQ_Previous left by an earlier input could still
    // be there.
    FuzzTables::clearTables();
    FuzzTables::tables()[TableName.toStdString()] = FuzzTables::table(input, input.flag());

    KEXSettings client(KEXSettings::UserSettings, 42);
    FUZZ_CHECK(client.lastError() == KEXSettingsResult::Success);
    std::unique_ptr<KEXSettingsTable> table;
    if (client.getTable(TableName, table) != KEXSettingsResult::Success)
        return 0;

    FuzzLogCapture reference;
    // A marker value tells an output left alone from one that was cleared.
    QVariant variant(QStringLiteral("untouched"));
    // The oracle reads first; its code, value and log lines are what toVariant and then toCells
    // must match on the same table object.
    const int expected = TableOracle::readTable(*table, variant);
    const QStringList expectedLines = reference.take();
    if (expected != KEXSettingsResult::Success)
        FUZZ_CHECK(sameVariant(variant, QVariant(QStringLiteral("untouched"))));

    FuzzLogCapture converting;
    QVariant converted(QStringLiteral("untouched"));
    FUZZ_CHECK(table->toVariant(converted) == expected);
    FUZZ_CHECK(table->lastError() == expected);
    FUZZ_CHECK(converting.take() == expectedLines);
    // This covers both outcomes: after a failure variant still holds the marker, so converted must
    // hold it too.
    FUZZ_CHECK(sameVariant(converted, variant));

    // A previous table's cells, to show that a failed reading leaves them.
    KEXSettingsCells previous;
    // The flag is drawn only after a failed reading. On success previous stays empty, and the
    // failure case is tried both with and without earlier cells.
    if (expected != KEXSettingsResult::Success && input.flag()) {
        FuzzTables::Table small;
        small.types = {KEX_TYPE_TEXT, KEX_TYPE_INT32};
        small.typeCodes = {KEX_OK, KEX_OK};
        small.rows = 1;
        small.columns = 2;
        // Four bytes of 1 read as 0x01010101, or 16843009, in either byte order.
        small.cells = {FuzzTables::Cell{KEX_OK, false, FuzzTables::utf16Bytes(QStringLiteral("kept"))},
                       FuzzTables::Cell{KEX_OK, false, QByteArray(4, '\1')}};
        FuzzTables::tables()["NQ_Previous"] = small;
        std::unique_ptr<KEXSettingsTable> other;
        FUZZ_CHECK(client.getTable(QStringLiteral("NQ_Previous"), other) == KEXSettingsResult::Success);
        FUZZ_CHECK(other->toCells(previous) == KEXSettingsResult::Success);
    }
    // Taken as variants before toCells runs, so the later comparison does not depend on the cells
    // objects.
    const QVariant previousCells = asVariant(previous);

    // The output starts as a copy of previous, so a failing toCells that clears or partly fills it
    // shows up below.
    KEXSettingsCells cells = previous;
    FuzzLogCapture fast;
    const int code = table->toCells(cells);
    const QStringList lines = fast.take();
    FUZZ_CHECK(code == expected);
    FUZZ_CHECK(code == table->lastError());
    FUZZ_CHECK(lines == expectedLines);
    // On success the cells must equal the oracle's rows; on failure they must still be the earlier
    // ones, such as the row of "kept" and 16843009.
    if (code == KEXSettingsResult::Success)
        FUZZ_CHECK(sameVariant(asVariant(cells), variant));
    else
        FUZZ_CHECK(sameVariant(asVariant(cells), previousCells));
    return 0;
}
