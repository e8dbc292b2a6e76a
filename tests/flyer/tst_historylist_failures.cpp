// SPDX-License-Identifier: MIT
#include "historylist.h"

#include "frameworkconstants.h"
#include "historyentry.h"

#include "kexfixture.h"
#include "kexsettings.h"
#include "logcapture.h"
#include "loglines.h"
#include "settingslibraryloader.h"

#include <QtTest>

#include <functional>
#include <memory>

// The failures of the list builder that a real store does not produce on
// demand, against the scriptable settings library.

namespace {

// Drives the list builder into errors by scripting the answers of a fixture library, and checks
// the list, the log lines and the library calls that result. A script sets up the table contents
// and then makes a chosen call fail by its index; the builder looks up the common table first and
// the per-user one second. A failure in either table is expected to leave the caller's list as it
// was. Another test reads the same rows under different answers to a buffer that is too small and
// expects the same list.
const QString Prefix = QStringLiteral("\"NotificationsHistoryPlugin: \" ");
// A fixed name is enough here, since the fixture answers for any table handle alike.
const QString UserTable = QStringLiteral("NQ_HistoricalUserFlyers.S-1-5-21-1-2-3-1001");

QString noEntriesLine()
{
    return LogLines::debug(Prefix + QStringLiteral("No historical entries found"));
}

// Expected when the lookup itself fails. The double spaces belong to the text that is compared.
QString lookupLine(const QString &table, int code)
{
    return LogLines::critical(Prefix
                                + QStringLiteral("Failed to get flyers table  \"%1\" , error:  %2")
                                      .arg(table, QString::fromUtf8(KEXSettings::errorDescription(code))));
}

// Expected when the table was opened but its columns, size or cells can't be read.
QString contentLine(const QString &table, int code)
{
    return LogLines::critical(Prefix
                                + QStringLiteral("Failed to get content for table  \"%1\" , error:  %2")
                                      .arg(table, QString::fromUtf8(KEXSettings::errorDescription(code))));
}

// Every table handle of the fixture answers with one flyer row.
void oneFlyerRow()
{
    // Type 0 marks the number columns and 3 the text columns, in the order of a flyer row's 14
    // cells.
    const int types[14] = {0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 0, 3, 3};
    KexFixture::setDimensions(1, 14);
    for (uint32_t column = 0; column < 14; ++column)
        KexFixture::setColumnType(column, types[column]);
    // The zeros from column 5 to 10 and at 12 and 13 only fill places, since those columns take
    // their value from texts.
    const int numbers[14] = {1, 101, 2, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const char *texts[14] = {nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             "up",
                             "Title",
                             "Body",
                             "Close",
                             "Open",
                             "ctx",
                             nullptr,
                             "2024-01-10T08:00:00",
                             "S-1-5-21-1-2-3-1001"};
    for (uint32_t column = 0; column < 14; ++column) {
        // The column's type picks the array, so the null texts of number columns are not used.
        if (types[column] == 0)
            KexFixture::setIntCell(0, column, numbers[column]);
        else
            KexFixture::setTextCell(0, column, QString::fromLatin1(texts[column]));
    }
}

int countCalls(const QStringList &log, const QString &function)
{
    int count = 0;
    // The opening bracket is part of the match, so a function whose name merely begins the same
    // way isn't counted.
    for (const QString &line : log)
        count += line.startsWith(function + QLatin1Char('(')) ? 1 : 0;
    return count;
}

int countOpenedTables(const QStringList &log)
{
    int count = 0;
    // Counts lookups whose logged result is 0. A failed lookup opens nothing and so needs no
    // release.
    for (const QString &line : log)
        count
            += line.startsWith(QLatin1String("KEXSettingsGetTable(")) && line.contains(QLatin1String(") = 0"))
            ? 1
            : 0;
    return count;
}

// Every table handle answers with these flyer rows: texts longer and
// shorter than the ones before them, empty and null ones among them.
void flyerRowsOfVaryingTexts()
{
    const int types[14] = {0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 0, 3, 3};
    // The third title is null and the fourth empty, which the text helper below writes in
    // different ways.
    const QStringList titles{"A title longer than the next ones", "Short", QString(), "", "The longest title of them all, by far"};
    const QStringList bodies{"Body ILURLShttps://example.com/aILURLE", "B", "",
                             "A body much longer than any before it, with an end", QString()};
    KexFixture::setDimensions(uint32_t(titles.size()), 14);
    for (uint32_t column = 0; column < 14; ++column)
        KexFixture::setColumnType(column, types[column]);
    for (int row = 0; row < titles.size(); ++row) {
        const auto r = uint32_t(row);
        for (uint32_t column = 0; column < 14; ++column) {
            // Column 1 makes the row type 101, and column 2 uses the row number as importance, so
            // the five rows run from 0 to 4.
            if (types[column] == 0)
                KexFixture::setIntCell(r, column, column == 1 ? 101 : column == 2 ? row : 1);
        }
        const auto text = [r](uint32_t column, const QString &value) {
            // A null string becomes a cell set from an empty byte array, while an empty one goes
            // through the text function.
            if (value.isNull())
                KexFixture::setCell(r, column, QByteArray());
            else
                KexFixture::setTextCell(r, column, value);
        };
        text(5, QStringLiteral("up"));
        text(6, titles.at(row));
        text(7, bodies.at(row));
        text(8, row % 2 ? QStringLiteral("Close") : QString());
        // Cuts the 30 characters to 30, 24, 18, 12 and 6, so each text is shorter than the one
        // before it. Text left over from a longer read would show.
        text(9, QStringLiteral("Open the details of this flyer").left(30 - 6 * row));
        text(10, QString());
        // Gives the days 10, 12, 14, 11 and 13 for rows 0 to 4: distinct times that aren't in row
        // order, so the list has to be sorted.
        text(12, QStringLiteral("2024-01-%1T08:00:00").arg(10 + (row * 7) % 5));
        text(13, QStringLiteral("S-1-5-21-1-2-3-1001"));
    }
}

} // namespace

using Script = std::function<void()>;
// Lets a std::function be stored in a QVariant, which a test data column needs.
Q_DECLARE_METATYPE(Script)

class TestHistoryListFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void failures_data();
    void failures();
    void sameListWhateverTheTooSmallAnswer_data();
    void sameListWhateverTheTooSmallAnswer();
};

void TestHistoryListFailures::initTestCase()
{
    LogLines::enableDebug(true);
    QString error;
    QVERIFY2(KexFixture::load(&error), qPrintable(error));
    QVERIFY(loadSettingsLibrary());
}

// Index 0 of a scripted lookup is the common table and 1 the per-user one. The appended count is 2
// or 0, since one failing table discards the rows of both.
void TestHistoryListFailures::failures_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("lookups");
    QTest::addColumn<int>("appended");

    const QString common = CommonHistoryTableName;

    QTest::newRow("both tables read: the baseline")
        << Script([] { oneFlyerRow(); }) << QStringList() << 2 << 2;

    // The first failure ends the read, so just one lookup is expected.
    QTest::newRow("common lookup fails: per-user table not read") << Script([] {
        oneFlyerRow();
        KexFixture::setResultAt("KEXSettingsGetTable", 0, 4);
    }) << QStringList{lookupLine(common, 4)} << 1 << 0;
    // The common table's row has been read by then, but it must not reach the caller's list.
    QTest::newRow("per-user lookup fails: common rows not appended") << Script([] {
        oneFlyerRow();
        KexFixture::setResultAt("KEXSettingsGetTable", 1, 4);
    }) << QStringList{lookupLine(UserTable, 4)} << 2 << 0;
    // The fixture answers 1, but the expected description is that of code 1000000.
    QTest::newRow("per-user lookup fails with a code outside the table") << Script([] {
        oneFlyerRow();
        KexFixture::setResultAt("KEXSettingsGetTable", 1, 1);
    }) << QStringList{lookupLine(UserTable, 1000000)} << 2 << 0;
    // Code 3 means a missing table: it is logged as having no entries and the read goes on. Code 5
    // on the second lookup ends it.
    QTest::newRow("common missing, per-user lookup fails") << Script([] {
        oneFlyerRow();
        KexFixture::setResultAt("KEXSettingsGetTable", 0, 3);
        KexFixture::setResultAt("KEXSettingsGetTable", 1, 5);
    }) << QStringList{noEntriesLine(), lookupLine(UserTable, 5)}
                                                           << 2 << 0;
    // The column type applies to both tables, but the common one is read first and fails, so the
    // per-user lookup isn't reached.
    QTest::newRow("common conversion fails on an unreadable column") << Script([] {
        oneFlyerRow();
        KexFixture::setColumnType(4, 2);
    }) << QStringList{contentLine(common, 2)} << 1 << 0;
    QTest::newRow("per-user conversion fails") << Script([] {
        oneFlyerRow();
        KexFixture::setResultAt("KEXSettingsTableGetDimensions", 1, 6);
    }) << QStringList{contentLine(UserTable, 6)}
                                               << 2 << 0;
    // One row takes 22 value calls: 6 for numbers and 2 for each of 8 texts. Indexes 0 to 21
    // belong to the common table, so 30 is the ninth call for the per-user one.
    QTest::newRow("per-user cell read fails") << Script([] {
        oneFlyerRow();
        KexFixture::setResultAt("KEXSettingsTableGetValue", 30, 1);
    }) << QStringList{contentLine(UserTable, 1000000)}
                                              << 2 << 0;
}

void TestHistoryListFailures::failures()
{
    QFETCH(Script, script);
    QFETCH(QStringList, log);
    QFETCH(int, lookups);
    QFETCH(int, appended);

    // Clears what the case before scripted, so that a case starts from the same state whichever
    // ran earlier.
    KexFixture::reset();
    script();
    auto client = std::make_unique<KEXSettings>(KEXSettings::UserSettings, 1u);
    QCOMPARE(client->lastError(), 0);
    // Drops the calls made while the client was opened, leaving the builder's own to be counted.
    KexFixture::clearCallLog();

    const QVariant earlier = QStringLiteral("earlier element");
    QVariantList flyers{earlier};
    QStringList lines;
    {
        LogCapture capture;
        ::readFlyersHistory(*client, UserTable, flyers);
        lines = capture.lines();
    }
    const QStringList calls = KexFixture::callLog();

    QCOMPARE(flyers.size(), 1 + appended);
    // The element that was there before must still come first, also when the read failed.
    QCOMPARE(flyers.first(), earlier);
    QCOMPARE(lines, log);
    QCOMPARE(countCalls(calls, QStringLiteral("KEXSettingsGetTable")), lookups);
    // Every table opened is released again, whichever way the read ended.
    QCOMPARE(countCalls(calls, QStringLiteral("KEXSettingsTableDelete")), countOpenedTables(calls));
    client.reset();
}

void TestHistoryListFailures::sameListWhateverTheTooSmallAnswer_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("code 5, buffer too small") << 5;
    QTest::newRow("success with the size it needs") << 0;
    QTest::newRow("code 6") << 6;
}

// Every text is read with its size asked first, so a library's answer to a
// buffer that is too small never matters: the list and the log lines are
// those of the fixture's own answer.
void TestHistoryListFailures::sameListWhateverTheTooSmallAnswer()
{
    QFETCH(int, answer);

    KexFixture::reset();
    flyerRowsOfVaryingTexts();
    auto client = std::make_unique<KEXSettings>(KEXSettings::UserSettings, 1u);
    QCOMPARE(client->lastError(), 0);

    QVariantList expected;
    QStringList expectedLines;
    {
        LogCapture capture;
        ::readFlyersHistory(*client, UserTable, expected);
        expectedLines = capture.lines();
    }
    // Five rows from each of the two tables.
    QCOMPARE(expected.size(), 10);

    // Set after the reference list was read, so that one rests on the fixture's own answer.
    KexFixture::setTooSmallAnswer(answer);
    // The count at the end is for the second read alone: 2 tables of 5 rows with 22 calls each,
    // 220 in all.
    KexFixture::clearCallLog();
    QVariantList flyers;
    QStringList lines;
    {
        LogCapture capture;
        ::readFlyersHistory(*client, UserTable, flyers);
        lines = capture.lines();
    }
    QCOMPARE(flyers, expected);
    QCOMPARE(lines, expectedLines);
    // 6 numbers and 8 texts of two calls each, per row of both tables.
    QCOMPARE(countCalls(KexFixture::callLog(), QStringLiteral("KEXSettingsTableGetValue")), 2 * 5 * (6 + 8 * 2));
    client.reset();
}

QTEST_GUILESS_MAIN(TestHistoryListFailures)
#include "tst_historylist_failures.moc"
