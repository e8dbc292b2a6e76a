// SPDX-License-Identifier: MIT
#include "contentmarkup.h"

#include "logcapture.h"
#include "loglines.h"

#include <QtTest>

namespace {

// Tests how values are cut out of a message body between pairs of start and end markers, and which
// debug lines this writes. parses_data() states the expected values as Parsed records; parses()
// runs the free functions over those rows and parsesFromMarkerPositions() a ContentMarkup object,
// and both hand their results and the captured lines to compare(). The other two data functions
// build their rows from the NH_CONTENT_MARKERS list. The debug filter rule holds for the whole
// process, so initTestCase() has to switch it on before rows that expect log lines run.
const QString Prefix = QStringLiteral("\"NotificationsHistoryPlugin: \" ");

// quotedValue must already carry its quotes and escapes, because the line is built by plain
// joining.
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

// Even an empty text gives a list with one hash in it, which keeps "found but empty" apart from
// the empty list that means no sub-item.
QVariantList subItem(const QString &text)
{
    return {QVariantHash{{QStringLiteral("column2"), text}}};
}

// Null and empty texts differ here; QCOMPARE alone takes them as equal.
bool sameText(const QString &a, const QString &b)
{
    return a == b && a.isNull() == b.isNull();
}

// Gives null its own form, as a null and an empty text would otherwise look alike in a failure
// message.
QString show(const QString &text)
{
    return text.isNull() ? QStringLiteral("<null>") : QLatin1Char('"') + text + QLatin1Char('"');
}

// What the parses give for one body: nothing found unless a row says so.
// Each value found writes its debug line, its text quoted as QDebug quotes
// it (given where that is more than the value in double quotes).
struct Parsed
{
    // Null means the pair was not found, empty that it was found with nothing in between; log()
    // and compare() both depend on the difference.
    QString url, text, path;
    // Stays null unless a row supplies the escaped form, in which case log() uses that instead of
    // adding quotes itself.
    QString urlQuoted, textQuoted, pathQuoted;
    QVariantList subItems;

    // Returns the record itself, so that a row can chain several values in one expression.
    Parsed &withUrl(const QString &value, const QString &quoted = QString())
    {
        url = value;
        urlQuoted = quoted;
        return *this;
    }
    Parsed &withText(const QString &value, const QString &quoted = QString())
    {
        text = value;
        textQuoted = quoted;
        return *this;
    }
    Parsed &withPath(const QString &value, const QString &quoted = QString())
    {
        path = value;
        pathQuoted = quoted;
        return *this;
    }
    // Takes no quoted form, since log() expects no line for a sub-item.
    Parsed &withSubItem(const QString &value)
    {
        subItems = subItem(value);
        return *this;
    }
    // URL, link text, path, in that order.
    QStringList log() const
    {
        QStringList lines;
        auto quote = [](const QString &value, const QString &quoted) {
            return quoted.isNull() ? QLatin1Char('"') + value + QLatin1Char('"') : quoted;
        };
        // An empty URL still gets its line, ending in a bare pair of quotes; only a null one is
        // left out.
        if (!url.isNull())
            lines << urlLine(quote(url, urlQuoted));
        if (!text.isNull())
            lines << textLine(quote(text, textQuoted));
        if (!path.isNull())
            lines << pathLine(quote(path, pathQuoted));
        return lines;
    }
};

// A failing check macro returns from this function alone, so callers make it their last statement.
// The lines are compared in order, so callers also have to read URL, link text and path in the
// order log() lists them.
void compare(const Parsed &actual, const Parsed &expected, const QStringList &lines)
{
    QVERIFY2(sameText(actual.url, expected.url), qPrintable(show(actual.url)));
    QVERIFY2(sameText(actual.text, expected.text), qPrintable(show(actual.text)));
    QVERIFY2(sameText(actual.path, expected.path), qPrintable(show(actual.path)));
    QCOMPARE(actual.subItems, expected.subItems);
    QCOMPARE(lines, expected.log());
}

} // namespace

// Lets a Parsed travel in a test data column and come back through QFETCH. The macro has to stand
// outside any namespace and after the complete type.
Q_DECLARE_METATYPE(Parsed)

class TestContentMarkup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parses_data();
    void parses();
    // Qt Test calls the slot with the _data suffix to fill the table for its partner; forwarding
    // keeps both readers on the same rows.
    void parsesFromMarkerPositions_data() { parses_data(); }
    void parsesFromMarkerPositions();
    void findsEveryMarker_data();
    void findsEveryMarker();
    void cutsEveryPair_data();
    void cutsEveryPair();
    void noDebugLinesWhenDisabled();
};

void TestContentMarkup::initTestCase()
{
    LogLines::enableDebug(true);
}

void TestContentMarkup::parses_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<Parsed>("expected");

    // Built from "" and therefore empty but not null: rows using it expect a pair that was found.
    const QString empty = QLatin1String("");

    QTest::newRow("no markers") << "Your protection is up to date." << Parsed();
    QTest::newRow("empty message") << QString() << Parsed();
    QTest::newRow("url inside prose") << "Read more at ILURLShttps://example.com/a?b=1&c=2ILURLE today."
                                      << Parsed().withUrl("https://example.com/a?b=1&c=2");
    QTest::newRow("url start only") << "ILURLShttps://example.com" << Parsed();
    // The start marker begins at 2, after two stray letters, so the value begins at 8. The ILURL
    // at 9 lacks its last letter and stays part of the value, which ends where the full end marker
    // begins at 14.
    QTest::newRow("markers among near-markers") << "IIILURLSxILURLILURLE ILURLSyILURLE" << Parsed().withUrl("xILURL");
    QTest::newRow("marker cut off at the end") << "ILURLSaILURL" << Parsed();
    QTest::newRow("url end only") << "https://example.comILURLE" << Parsed();
    QTest::newRow("url empty") << "xILURLSILURLEy" << Parsed().withUrl(empty);
    // The first end marker counts even when it stands before the start: it is at 1, the start at
    // 8. The value then runs from 14 to the end of the body, with the second end marker left in
    // it.
    QTest::newRow("url end before and after start") << "aILURLEbILURLScdILURLEe" << Parsed().withUrl("cdILURLEe");
    QTest::newRow("url start at the very end") << "aILURLEbILURLS" << Parsed().withUrl(empty);
    QTest::newRow("url markers overlapping") << "ILURLSILURLE" << Parsed().withUrl(empty);
    QTest::newRow("two url pairs") << "ILURLSfirstILURLE and ILURLSsecondILURLE" << Parsed().withUrl("first");
    QTest::newRow("lower case markers") << "ilurlsuilurle illttstilltte ilpathspilpathe si2cssi2ce" << Parsed();
    QTest::newRow("mixed case markers") << "IlUrLSuILURLE" << Parsed();
    QTest::newRow("link text") << "ILLTTSMore informationILLTTE" << Parsed().withText("More information");
    QTest::newRow("link text beyond ASCII") << QString::fromUtf8("ILLTTSMehr über unsILLTTE")
                                            << Parsed().withText(QString::fromUtf8("Mehr über uns"));
    // QDebug doubles each backslash when it quotes a text, so the logged form has to be given
    // separately.
    QTest::newRow("path") << "Start ILPATHSC:\\Program Files\\App\\app.exeILPATHE now"
                          << Parsed().withPath("C:\\Program Files\\App\\app.exe",
                                               "\"C:\\\\Program Files\\\\App\\\\app.exe\"");
    // Both path markers begin with ILPATH; that shared part alone must not count as either of
    // them.
    QTest::newRow("path markers' common beginning only") << "see ILPATH here ILPATH" << Parsed();
    QTest::newRow("path end marker only after common beginning") << "ILPATH ILPATHE" << Parsed();
    QTest::newRow("sub-item") << "Scan SI2CS3 threats removedSI2CE" << Parsed().withSubItem("3 threats removed");
    QTest::newRow("sub-item empty") << "SI2CSSI2CE" << Parsed().withSubItem(empty);
    QTest::newRow("sub-item start only") << "SI2CS3 threats" << Parsed();
    QTest::newRow("sub-item end before start") << "xSI2CEySI2CSz" << Parsed().withSubItem("z");
    QTest::newRow("every value")
        << "SI2CSsubSI2CE ILLTTSOpenILLTTE ILURLShttp://u/ILURLE ILPATHS/usr/bin/appILPATHE"
        << Parsed().withUrl("http://u/").withText("Open").withPath("/usr/bin/app").withSubItem("sub");
    QTest::newRow("value with quotes") << "ILLTTSsay \"hi\"ILLTTE"
                                       << Parsed().withText("say \"hi\"", "\"say \\\"hi\\\"\"");
}

void TestContentMarkup::parses()
{
    QFETCH(QString, message);
    QFETCH(Parsed, expected);

    // Has to exist before the first parse. Its constructor empties the list shared by all
    // captures, so lines of an earlier row do not show up here.
    LogCapture capture;
    Parsed actual;
    actual.url = ParseInfoLinkURLFromContentMessage(message);
    actual.text = ParseLocalizedInfoLinkTooltipFromContentMessage(message);
    actual.path = ParseInfoLinkPathFromContentMessage(message);
    actual.subItems = ParseSubItemsFromContentMessage(message);
    compare(actual, expected, capture.lines());
}

// The same values and lines from the reader the entries are built with.
void TestContentMarkup::parsesFromMarkerPositions()
{
    QFETCH(QString, message);
    QFETCH(Parsed, expected);

    LogCapture capture;
    // One object serves all four reads, each naming the start marker of its pair.
    const ContentMarkup markup(message);
    Parsed actual;
    actual.url = markup.loggedValue(ContentMarkup::InfoLinkUrlStart, ContentMarkupLabel::InfoLinkUrl);
    actual.text = markup.loggedValue(ContentMarkup::InfoLinkTextStart, ContentMarkupLabel::InfoLinkText);
    actual.path = markup.loggedValue(ContentMarkup::InfoLinkPathStart, ContentMarkupLabel::InfoLinkPath);
    actual.subItems = markup.subItems();
    compare(actual, expected, capture.lines());
}

// Every marker of the list, found where it first occurs and nowhere else:
// alone in its pair, behind a cut-off copy of itself, and with all the others
// in one body, the pairs in reverse order.
void TestContentMarkup::findsEveryMarker_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QVector<int>>("positions");

    QStringList pairs;
// Two rows per pair. With six-letter markers, "alone" puts the start at 1 and the end at 2 + 6 =
// 8, and a second pair behind them must not move either. In the other row five letters and an x
// come first, so the start is at 6; five letters of the end marker and another x follow, so the
// end is at 2 * 6 + 6 = 18.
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
    // Expands the macro once per listed pair, so a pair added to the list gets its rows without a
    // change here.
    NH_CONTENT_MARKERS(NH_MARKER_ROWS)
#undef NH_MARKER_ROWS
    const QString all = pairs.join(QLatin1Char(' '));
    // Filled as start, end, start, end in list order, the order in which findsEveryMarker()
    // expects the Marker values to count. indexOf() serves as an independent reference for the
    // first occurrence.
    QVector<int> positions;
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
    // Reads the position of every marker, so one that is wrongly found, where -1 is expected,
    // fails too.
    for (int marker = 0; marker < ContentMarkup::Count; ++marker)
        found << markup.position(ContentMarkup::Marker(marker));
    QCOMPARE(found, positions);
}

// Every pair of the list cuts out its value, whatever the other pairs hold.
void TestContentMarkup::cutsEveryPair_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("value");

// The second row expects "" and the third a null text: an empty pair has a value, a pair without
// its end has none. The markers must be string literals, as they are joined with the texts around
// them at compile time.
#define NH_PAIR_ROWS(name, start, end) \
    QTest::newRow(#name) << QStringLiteral("a " start "value" end " b") << int(ContentMarkup::name##Start) << "value"; \
    QTest::newRow(#name " empty") << QStringLiteral(start end) << int(ContentMarkup::name##Start) << ""; \
    QTest::newRow(#name " without its end") << QStringLiteral(start "value") << int(ContentMarkup::name##Start) \
                                            << QString();
    NH_CONTENT_MARKERS(NH_PAIR_ROWS)
#undef NH_PAIR_ROWS
}

void TestContentMarkup::cutsEveryPair()
{
    QFETCH(QString, message);
    // The marker travels as an int and is cast back below, which saves declaring the enum as a
    // metatype.
    QFETCH(int, start);
    QFETCH(QString, value);

    const QString actual = ContentMarkup(message).value(ContentMarkup::Marker(start));
    QVERIFY2(sameText(actual, value), qPrintable(show(actual)));
}

void TestContentMarkup::noDebugLinesWhenDisabled()
{
    const QString message = QStringLiteral("ILURLSuILURLE ILLTTStILLTTE ILPATHSpILPATHE");
    LogLines::enableDebug(false);
    QStringList lines;
    QString url, text, path;
    {
        // Lives in its own block, so that the previous message handler is back before any check
        // runs; the lines are copied out first.
        LogCapture capture;
        url = ParseInfoLinkURLFromContentMessage(message);
        text = ParseLocalizedInfoLinkTooltipFromContentMessage(message);
        path = ParseInfoLinkPathFromContentMessage(message);
        lines = capture.lines();
    }
    // Comes before the checks, because a failing one leaves the function at once and would leave
    // debug lines off for whatever runs later.
    LogLines::enableDebug(true);
    // The values must not depend on logging: with debug lines off, the same texts are returned.
    QCOMPARE((QStringList{url, text, path}), (QStringList{"u", "t", "p"}));
    QCOMPARE(lines, QStringList());
}

// Supplies a main() with a QCoreApplication, enough as no window is needed. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestContentMarkup)
#include "tst_contentmarkup.moc"
