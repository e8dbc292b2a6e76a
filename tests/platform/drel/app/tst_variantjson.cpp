// SPDX-License-Identifier: MIT
// drel-host's JSON printing: its own writer gives the text that QJsonDocument
// gives for the same values, whatever they hold.

#include "variantjson.h"

#include "variableidentifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtTest>

#include <limits>

// Runs a table of QVariant values through two JSON routes and compares the bytes. One route
// converts with variantToJson and lets QJsonDocument print the result, the other calls appendJson
// directly. The expected text is thus computed in the test function, and the data function
// supplies values only, picked where a separate writer could differ: number formats, escapes, key
// order, nesting and times. A new case needs just another row.
class TestVariantJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesAsQJsonDocument_data()
    {
        QTest::addColumn<QVariant>("value");
        const QDateTime utc(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        QMultiMap<QString, QVariant> multi;
        // Two values go in under k, so the row built from this map shows which of them ends up in
        // the JSON object.
        multi.insert(QStringLiteral("k"), 1);
        multi.insert(QStringLiteral("k"), 2);
        multi.insert(QStringLiteral("a"), true);

        QTest::newRow("unset") << QVariant();
        QTest::newRow("booleans") << QVariant(QVariantList{true, false});
        // 4000000000 does not fit a signed 32-bit integer, -9007199254740993 is -(2^53 + 1), which
        // a double cannot hold, and the last number is 2^64 - 1, past the range of qlonglong.
        QTest::newRow("integers") << QVariant(QVariantList{0, -1, 2147483647, uint(4000000000u), qlonglong(-9007199254740993LL),
                                                           qulonglong(18446744073709551615ULL)});
        // JSON has no spelling for NaN or infinity. The float 0.3f becomes a double close to 0.3
        // but not equal to it, so its digits differ from those of 0.3.
        QTest::newRow("doubles") << QVariant(QVariantList{2.5, 1e21, 1e-7, 0.1, -0.0, float(0.3f),
                                                          std::numeric_limits<double>::quiet_NaN(),
                                                          std::numeric_limits<double>::infinity()});
        QTest::newRow("escapes") << QVariant(QStringLiteral("q\" b\\ \b\f\n\r\t \x01\x1f \x7f /"));
        QTest::newRow("non-ASCII") << QVariant(QString::fromUtf8("é € 𝄞 ü"));
        // The letter between them keeps the high and the low surrogate from forming a pair; side
        // by side they would be the clef of the row above.
        QTest::newRow("lone surrogates") << QVariant(QString(QChar(0xd834)) + QLatin1Char('a') + QChar(0xdd1e));
        QTest::newRow("empty and null texts") << QVariant(QVariantList{QString(), QString(QLatin1String(""))});
        // A hash has no order of its own. U+FFEE sorts after the clef by UTF-16 units (0xD834
        // comes first) but before it by code points, so the two orders can be told apart here.
        QTest::newRow("key order") << QVariant(QVariantHash{{QStringLiteral("z"), 1}, {QStringLiteral("A"), 2},
                                                            {QString::fromUtf8("é"), 3}, {QString::fromUtf8("𝄞"), 4},
                                                            {QString(QChar(0xffee)), 5}, {QString(), 6}});
        QTest::newRow("equal keys of a map") << QVariant(QVariantMap(multi));
        QTest::newRow("nested") << QVariant(QVariantList{utc, QVariantHash{{QStringLiteral("l"), QVariantList{}},
                                                                           {QStringLiteral("h"), QVariantHash{}}}});
        QTest::newRow("times") << QVariant(QVariantList{utc, QDateTime(), QDate(2024, 2, 29), QTime(1, 2, 3, 4),
                                                        QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 7), Qt::OffsetFromUTC, 3600)});
        // The offset of 3661 seconds is 1 h 1 min 1 s, which hours and minutes cannot express.
        // Date-times without an offset are local, so their text depends on the machine, equally
        // for both routes.
        QTest::newRow("date-times") << QVariant(QVariantList{
            QDateTime(QDate(999, 1, 2), QTime(3, 4, 5), Qt::UTC), QDateTime(QDate(-5, 1, 2), QTime(3, 4, 5), Qt::UTC),
            QDateTime(QDate(2024, 1, 15), QTime(10, 0)), QDateTime(QDate(2024, 7, 15), QTime(10, 0, 0, 250)),
            QDateTime(QDate(2024, 7, 15), QTime(23, 59, 59, 999), Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60)),
            QDateTime(QDate(2024, 7, 15), QTime(0, 0), Qt::OffsetFromUTC, 3661),
            QDateTime(QDate(2024, 7, 15), QTime(0, 0), Qt::OffsetFromUTC, 0),
            QDateTime(QDate(2024, 7, 15), QTime(0, 0, 0, 10), Qt::OffsetFromUTC, 14 * 3600)});
        QTest::newRow("identifier") << QVariant::fromValue(VariableIdentifier(QStringLiteral("@A\\B:c")));
        QTest::newRow("other types") << QVariant(QVariantList{QByteArray(), QByteArray("bytes"), QUrl(QStringLiteral("https://x.invalid/a b")),
                                                              QVariant::fromValue(short(5)), QChar(0x41),
                                                              QStringList{QStringLiteral("s")}, QSize(1, 2)});
    }
    void writesAsQJsonDocument()
    {
        QFETCH(QVariant, value);
        const QJsonValue json = variantToJson(value);
        // The document needs an array or object at its top, so the value is wrapped and the
        // brackets cut off again: "[5]" has size 3, and mid(1, 1) leaves "5".
        QByteArray expected = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        expected = expected.mid(1, expected.size() - 2);
        // Text already in the buffer shows that appendJson appends and does not overwrite.
        QByteArray written("prefix");
        appendJson(value, written);
        QCOMPARE(written, "prefix" + expected);
    }
};

QTEST_GUILESS_MAIN(TestVariantJson)
#include "tst_variantjson.moc"
