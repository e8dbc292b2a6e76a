// SPDX-License-Identifier: MIT
#include "contentmarkup.h"

#include "logcapture.h"
#include "loglines.h"

#include <QtTest>

namespace {

// The inner quotes are part of the expected log text, as is the blank after them.
const QString Prefix = QStringLiteral("\"NotificationsHistoryPlugin: \" ");

// quotedValue must arrive with its quotes and escapes, since this only joins the parts: "\"u\""
// ends the line with ParseInfoLinkURLFromContentMessage: "u".
QString urlLine(const QString &quotedValue)
{
    return LogLines::debug(Prefix + QStringLiteral("ParseInfoLinkURLFromContentMessage: ") + quotedValue);
}
QString textLine(const QString &quotedValue)
{
    return LogLines::debug(Prefix + QStringLiteral("ParseLocalizedInfoLinkTooltipFromContentMessage: ")
                             + quotedValue);
}
QString pathLine(const QString &quotedValue)
{
    return LogLines::debug(Prefix + QStringLiteral("ParseInfoLinkPathFromContentMessage: ") + quotedValue);
}

// One sub-item is a list holding one hash. A body without a sub-item is expected to give an empty
// list instead, so subItem with an empty text is a different expectation.
QVariantList subItem(const QString &text)
{
    return {QVariantHash{{QStringLiteral("column2"), text}}};
}

// Null and empty texts differ here; QCOMPARE alone takes them as equal.
bool sameText(const QString &a, const QString &b)
{
    return a == b && a.isNull() == b.isNull();
}

// Null is shown without quotes, so a failure message tells it from an empty text, shown as "", and
// from the literal text "<null>".
QString show(const QString &text)
{
    return text.isNull() ? QStringLiteral("<null>") : QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Each row of the parsing table runs twice, once with the plain message and once with a
// ContentMarkup built from it, and must give the same values and log lines. A second table checks
// the marker positions themselves. Debug output is on for the whole class, except inside
// noDebugLinesWhenDisabled, which turns it on again before its checks.
class TestContentMarkup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parses_data();
    void parses();
    // Qt Test finds a slot's rows by the suffix _data, so this forwarding gives both parsing tests
    // the same table.
    void parsesFromMarkerPositions_data() { parses_data(); }
    void parsesFromMarkerPositions();
    void findsEveryMarker_data();
    void findsEveryMarker();
    void noDebugLinesWhenDisabled();
};

void TestContentMarkup::initTestCase()
{
    // The expected lines are debug messages; with that category filtered out, the rows that expect
    // a line would fail.
    LogLines::enableDebug(true);
}

void TestContentMarkup::parses_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantList>("subItems");
    QTest::addColumn<QStringList>("log"); // URL, link text, path, in that order

    // Null is expected where no value is found, empty where the start marker is found with nothing
    // after it or before the end marker. sameText keeps the two apart.
    const QString null;
    const QString empty = QLatin1String("");

    QTest::newRow("no markers") << "Your protection is up to date." << null << null << null
                                << QVariantList() << QStringList();
    QTest::newRow("empty message") << QString() << null << null << null << QVariantList()
                                   << QStringList();
    QTest::newRow("url inside prose")
        << "Read more at ILURLShttps://example.com/a?b=1&c=2ILURLE today."
        << "https://example.com/a?b=1&c=2" << null << null << QVariantList()
        << QStringList{urlLine("\"https://example.com/a?b=1&c=2\"")};
    QTest::newRow("url start only") << "ILURLShttps://example.com" << null << null << null
                                    << QVariantList() << QStringList();
    // The start marker is found at 2, after two extra I's, so the value begins at 8. The cut-off
    // ILURL at 9 does not end it; the full end marker at 14 does, which leaves the six characters
    // "xILURL".
    QTest::newRow("markers among near-markers")
        << "IIILURLSxILURLILURLE ILURLSyILURLE" << "xILURL" << null << null << QVariantList()
        << QStringList{urlLine("\"xILURL\"")};
    QTest::newRow("marker cut off at the end") << "ILURLSaILURL" << null << null << null << QVariantList()
                                               << QStringList();
    QTest::newRow("url end only") << "https://example.comILURLE" << null << null << null
                                  << QVariantList() << QStringList();
    // An empty value is still a found value, so it is logged, unlike a missing one.
    QTest::newRow("url empty") << "xILURLSILURLEy" << empty << null << null << QVariantList()
                               << QStringList{urlLine("\"\"")};
    // Only the first end marker counts. It stands at 1, before the start marker at 8, so the value
    // runs from 14 to the end of the message and takes in the second end marker as plain text.
    QTest::newRow("url end before and after start")
        << "aILURLEbILURLScdILURLEe" << "cdILURLEe" << null << null << QVariantList()
        << QStringList{urlLine("\"cdILURLEe\"")};
    // Again the end marker comes first, but the start marker closes the message, so the remaining
    // text is empty and not null.
    QTest::newRow("url start at the very end") << "aILURLEbILURLS" << empty << null << null
                                               << QVariantList() << QStringList{urlLine("\"\"")};
    // The value would begin at 6, exactly where the end marker stands, which gives a length of
    // zero.
    QTest::newRow("url markers overlapping")
        << "ILURLSILURLE" << empty << null << null << QVariantList() << QStringList{urlLine("\"\"")};
    QTest::newRow("two url pairs") << "ILURLSfirstILURLE and ILURLSsecondILURLE" << "first" << null
                                   << null << QVariantList() << QStringList{urlLine("\"first\"")};
    QTest::newRow("lower case markers")
        << "ilurlsuilurle illttstilltte ilpathspilpathe si2cssi2ce" << null << null << null
        << QVariantList() << QStringList();
    // Markers are case-sensitive: only the end marker matches here, and without a start marker
    // there is no value.
    QTest::newRow("mixed case markers") << "IlUrLSuILURLE" << null << null << null << QVariantList()
                                        << QStringList();
    QTest::newRow("link text") << "ILLTTSMore informationILLTTE" << null << "More information" << null
                               << QVariantList() << QStringList{textLine("\"More information\"")};
    QTest::newRow("link text beyond ASCII") << QString::fromUtf8("ILLTTSMehr über unsILLTTE") << null
                                            << QString::fromUtf8("Mehr über uns") << null
                                            << QVariantList()
                                            << QStringList{textLine(QString::fromUtf8("\"Mehr über uns\""))};
    // The message holds single backslashes, while the log line shows each one doubled by the
    // quoting.
    QTest::newRow("path") << "Start ILPATHSC:\\Program Files\\App\\app.exeILPATHE now" << null << null
                          << "C:\\Program Files\\App\\app.exe" << QVariantList()
                          << QStringList{pathLine("\"C:\\\\Program Files\\\\App\\\\app.exe\"")};
    QTest::newRow("path markers' common beginning only") << "see ILPATH here ILPATH" << null << null
                                                         << null << QVariantList() << QStringList();
    // The end marker is found at 7, but ILPATH without its S is no start marker, so the value
    // stays null.
    QTest::newRow("path end marker only after common beginning")
        << "ILPATH ILPATHE" << null << null << null << QVariantList() << QStringList();
    // Sub-items are parsed without a log line, hence the empty list here.
    QTest::newRow("sub-item") << "Scan SI2CS3 threats removedSI2CE" << null << null << null
                              << subItem("3 threats removed") << QStringList();
    QTest::newRow("sub-item empty") << "SI2CSSI2CE" << null << null << null << subItem(empty)
                                    << QStringList();
    QTest::newRow("sub-item start only") << "SI2CS3 threats" << null << null << null << QVariantList()
                                         << QStringList();
    // Sub-items follow the same rule as URLs: the end marker at 1 lies before the start marker at
    // 7, so the text runs from 12 to the end.
    QTest::newRow("sub-item end before start")
        << "xSI2CEySI2CSz" << null << null << null << subItem("z") << QStringList();
    // The body has the pairs in another order than the log, because the lines follow the order of
    // the parse calls, not the positions in the message.
    QTest::newRow("every value")
        << "SI2CSsubSI2CE ILLTTSOpenILLTTE ILURLShttp://u/ILURLE ILPATHS/usr/bin/appILPATHE"
        << "http://u/" << "Open" << "/usr/bin/app" << subItem("sub")
        << QStringList{urlLine("\"http://u/\""), textLine("\"Open\""), pathLine("\"/usr/bin/app\"")};
    QTest::newRow("value with quotes") << "ILLTTSsay \"hi\"ILLTTE" << null << "say \"hi\"" << null
                                       << QVariantList()
                                       << QStringList{textLine("\"say \\\"hi\\\"\"")};
}

void TestContentMarkup::parses()
{
    QFETCH(QString, message);
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(QVariantList, subItems);
    QFETCH(QStringList, log);

    // The capture must exist before the first parse call, and the calls must keep the order URL,
    // link text, path, which is the order of the log column.
    LogCapture capture;
    const QString actualUrl = ParseInfoLinkURLFromContentMessage(message);
    const QString actualText = ParseLocalizedInfoLinkTooltipFromContentMessage(message);
    const QString actualPath = ParseInfoLinkPathFromContentMessage(message);
    const QVariantList actualSubItems = ParseSubItemsFromContentMessage(message);
    const QStringList lines = capture.lines();

    QVERIFY2(sameText(actualUrl, url), qPrintable(show(actualUrl)));
    QVERIFY2(sameText(actualText, text), qPrintable(show(actualText)));
    QVERIFY2(sameText(actualPath, path), qPrintable(show(actualPath)));
    QCOMPARE(actualSubItems, subItems);
    QCOMPARE(lines, log);
}

// The same values and lines when the body is searched once for all markers.
void TestContentMarkup::parsesFromMarkerPositions()
{
    QFETCH(QString, message);
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(QVariantList, subItems);
    QFETCH(QStringList, log);

    LogCapture capture;
    // One object serves all four calls below, so none of them may change what the next one finds.
    const ContentMarkup markup(message);
    const QString actualUrl = ParseInfoLinkURLFromContentMessage(markup);
    const QString actualText = ParseLocalizedInfoLinkTooltipFromContentMessage(markup);
    const QString actualPath = ParseInfoLinkPathFromContentMessage(markup);
    const QVariantList actualSubItems = ParseSubItemsFromContentMessage(markup);
    const QStringList lines = capture.lines();

    QVERIFY2(sameText(actualUrl, url), qPrintable(show(actualUrl)));
    QVERIFY2(sameText(actualText, text), qPrintable(show(actualText)));
    QVERIFY2(sameText(actualPath, path), qPrintable(show(actualPath)));
    QCOMPARE(actualSubItems, subItems);
    QCOMPARE(lines, log);
}

// Every marker of the list, found where it first occurs and nowhere else:
// alone in its pair, behind a cut-off copy of itself, and with all the others
// in one body, the pairs in reverse order.
void TestContentMarkup::findsEveryMarker_data()
{
    QTest::addColumn<QString>("message");
    // One position for each marker, indexed by its enumerator, with -1 for a marker that does not
    // occur.
    QTest::addColumn<QVector<int>>("positions");

    QStringList pairs;
// For ILURLS and ILURLE, "alone" puts the start at 1 and the end at 2 + 6 = 8; the second pair
// behind them must not be reported. In the cut-off row, five letters and an x come before the
// start at 6, and the end follows at 2 * 6 + 6 = 18. Prepending each pair reverses the order for
// the last row.
#define NH_MARKER_ROWS(name, start, end) \
    { \
        const QString s = QStringLiteral(start); \
        const QString e = QStringLiteral(end); \
        QVector<int> alone(ContentMarkup::Count, -1); \
        alone[ContentMarkup::name##Start] = 1; \
        alone[ContentMarkup::name##End] = 2 + s.size(); \
        QTest::newRow(#name " alone") << "x" + s + "v" + e + "x" + s + e << alone; \
        QVector<int> cut(ContentMarkup::Count, -1); \
        cut[ContentMarkup::name##Start] = s.size(); \
        cut[ContentMarkup::name##End] = 2 * s.size() + e.size(); \
        QTest::newRow(#name " behind a cut-off copy") \
            << s.left(s.size() - 1) + "x" + s + e.left(e.size() - 1) + "x" + e << cut; \
        pairs.prepend(s + "v" + e); \
    }
    NH_CONTENT_MARKERS(NH_MARKER_ROWS)
#undef NH_MARKER_ROWS
    const QString all = pairs.join(QLatin1Char(' '));
    // The start and end of each pair are appended in list order, which must match the order of the
    // enumerators, since the test compares by index.
    QVector<int> positions;
// QString::indexOf serves as the independent reference, so these positions need no counting by
// hand.
#define NH_MARKER_POSITIONS(name, start, end) \
    positions << int(all.indexOf(QStringLiteral(start))) << int(all.indexOf(QStringLiteral(end)));
    NH_CONTENT_MARKERS(NH_MARKER_POSITIONS)
#undef NH_MARKER_POSITIONS
    QTest::newRow("all, in reverse order") << all << positions;
}

void TestContentMarkup::findsEveryMarker()
{
    QFETCH(QString, message);
    QFETCH(QVector<int>, positions);

    const ContentMarkup markup(message);
    QVector<int> found;
    // This relies on the enumerators running from 0 without gaps up to Count.
    for (int marker = 0; marker < ContentMarkup::Count; ++marker)
        found << markup.position(ContentMarkup::Marker(marker));
    QCOMPARE(found, positions);
}

void TestContentMarkup::noDebugLinesWhenDisabled()
{
    const QString message = QStringLiteral("ILURLSuILURLE ILLTTStILLTTE ILPATHSpILPATHE");
    LogLines::enableDebug(false);
    QStringList lines;
    QString url, text, path;
    {
        // The inner scope ends the capture, and so restores the previous message handler, before
        // any check runs.
        LogCapture capture;
        url = ParseInfoLinkURLFromContentMessage(message);
        text = ParseLocalizedInfoLinkTooltipFromContentMessage(message);
        path = ParseInfoLinkPathFromContentMessage(message);
        lines = capture.lines();
    }
    // This must come before the checks: a failing QCOMPARE returns at once and would leave debug
    // lines off for later tests.
    LogLines::enableDebug(true);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QStringList{url, text, path}), (QStringList{"u", "t", "p"}));
    QCOMPARE(lines, QStringList());
}

QTEST_GUILESS_MAIN(TestContentMarkup)
#include "tst_contentmarkup.moc"
