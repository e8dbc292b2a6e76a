// SPDX-License-Identifier: MIT
// Table reading against the scriptable library: dimensions, column types, the
// cell protocols and the conversion of a whole table.

#include "kexfixture.h"
#include "librarysetup.h"

#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QtTest>

#include <memory>

namespace {

// The bytes of a text cell including its terminator, hence the + 1: "abcd" gives 5 units and 10
// bytes, an empty string gives 2 bytes. The bytes are copied, so the result does not depend on the
// string's lifetime.
QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

} // namespace

// Each test opens a table, scripts what the fixture library answers, runs the reader and compares
// codes, values and, in many tests, the log of library calls. The log is part of the expectation:
// an extra or reordered call fails a test even when the values are right.
class TestKexSettingsTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dimensions();
    void columnType_data();
    void columnType();

    void value_data();
    void value();
    void failedReadLeavesTheCell_data();
    void failedReadLeavesTheCell();

    void toVariantTypesEveryColumn();
    void toVariantShapes_data();
    void toVariantShapes();
    void toVariantFailures_data();
    void toVariantFailures();
    void oversizedTablesAreRefused_data();
    void oversizedTablesAreRefused();
    void toCellsReadsAsToVariant_data();
    void toCellsReadsAsToVariant();
    void toCellsReadsEveryTextAsToVariant_data();
    void toCellsReadsEveryTextAsToVariant();

private:
    KEXSettingsTable *openTable();

    // Declared before m_table, so that the table is destroyed before the client it was obtained
    // from.
    std::unique_ptr<KEXSettings> m_client;
    std::unique_ptr<KEXSettingsTable> m_table;
};

void TestKexSettingsTable::initTestCase()
{
    QVERIFY(KexFixture::load());
    QVERIFY(prepareSettingsLibrary());
}

void TestKexSettingsTable::init()
{
    KexFixture::reset();
}

void TestKexSettingsTable::cleanup()
{
    // The table is released before its client. The toCells tests also call this between their two
    // runs, since openTable() replaces the client first and would otherwise do so under a live
    // table.
    m_table.reset();
    m_client.reset();
}

// A table with handle 301, the call log emptied.
KEXSettingsTable *TestKexSettingsTable::openTable()
{
    m_client.reset(new KEXSettings(KEXSettings::UserSettings, 42));
    if (m_client->getTable(QStringLiteral("T"), m_table) != 0)
        return nullptr;
    // Drops the calls made for opening the session and the table, so expected logs start with the
    // first table call.
    KexFixture::clearCallLog();
    return m_table.get();
}

void TestKexSettingsTable::dimensions()
{
    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    // The fixture takes rows, then columns, while QSize has the columns as its width: 3 rows and 5
    // columns become QSize(5, 3).
    KexFixture::setDimensions(3, 5);
    QSize size(-1, -1);
    QCOMPARE(table->dimensions(size), 0);
    QCOMPARE(size, QSize(5, 3));

    // A failure returns the library's code, repeats it in lastError() and leaves the caller's size
    // alone.
    KexFixture::setResult("KEXSettingsTableGetDimensions", 6);
    QSize kept(7, 7);
    QCOMPARE(table->dimensions(kept), 6);
    QCOMPARE(table->lastError(), 6);
    QCOMPARE(kept, QSize(7, 7));
    QCOMPARE(KexFixture::callLog(), (QStringList{"KEXSettingsTableGetDimensions(301) = 0 rows=3 columns=5",
                                                 "KEXSettingsTableGetDimensions(301) = 6"}));
}

// The numbers 0 to 5 and 1000000 are passed through; another number the library reports becomes
// 1000000, so callers need not handle unknown types such as 6 or -1.
void TestKexSettingsTable::columnType_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("type");

    for (int kept : {0, 1, 2, 3, 4, 5, 1000000})
        QTest::addRow("%d kept", kept) << kept << kept;
    for (int other : {6, -1, 999999})
        QTest::addRow("%d is no type", other) << other << 1000000;
}

void TestKexSettingsTable::columnType()
{
    QFETCH(int, reported);
    QFETCH(int, type);

    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    KexFixture::setColumnType(2, reported);
    // -5 is in neither data list, so an output that was not written would show.
    int read = -5;
    QCOMPARE(table->columnType(2, read), 0);
    QCOMPARE(read, type);
    // The log holds the number as the library reported it, before it is mapped: for 6 it says
    // type=6 while the caller gets 1000000.
    QCOMPARE(KexFixture::callLog(),
             QStringList{QStringLiteral("KEXSettingsTableGetColumnType(301, 2) = 0 type=%1").arg(reported)});

    // Code 9 is not handed on: the call returns 1000000 and the output keeps its value. The same
    // number serves as a type above and as a code here.
    KexFixture::setResult("KEXSettingsTableGetColumnType", 9);
    int kept = -5;
    QCOMPARE(table->columnType(2, kept), 1000000);
    QCOMPARE(kept, -5);
}

void TestKexSettingsTable::value_data()
{
    QTest::addColumn<QVariant>("cell");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("calls");

    // Stores the four bytes of a number in the machine's own byte order, as the library would
    // deliver them.
    const auto number = [](qint32 value) { return QByteArray(reinterpret_cast<const char *>(&value), 4); };
    // The logged arguments are handle, row, column, requested type, buffer and buffer size.
    // Numbers take one call with a 4-byte buffer; text and bytes first ask for the size with a
    // null buffer and then read with a buffer of exactly that size.
    const QString intCall = QStringLiteral("KEXSettingsTableGetValue(301, 1, 2, %1, buffer, 4) = 0 size=4");
    const QString sizeCall = QStringLiteral("KEXSettingsTableGetValue(301, 1, 2, %1, null, 0) = 0 size=%2");
    const QString readCall = QStringLiteral("KEXSettingsTableGetValue(301, 1, 2, %1, buffer, %2) = 0 size=%2");

    QTest::newRow("Int") << QVariant(QVariant::Int) << number(-7) << 0 << QVariant(int(-7))
                         << QStringList{intCall.arg(0)};
    // The top bit is set, so a read through a signed type would give a negative number instead of
    // 4026531841.
    QTest::newRow("UInt") << QVariant(QVariant::UInt) << number(qint32(0xF0000001u)) << 0 << QVariant(uint(0xF0000001u))
                          << QStringList{intCall.arg(1)};
    // There is no separate request for a Bool: the cell is read as type 0 and compared with zero,
    // so -1 is true.
    QTest::newRow("Bool from -1 is true") << QVariant(QVariant::Bool) << number(-1) << 0 << QVariant(true)
                                          << QStringList{intCall.arg(0)};
    // The cell starts as true, so the expected false proves that it was written.
    QTest::newRow("Bool from 0 is false") << QVariant(true) << number(0) << 0 << QVariant(false)
                                          << QStringList{intCall.arg(0)};
    // 10 bytes are 5 units; the terminator is not part of the text, which leaves 4 characters.
    QTest::newRow("String of 10 bytes has 4 characters")
        << QVariant(QVariant::String) << utf16(QStringLiteral("abcd")) << 0 << QVariant(QStringLiteral("abcd"))
        << QStringList{sizeCall.arg(3).arg(10), readCall.arg(3).arg(10)};
    // Just a terminator. Starting from "old" shows that an empty text replaces the earlier value.
    QTest::newRow("String of 2 bytes is empty") << QVariant(QStringLiteral("old")) << utf16(QString()) << 0
                                                << QVariant(QString())
                                                << QStringList{sizeCall.arg(3).arg(2), readCall.arg(3).arg(2)};
    // A text of size 0 is still read with a second call, unlike an empty byte array, which is
    // finished after its size query.
    QTest::newRow("String of 0 bytes is empty") << QVariant(QVariant::String) << QByteArray() << 0
                                                << QVariant(QString())
                                                << QStringList{sizeCall.arg(3).arg(0), readCall.arg(3).arg(0)};
    QTest::newRow("String keeps non-Latin-1 text")
        << QVariant(QVariant::String) << utf16(QStringLiteral("\u20ac\u00fc")) << 0
        << QVariant(QStringLiteral("\u20ac\u00fc")) << QStringList{sizeCall.arg(3).arg(6), readCall.arg(3).arg(6)};
    // Dates are stored as text and requested as type 3: 19 characters and the terminator make 40
    // bytes.
    QTest::newRow("DateTime read as ISO 8601")
        << QVariant(QVariant::DateTime) << utf16(QStringLiteral("2024-03-05T06:07:08")) << 0
        << QVariant(QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8)))
        << QStringList{sizeCall.arg(3).arg(40), readCall.arg(3).arg(40)};
    // A text that is not ISO 8601 is no read error. The code is 0 and the cell becomes an invalid
    // QDateTime.
    QTest::newRow("DateTime not ISO 8601 is invalid")
        << QVariant(QVariant::DateTime) << utf16(QStringLiteral("5.3.2024")) << 0 << QVariant(QDateTime())
        << QStringList{sizeCall.arg(3).arg(18), readCall.arg(3).arg(18)};
    QTest::newRow("ByteArray") << QVariant(QVariant::ByteArray) << QByteArray("\x01\x00\x02", 3) << 0
                               << QVariant(QByteArray("\x01\x00\x02", 3))
                               << QStringList{sizeCall.arg(4).arg(3), readCall.arg(4).arg(3)};
    QTest::newRow("empty ByteArray takes one call") << QVariant(QByteArray("old")) << QByteArray() << 0
                                                    << QVariant(QByteArray()) << QStringList{sizeCall.arg(4).arg(0)};
    // The type of the passed variant selects the way of reading. For a type the reader does not
    // know, the code is 2, the cell keeps its value and the library is not called at all.
    QTest::newRow("Double is not read") << QVariant(1.5) << number(1) << 2 << QVariant(1.5) << QStringList();
    QTest::newRow("LongLong is not read") << QVariant(qlonglong(5)) << number(1) << 2 << QVariant(qlonglong(5))
                                          << QStringList();
    QTest::newRow("invalid is not read") << QVariant() << number(1) << 2 << QVariant() << QStringList();
}

void TestKexSettingsTable::value()
{
    QFETCH(QVariant, cell);
    QFETCH(QByteArray, stored);
    QFETCH(int, code);
    QFETCH(QVariant, expected);
    QFETCH(QStringList, calls);

    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    // The fixture is addressed by row, then column, the opposite order of value().
    KexFixture::setCell(1, 2, stored);
    // Column first, then row.
    QCOMPARE(table->value(2, 1, cell), code);
    QCOMPARE(table->lastError(), code);
    // Checked apart from the value, because QVariant's equality accepts different number types as
    // equal.
    QCOMPARE(cell.userType(), expected.userType());
    QCOMPARE(cell, expected);
    QCOMPARE(KexFixture::callLog(), calls);
}

void TestKexSettingsTable::failedReadLeavesTheCell_data()
{
    QTest::addColumn<QVariant>("cell");
    QTest::addColumn<QByteArray>("stored");
    // Counts the GetValue calls from zero: for text and bytes 0 is the size query and 1 the read.
    // The last column is the number of calls expected, which shows that the reader stops at the
    // failing one.
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<int>("libraryCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("calls");

    QTest::newRow("Int") << QVariant(3) << QByteArray(4, '\1') << 0 << 4 << 4 << 1;
    // The stored zeros would turn the cell to false, so a cell that is still true was not written.
    // Library code 1 reaches the caller as 1000000, as does 9 below, while 4, 5 and 6 are passed
    // on unchanged.
    QTest::newRow("Bool with code 1") << QVariant(true) << QByteArray(4, '\0') << 0 << 1 << 1000000 << 1;
    QTest::newRow("String, asking the size") << QVariant(QStringLiteral("old")) << utf16(QStringLiteral("new")) << 0
                                             << 4 << 4 << 1;
    QTest::newRow("String, reading") << QVariant(QStringLiteral("old")) << utf16(QStringLiteral("new")) << 1 << 5 << 5
                                     << 2;
    QTest::newRow("DateTime, reading") << QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0)))
                                       << utf16(QStringLiteral("2024-03-05T06:07:08")) << 1 << 5 << 5 << 2;
    QTest::newRow("ByteArray, asking the size") << QVariant(QByteArray("old")) << QByteArray("new") << 0 << 6 << 6 << 1;
    QTest::newRow("ByteArray, reading") << QVariant(QByteArray("old")) << QByteArray("new") << 1 << 9 << 1000000 << 2;
}

void TestKexSettingsTable::failedReadLeavesTheCell()
{
    QFETCH(QVariant, cell);
    QFETCH(QByteArray, stored);
    QFETCH(int, failingCall);
    QFETCH(int, libraryCode);
    QFETCH(int, code);
    QFETCH(int, calls);

    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    KexFixture::setCell(0, 0, stored);
    KexFixture::setResultAt("KEXSettingsTableGetValue", failingCall, libraryCode);
    // Copied before the read, since value() works on the caller's variant in place.
    const QVariant before = cell;
    QCOMPARE(table->value(0, 0, cell), code);
    QCOMPARE(table->lastError(), code);
    QCOMPARE(cell, before);
    QCOMPARE(cell.userType(), before.userType());
    QCOMPARE(KexFixture::callLog().size(), calls);
}

void TestKexSettingsTable::toVariantTypesEveryColumn()
{
    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    KexFixture::setDimensions(2, 4);
    // The four readable types in ascending order. Type 2 is left out because a column of that type
    // makes the conversion fail.
    const int types[] = {0, 1, 3, 4};
    for (int column = 0; column < 4; ++column)
        KexFixture::setColumnType(column, types[column]);
    for (uint32_t row = 0; row < 2; ++row) {
        KexFixture::setIntCell(row, 0, -int(row) - 1);
        KexFixture::setUIntCell(row, 1, 4000000000u + row);
        KexFixture::setTextCell(row, 2, QStringLiteral("row %1").arg(row));
        // The length equals the row number, so row 0 has an empty array and row 1 a single byte.
        // The log below therefore shows one call for the first and two for the second.
        KexFixture::setCell(row, 3, QByteArray(int(row), 'x'));
    }

    QVariant result;
    QCOMPARE(table->toVariant(result), 0);
    QCOMPARE(table->lastError(), 0);
    QCOMPARE(result.userType(), int(QMetaType::QVariantList));
    const QVariantList rows = result.toList();
    QCOMPARE(rows.size(), 2);
    const QList<int> cellTypes{QMetaType::Int, QMetaType::UInt, QMetaType::QString, QMetaType::QByteArray};
    for (int row = 0; row < 2; ++row) {
        // Each row is itself a list wrapped in a variant, so a cell is reached through two
        // toList() steps.
        QCOMPARE(rows.at(row).userType(), int(QMetaType::QVariantList));
        const QVariantList cells = rows.at(row).toList();
        QCOMPARE(cells.size(), 4);
        for (int column = 0; column < 4; ++column)
            QCOMPARE(cells.at(column).userType(), cellTypes.at(column));
        QCOMPARE(cells.at(0), QVariant(-row - 1));
        QCOMPARE(cells.at(1), QVariant(4000000000u + uint(row)));
        QCOMPARE(cells.at(2), QVariant(QStringLiteral("row %1").arg(row)));
        QCOMPARE(cells.at(3), QVariant(QByteArray(row, 'x')));
    }

    // Dimensions, every column's type, then the cells row by row in column order.
    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsTableGetDimensions(301) = 0 rows=2 columns=4",
                                        "KEXSettingsTableGetColumnType(301, 0) = 0 type=0",
                                        "KEXSettingsTableGetColumnType(301, 1) = 0 type=1",
                                        "KEXSettingsTableGetColumnType(301, 2) = 0 type=3",
                                        "KEXSettingsTableGetColumnType(301, 3) = 0 type=4",
                                        "KEXSettingsTableGetValue(301, 0, 0, 0, buffer, 4) = 0 size=4",
                                        "KEXSettingsTableGetValue(301, 0, 1, 1, buffer, 4) = 0 size=4",
                                        "KEXSettingsTableGetValue(301, 0, 2, 3, null, 0) = 0 size=12",
                                        "KEXSettingsTableGetValue(301, 0, 2, 3, buffer, 12) = 0 size=12",
                                        "KEXSettingsTableGetValue(301, 0, 3, 4, null, 0) = 0 size=0",
                                        "KEXSettingsTableGetValue(301, 1, 0, 0, buffer, 4) = 0 size=4",
                                        "KEXSettingsTableGetValue(301, 1, 1, 1, buffer, 4) = 0 size=4",
                                        "KEXSettingsTableGetValue(301, 1, 2, 3, null, 0) = 0 size=12",
                                        "KEXSettingsTableGetValue(301, 1, 2, 3, buffer, 12) = 0 size=12",
                                        "KEXSettingsTableGetValue(301, 1, 3, 4, null, 0) = 0 size=1",
                                        "KEXSettingsTableGetValue(301, 1, 3, 4, buffer, 1) = 0 size=1",
                                    }));
}

void TestKexSettingsTable::toVariantShapes_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<int>("columnCount");

    // Without rows there is no cell to read, so the types 2, 5 and 42, which fail a table with
    // rows, do no harm here.
    QTest::newRow("no rows, whatever the column types") << 0 << QList<int>{2, 5, 42} << 0 << 0;
    // Rows survive without columns: the result is a list of three empty lists, not an empty list.
    QTest::newRow("3 rows, no columns") << 3 << QList<int>() << 3 << 0;
    QTest::newRow("one row of one column") << 1 << QList<int>{0} << 1 << 1;
}

void TestKexSettingsTable::toVariantShapes()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, types);
    QFETCH(int, rowCount);
    QFETCH(int, columnCount);

    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    KexFixture::setDimensions(uint32_t(rows), uint32_t(types.size()));
    for (int column = 0; column < types.size(); ++column)
        KexFixture::setColumnType(uint32_t(column), types.at(column));

    // A text that success has to replace, so a result that was not assigned cannot pass as an
    // empty table.
    QVariant result(QStringLiteral("earlier"));
    QCOMPARE(table->toVariant(result), 0);
    QCOMPARE(result.userType(), int(QMetaType::QVariantList));
    const QVariantList list = result.toList();
    QCOMPARE(list.size(), rowCount);
    for (const QVariant &row : list) {
        QCOMPARE(row.userType(), int(QMetaType::QVariantList));
        QCOMPARE(row.toList().size(), columnCount);
    }
}

void TestKexSettingsTable::toVariantFailures_data()
{
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<int>("libraryCode");
    QTest::addColumn<int>("code");

    const QString none;
    // Types 2 and 5 and the unknown 42 all give code 2, whether the column stands first or last,
    // and without a scripted library failure.
    QTest::newRow("column type 2") << QList<int>{0, 2} << none << 0 << 0 << 2;
    QTest::newRow("column type 5") << QList<int>{5, 0} << none << 0 << 0 << 2;
    QTest::newRow("a type outside the table") << QList<int>{0, 42} << none << 0 << 0 << 2;
    QTest::newRow("dimensions failing") << QList<int>{0} << QStringLiteral("KEXSettingsTableGetDimensions") << 0 << 4
                                        << 4;
    // Call 1 is the query for the second column. The library's 1 reaches the caller as 1000000.
    QTest::newRow("a column type failing") << QList<int>{0, 0} << QStringLiteral("KEXSettingsTableGetColumnType") << 1
                                           << 1 << 1000000;
    // A row of types 0 and 3 takes three calls: the number, the text's size and the text. The
    // first row uses calls 0 to 2, so call 4 is the size query of the second row's text, by which
    // time a whole row has been read.
    QTest::newRow("a cell of the second row failing")
        << QList<int>{0, 3} << QStringLiteral("KEXSettingsTableGetValue") << 4 << 6 << 6;
}

void TestKexSettingsTable::toVariantFailures()
{
    QFETCH(QList<int>, types);
    QFETCH(QString, function);
    QFETCH(int, failingCall);
    QFETCH(int, libraryCode);
    QFETCH(int, code);

    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    KexFixture::setDimensions(2, uint32_t(types.size()));
    for (int column = 0; column < types.size(); ++column) {
        KexFixture::setColumnType(uint32_t(column), types.at(column));
        // An "x" with its terminator takes 4 bytes, which also fills a number cell, so the same
        // data serves columns of either kind.
        KexFixture::setTextCell(0, uint32_t(column), QStringLiteral("x"));
        KexFixture::setTextCell(1, uint32_t(column), QStringLiteral("x"));
    }
    if (!function.isEmpty())
        KexFixture::setResultAt(function.toLatin1().constData(), failingCall, libraryCode);

    QVariant result(QStringLiteral("earlier"));
    QCOMPARE(table->toVariant(result), code);
    QCOMPARE(table->lastError(), code);
    // Rows already converted are not handed out: on failure the caller keeps the earlier result
    // whole.
    QCOMPARE(result, QVariant(QStringLiteral("earlier")));
}

void TestKexSettingsTable::oversizedTablesAreRefused_data()
{
    QTest::addColumn<uint>("rows");
    QTest::addColumn<uint>("columns");
    // Tells whether dimensions() itself succeeds. With false it already refuses the numbers; with
    // true it reports them and the conversion is what refuses.
    QTest::addColumn<bool>("fitsQSize");

    // Beyond int: a QSize would turn them negative, and the table seem empty.
    QTest::newRow("4294967295 rows") << 0xffffffffu << 0u << false;
    QTest::newRow("2147483648 rows of one column") << 0x80000000u << 1u << false;
    QTest::newRow("2147483648 columns") << 1u << 0x80000000u << false;
    QTest::newRow("4294967295 columns") << 1u << 0xffffffffu << false;
    // Within int, beyond what a QVariantList holds: reserving or growing the
    // list would fail inside Qt and end the process.
    QTest::newRow("2147483647 rows") << 0x7fffffffu << 0u << true;
    QTest::newRow("1073741824 rows") << 0x40000000u << 0u << true;
    QTest::newRow("1073741824 columns") << 1u << 0x40000000u << true;
}

// A library's dimensions are a claim: one that no list can hold is a failure,
// found before anything is allocated or any cell is asked for.
void TestKexSettingsTable::oversizedTablesAreRefused()
{
    QFETCH(uint, rows);
    QFETCH(uint, columns);
    QFETCH(bool, fitsQSize);

    KEXSettingsTable *table = openTable();
    QVERIFY(table);
    KexFixture::setDimensions(rows, columns);

    QSize size(-1, -1);
    // A refusal keeps the caller's size. For 4294967295 rows a plain cast would have stored -1,
    // which equals the initial value, so the returned code is what tells the cases apart.
    QCOMPARE(table->dimensions(size), fitsQSize ? 0 : 1000000);
    QCOMPARE(size, fitsQSize ? QSize(int(columns), int(rows)) : QSize(-1, -1));

    // Removes the direct dimensions() call above, so the log compared below belongs to toVariant()
    // alone.
    KexFixture::clearCallLog();
    QVariant result(QStringLiteral("earlier"));
    QCOMPARE(table->toVariant(result), 1000000);
    QCOMPARE(table->lastError(), 1000000);
    QCOMPARE(result, QVariant(QStringLiteral("earlier")));
    // One call and no more: the table is refused on its dimensions before a column type is asked
    // for.
    QCOMPARE(KexFixture::callLog(), QStringList{QStringLiteral("KEXSettingsTableGetDimensions(301) = 0 rows=%1 columns=%2")
                                                    .arg(rows)
                                                    .arg(columns)});
}

// The main function and the moc code need just the class declaration, so test functions can be
// defined below them as well.
QTEST_GUILESS_MAIN(TestKexSettingsTable)
#include "tst_kexsettingstable.moc"

void TestKexSettingsTable::toCellsReadsAsToVariant_data()
{
    QTest::addColumn<QList<int>>("types");
    // -1 scripts no failure; other values count the GetValue calls from zero.
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<int>("libraryCode");

    QTest::newRow("every readable type") << QList<int>{0, 1, 3, 4} << -1 << 0;
    // Fails through the column type and not through a scripted call, so both conversions have to
    // reject it at the same point.
    QTest::newRow("column type 2 after a number") << QList<int>{0, 2} << -1 << 0;
    // Call 4 is the size query of the second row's text, after the three calls of the first row.
    // By then a number and a text have been stored, and they must not show in the result.
    QTest::newRow("a text of the second row failing") << QList<int>{0, 3} << 4 << 6;
    QTest::newRow("the first size query failing") << QList<int>{3} << 0 << 1;
}

// The same library calls, codes and cells as toVariant; a failure leaves the
// earlier cells.
void TestKexSettingsTable::toCellsReadsAsToVariant()
{
    QFETCH(QList<int>, types);
    QFETCH(int, failingCall);
    QFETCH(int, libraryCode);

    // Builds the same scripted library for each of the two runs. The reset starts the log and the
    // script afresh, so the runs can be compared call by call. Failure is reported by a null
    // pointer, because QVERIFY returns without a value and does not fit a lambda that returns one.
    const auto prepare = [&]() -> KEXSettingsTable * {
        KexFixture::reset();
        KEXSettingsTable *table = openTable();
        if (!table)
            return nullptr;
        KexFixture::setDimensions(2, uint32_t(types.size()));
        for (int column = 0; column < types.size(); ++column) {
            KexFixture::setColumnType(uint32_t(column), types.at(column));
            for (uint32_t row = 0; row < 2; ++row) {
                if (types.at(column) == 0)
                    KexFixture::setIntCell(row, uint32_t(column), -7 - int(row));
                else if (types.at(column) == 1)
                    KexFixture::setUIntCell(row, uint32_t(column), 4000000000u + row);
                else if (types.at(column) == 4)
                    KexFixture::setCell(row, uint32_t(column), QByteArray(int(row) + 1, 'b'));
                else
                    KexFixture::setTextCell(row, uint32_t(column), QStringLiteral("text %1").arg(row));
            }
        }
        if (failingCall >= 0)
            KexFixture::setResultAt("KEXSettingsTableGetValue", failingCall, libraryCode);
        return table;
    };

    KEXSettingsTable *table = prepare();
    QVERIFY(table);
    QVariant variant(QStringLiteral("earlier"));
    const int variantCode = table->toVariant(variant);
    // Taken now, because the second prepare() resets the fixture and its log.
    const QStringList variantCalls = KexFixture::callLog();
    cleanup();

    table = prepare();
    QVERIFY(table);
    KEXSettingsCells cells;
    {
        // The cells are assigned to the outer object and this one is then destroyed, so the checks
        // below also show that a copy stays valid without its source.
        KEXSettingsCells earlier;
        QCOMPARE(table->toCells(earlier), variantCode);
        if (variantCode != 0)
            QCOMPARE(earlier.rows(), 0);
        cells = earlier;
    }
    QCOMPARE(KexFixture::callLog(), variantCalls);
    QCOMPARE(table->lastError(), variantCode);
    // The codes, the logs and the empty cells have been compared by now; a failed run has no rows
    // to go through.
    if (variantCode != 0)
        return;
    const QVariantList rows = variant.toList();
    QCOMPARE(cells.rows(), rows.size());
    QCOMPARE(cells.columns(), types.size());
    for (int row = 0; row < cells.rows(); ++row) {
        const QVariantList expected = rows.at(row).toList();
        const QVariantList actual = cells.row(row);
        QCOMPARE(actual, expected);
        for (int column = 0; column < cells.columns(); ++column)
            QCOMPARE(actual.at(column).userType(), expected.at(column).userType());
    }
}

void TestKexSettingsTable::toCellsReadsEveryTextAsToVariant_data()
{
    QTest::addColumn<QStringList>("texts"); // a null string: a cell of size 0
    QTest::addColumn<int>("tooSmallAnswer"); // the library's answer to a buffer smaller than the text
    QTest::addColumn<int>("failingCall"); // the GetValue call failing with code 6; -1: none

    // With terminators these take 22, 12, 2 and 22 bytes. A buffer carried over from the longer
    // text would show in the log as a wrong size, or in the cell as leftover characters.
    const QStringList shorterAfterLonger{"first text", "short", "", "also short"};
    // 6, 28, 6 and 28 bytes: here a buffer kept from the shorter text would be too small, which
    // brings the scripted answer into play.
    const QStringList longerAfterShorter{"ab", "a longer text", "cd", "as long a tex"};
    // A null string is stored as 0 bytes and an empty one as 2, and the reader has to keep the two
    // apart.
    const QStringList nullAndEmpty{QString(), "", "abc", QString()};
    // 0 is the deceptive answer: the library reports success and the needed size although the
    // buffer was too small, so the code alone does not reveal an incomplete read.
    for (const int answer : {5, 0, 6}) {
        const QByteArray name = answer == 0 ? "success with the size" : "code " + QByteArray::number(answer);
        QTest::addRow("shorter texts after a longer, too small answered by %s", name.constData())
            << shorterAfterLonger << answer << -1;
        QTest::addRow("longer texts after a shorter, too small answered by %s", name.constData())
            << longerAfterShorter << answer << -1;
        QTest::addRow("null and empty texts, too small answered by %s", name.constData())
            << nullAndEmpty << answer << -1;
    }
    QTest::newRow("a size query of a later row failing") << shorterAfterLonger << 5 << 3;
    QTest::newRow("a text read of a later row failing") << shorterAfterLonger << 5 << 4;
}

// Every text is read as toVariant reads it, its size first and then into a
// zeroed buffer of that size, whatever the library answers to a buffer that
// is too small: the same calls, codes and cells.
void TestKexSettingsTable::toCellsReadsEveryTextAsToVariant()
{
    QFETCH(QStringList, texts);
    QFETCH(int, tooSmallAnswer);
    QFETCH(int, failingCall);

    const auto prepare = [&]() -> KEXSettingsTable * {
        KexFixture::reset();
        // Set after the reset, so that the reset cannot undo it.
        KexFixture::setTooSmallAnswer(tooSmallAnswer);
        KEXSettingsTable *table = openTable();
        if (!table)
            return nullptr;
        KexFixture::setDimensions(uint32_t(texts.size()), 2);
        // A number column in front of the texts makes each complete row three calls: the number,
        // the text's size and the text.
        KexFixture::setColumnType(0, 0);
        KexFixture::setColumnType(1, 3);
        for (int row = 0; row < texts.size(); ++row) {
            KexFixture::setIntCell(uint32_t(row), 0, row);
            // setTextCell() would store a terminator, so a null string needs an empty cell of its
            // own.
            if (texts.at(row).isNull())
                KexFixture::setCell(uint32_t(row), 1, QByteArray());
            else
                KexFixture::setTextCell(uint32_t(row), 1, texts.at(row));
        }
        if (failingCall >= 0)
            KexFixture::setResultAt("KEXSettingsTableGetValue", failingCall, 6);
        return table;
    };

    KEXSettingsTable *table = prepare();
    QVERIFY(table);
    QVariant variant;
    const int variantCode = table->toVariant(variant);
    const QStringList variantCalls = KexFixture::callLog();
    cleanup();

    table = prepare();
    QVERIFY(table);
    KEXSettingsCells cells;
    const int code = table->toCells(cells);
    QCOMPARE(code, variantCode);
    QCOMPARE(table->lastError(), code);
    QCOMPARE(KexFixture::callLog(), variantCalls);

    // Per text: the size query, then the read with a buffer of that size.
    QStringList textCalls;
    for (const QString &line : variantCalls) {
        // Matches column 1 read as type 3, which leaves out the number column.
        if (line.startsWith(QLatin1String("KEXSettingsTableGetValue(")) && line.contains(QLatin1String(", 1, 3, ")))
            textCalls.append(line);
    }
    for (int i = 0; i < textCalls.size(); ++i) {
        const QString &line = textCalls.at(i);
        if (i % 2 == 0) {
            QVERIFY2(line.contains(QLatin1String(", 3, null, 0) = ")), qPrintable(line));
        } else {
            // Takes the size from the reply to the query just before. For "short" that is 12, so
            // this line must show a buffer of 12. A query that fails is the last line and has no
            // partner to check.
            const QString size = textCalls.at(i - 1).section(QLatin1String(" size="), 1);
            QVERIFY2(line.contains(QStringLiteral(", 3, buffer, %1) = ").arg(size)), qPrintable(line));
        }
    }

    if (failingCall >= 0) {
        QCOMPARE(code, 6);
        // Rows read before the failure do not appear in the cells.
        QCOMPARE(cells.rows(), 0);
        return;
    }
    QCOMPARE(code, 0);
    // Two calls for each text, the null ones included: 8 for the four texts.
    QCOMPARE(textCalls.size(), 2 * texts.size());
    const QVariantList rows = variant.toList();
    QCOMPARE(cells.rows(), rows.size());
    for (int row = 0; row < cells.rows(); ++row) {
        const QVariantList expected = rows.at(row).toList();
        // Compares with the scripted text, so the two conversions cannot pass by agreeing on a
        // wrong value.
        QCOMPARE(expected.at(1).toString(), texts.at(row));
        QCOMPARE(cells.row(row), expected);
        // QString's equality treats null and empty as the same, so the difference between a cell
        // of 0 bytes and one of 2 has to be checked separately, for the copied text and for the
        // view.
        QCOMPARE(cells.text(row, 1).isNull(), expected.at(1).toString().isNull());
        QCOMPARE(cells.textView(row, 1).isNull(), expected.at(1).toString().isNull());
    }
}
