// SPDX-License-Identifier: MIT
#include "debuglines.h"

#include "frameworkconstants.h"

#include <QDebug>
#include <QtTest>

// The debug lines built without a QDebug stream against QDebug itself: the
// quoting of every kind of character it escapes or keeps, and whole lines as
// the message log receives them.

namespace {

// Shared at namespace scope because a Qt message handler is a plain function and cannot carry an
// object.
QStringList received;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    received.append(message);
}

// Taking the length from the list keeps NUL units and lone surrogates: {u'a', 0x01, 0x00, 0x1f,
// u'b'} gives five units, where a terminated literal would stop at the second.
QString fromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar *>(units.begin()), int(units.size()));
}

} // namespace

class TestDebugLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void asQDebugWritesIt_data();
    void asQDebugWritesIt();
};

void TestDebugLines::initTestCase()
{
    // Without this rule qDebug might send nothing, and the count of two messages below would fail.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    qInstallMessageHandler(keepMessage);
}

void TestDebugLines::cleanupTestCase()
{
    // A null handler puts Qt's default one back.
    qInstallMessageHandler(nullptr);
}

void TestDebugLines::asQDebugWritesIt_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("null") << QString();
    QTest::newRow("empty") << QString(QLatin1String(""));
    QTest::newRow("printable ASCII, blanks and punctuation")
        << QStringLiteral(" https://example.com/a?b=1&c=%20#x ~{}|'`");
    QTest::newRow("a double quote") << QStringLiteral("say \"hi\"");
    QTest::newRow("a backslash") << QStringLiteral("C:\\Program Files\\App");
    QTest::newRow("named controls") << QStringLiteral("a\bb\fc\nd\re\tf");
    QTest::newRow("other controls, NUL among them") << fromUnits({u'a', 0x01, 0x00, 0x1f, u'b'});
    QTest::newRow("DEL") << fromUnits({u'x', 0x7f, u'y'});
    // Hex digits right after an escape could be read as part of it, so this boundary has its own
    // row.
    QTest::newRow("an escape followed by hex digits") << fromUnits({0x01, u'A', u'f', u'0'});
    QTest::newRow("printable Latin-1") << QStringLiteral("caf\u00e9 \u00e0 \u00ff");
    QTest::newRow("C1 control") << fromUnits({u'a', 0x85, 0x9f});
    QTest::newRow("no-break space and soft hyphen") << fromUnits({0xa0, u'a', 0xad});
    QTest::newRow("format characters") << fromUnits({0x200b, 0x200e, 0xfeff});
    QTest::newRow("line and paragraph separators") << fromUnits({0x2028, 0x2029});
    QTest::newRow("CJK and the euro sign") << QStringLiteral("\u65e5\u672c \u20ac");
    QTest::newRow("private use and unassigned") << fromUnits({0xe000, 0xfdd0, 0xffff});
    // The pair encodes U+1F600, one character in two units; the next row's pair encodes U+F0001.
    QTest::newRow("a printable surrogate pair") << fromUnits({0xd83d, 0xde00, u'!'});
    QTest::newRow("a private-use surrogate pair") << fromUnits({0xdb80, 0xdc01});
    QTest::newRow("a lone high surrogate") << fromUnits({u'a', 0xd83d, u'b'});
    QTest::newRow("a lone high surrogate at the end") << fromUnits({u'a', 0xd83d});
    QTest::newRow("a lone low surrogate") << fromUnits({0xde00, u'a'});
}

void TestDebugLines::asQDebugWritesIt()
{
    QFETCH(QString, value);

    QString quoted;
    // The expected text comes from the Qt in use, not from fixed strings. The temporary QDebug
    // ends with the statement, so quoted is complete before the comparison.
    QDebug(&quoted).nospace() << value;
    QCOMPARE(debugQuoted(value), quoted);

    // The whole line, through the message log both ways.
    const char *label = "ParseInfoLinkURLFromContentMessage:";
    received.clear();
    qDebug() << logPrefix << label << value;
    // debugLine returns a finished QString; without noquote, QDebug would quote and escape it a
    // second time.
    qDebug().noquote() << debugLine(label, value);
    // This check returns on failure, so the indexing below stays within the list.
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(1), received.at(0));
}

QTEST_GUILESS_MAIN(TestDebugLines)
#include "tst_debuglines.moc"
