// SPDX-License-Identifier: MIT
#include "historyentry.h"

#include "historyexpect.h"
#include "logcapture.h"
#include "loglines.h"

#include <QtTest>

#include <limits>

using namespace HistoryExpect;

// Rows that no settings table can hold: the entries of values that are not
// lists of cells, straight through CollectHistoryTable.

class TestHistoryEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void collect_data();
    void collect();
    void idAsQtJoinsIt_data();
    void idAsQtJoinsIt();
};

void TestHistoryEntry::initTestCase()
{
    // The expected logs include debug lines, so debug output has to be on before the first row
    // runs.
    LogLines::enableDebug(true);
}

// A table that is no list yields no entries and no log line. A row that is no list still yields
// one, built from whatever the message could read.
void TestHistoryEntry::collect_data()
{
    QTest::addColumn<QVariant>("table");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QVariantList>("expected"); // the index walked in order
    QTest::addColumn<QStringList>("log");

    const QString unknown = QStringLiteral(":/status/status-unknown-8.png");
    const QDateTime t0(QDate(2024, 1, 10), QTime(8, 0));

    QTest::newRow("invalid table") << QVariant() << "common" << QVariantList() << QStringList();
    QTest::newRow("table that is no list")
        << QVariant(QStringLiteral("rows")) << "common" << QVariantList() << QStringList();
    // The hash form leaves the message's time at its construction, so the entry is expected at
    // rebuildTime() and not at a fixed time.
    QTest::newRow("row read as a hash")
        << QVariant(QVariantList{QVariantHash{
               {"type", 101},
               {"importance", 3},
               {"content", QVariantHash{{"title", "From a hash"}, {"message", "ILURLShttp://h/ILURLE"}}}}})
        << "user"
        << QVariantList{entry(rebuildTime(), mainHash("From a hash", "user:0", ":/status/status-info-8.png"),
                              {urlLink(QString(), "http://h/")})}
        << QStringList{LogLines::debug(
               "\"NotificationsHistoryPlugin: \" ParseInfoLinkURLFromContentMessage: \"http://h/\"")};
    // One such row per case: rows built in the same millisecond tie, later first.
    QTest::newRow("row that is a text")
        << QVariant(QVariantList{QStringLiteral("text")}) << "common"
        << QVariantList{entry(rebuildTime(), mainHash(QString(), "common:0", unknown))} << QStringList();
    // Neither a list nor a hash: the type reads as 0, which gives the unknown icon and an empty
    // title.
    QTest::newRow("row that is a number")
        << QVariant(QVariantList{5}) << "user"
        << QVariantList{entry(rebuildTime(), mainHash(QString(), "user:0", unknown))} << QStringList();
    // Chained arg() calls would replace the tag's own placeholder: "%1:%2" with "tag%1" and then 0
    // gives "tag0:%2" instead of "tag%1:0".
    QTest::newRow("tag holding a placeholder")
        << QVariant(QVariantList{
               QVariantList{1, 101, 2, 0, 0, "", "T", "", "", "", "", 0, "2024-01-10T08:00:00", ""}})
        << "tag%1" << QVariantList{entry(t0, mainHash("T", "tag%1:0", ":/status/status-ok-8.png"))}
        << QStringList();
}

void TestHistoryEntry::collect()
{
    QFETCH(QVariant, table);
    QFETCH(QString, tag);
    QFETCH(QVariantList, expected);
    QFETCH(QStringList, log);

    HistoryIndex index;
    const QDateTime before = QDateTime::currentDateTime();
    QStringList lines;
    {
        // The inner scope ends the capture before the checks run.
        LogCapture capture;
        CollectHistoryTable(table, tag, index);
        lines = capture.lines();
    }
    const QDateTime after = QDateTime::currentDateTime();

    QVariantList actual;
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        // The key an entry is sorted by must equal the time stored as its first element.
        QCOMPARE(QVariant(it.key()), it.value().first());
        actual.append(QVariant(it.value()));
    }
    QString why;
    // Entries expected at rebuildTime() have no known time, so they are settled against the
    // before/after window first; the comparisons below depend on it.
    QVERIFY2(settleRebuildTimes(actual, expected, before, after, &why), qPrintable(why));
    QCOMPARE(render(actual), render(expected));
    QCOMPARE(actual, expected);
    QCOMPARE(lines, log);
}

void TestHistoryEntry::idAsQtJoinsIt_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("rowIndex");

    // Covers changes in the number of digits, negative numbers and both ends of int. The minimum,
    // -2147483648, has no positive counterpart in int, so forming digits by negating first would
    // overflow.
    for (const int index : {0, 9, 10, 12, 99999, 100000, std::numeric_limits<int>::max(), -1, -10,
                            std::numeric_limits<int>::min()})
        QTest::addRow("user, %d", index) << QStringLiteral("user") << index;
    QTest::newRow("an empty tag") << QString() << 7;
    // The first letter still fits Latin-1, the last character does not, so an id narrowed to 8
    // bits on the way would lose it.
    QTest::newRow("a tag beyond Latin-1 with a placeholder") << QStringLiteral("t\u00e4g%1\u20ac") << 42;
}

// The "id" is the tag, a colon and the row's index in decimal, as Qt joins them.
void TestHistoryEntry::idAsQtJoinsIt()
{
    QFETCH(QString, tag);
    QFETCH(int, rowIndex);

    const QVariantList row{1, 101, 2, 0, 0, "", "T", "", "", "", "", 0, "2024-01-10T08:00:00", ""};
    const HistoryEntry entry = BuildHistoryEntry(QVariant(row), tag, rowIndex);
    // Element 0 is the time and element 1 the hash with the id. Were the hash absent, the id would
    // be empty and the comparison would fail.
    const QString id = entry.value(1).toHash().value(QStringLiteral("id")).toString();
    QCOMPARE(id, tag + QLatin1Char(':') + QString::number(rowIndex));
    QVERIFY(!id.isNull());
}

QTEST_GUILESS_MAIN(TestHistoryEntry)
#include "tst_historyentry.moc"
