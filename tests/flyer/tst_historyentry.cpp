// SPDX-License-Identifier: MIT
#include "historyentry.h"

#include <QtTest>

#include <limits>

// An entry's id for any tag and row index; the entries themselves are
// built from a table's cells, tested through the real store in
// tst_historylist.

class TestHistoryEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idAsQtJoinsIt_data();
    void idAsQtJoinsIt();
};

void TestHistoryEntry::idAsQtJoinsIt_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("rowIndex");

    for (const int index : {0, 9, 10, 12, 99999, 100000, std::numeric_limits<int>::max(), -1, -10,
                            std::numeric_limits<int>::min()})
        QTest::addRow("user, %d", index) << QStringLiteral("user") << index;
    QTest::newRow("an empty tag") << QString() << 7;
    QTest::newRow("a tag holding a placeholder") << QStringLiteral("tag%1") << 0;
    QTest::newRow("a tag beyond Latin-1 with a placeholder") << QStringLiteral("t\u00e4g%1\u20ac") << 42;
}

// The "id" is the tag, a colon and the row's index in decimal, as Qt joins them.
void TestHistoryEntry::idAsQtJoinsIt()
{
    QFETCH(QString, tag);
    QFETCH(int, rowIndex);

    const QString id = HistoryEntryId(tag, rowIndex);
    QCOMPARE(id, tag + QLatin1Char(':') + QString::number(rowIndex));
    QVERIFY(!id.isNull());
}

QTEST_GUILESS_MAIN(TestHistoryEntry)
#include "tst_historyentry.moc"
