// SPDX-License-Identifier: MIT
#include "flyermessage.h"

#include "accounthelpers.h"
#include "logcapture.h"
#include "loglines.h"

#include <QtTest>

#include <climits>
#include <string>
#include <utility>

namespace {

// Tests how a Flyer::Message is built by default, from a list and from a hash, and which status
// icon belongs to it. Expected records come from record() through defaults(), listRecord() and
// hashRecord(); expect() applies a row's changes, and members() flattens expected and actual
// records into lists that compare in one step. Times taken from the clock cannot be known
// beforehand, so they are checked against readings before and after and then blanked. The list
// form has 14 cells and no tag, which the caller passes separately.
const QString InvalidListLine =
    QStringLiteral("Flyer::Message Invalid data during deserialization from variant list");

// Returns a null text when the SID cannot be turned into text; defaultConstruction() would then
// fail on its "S-1-" check.
QString currentSid()
{
    std::string sid;
    return CurrentUserSid().toString(sid) ? QString::fromStdString(sid) : QString();
}

// Every member of a record, in declaration order, so that whole records compare.
QVariantList members(const Flyer::Message &m)
{
    return {m.tag, m.version, m.type, m.importance, m.familyId, m.flags, m.upstreamIdentifier,
            m.content.title, m.content.message, m.content.closeButtonText,
            m.content.actionButtonText, m.content.actionButtonContext, m.content.action,
            m.timestamp, m.userSid};
}
// Counted from 0: seven members from tag to upstreamIdentifier take 0 to 6 and the six of content
// 7 to 12, so the time is at 13. In a list row, which has no tag, it is at 12.
constexpr int TimestampMember = 13;

// A record with every member written out, in declaration order.
Flyer::Message record(int tag, int version, int type, int importance, int familyId, int flags,
                      const QString &upstream, const QString &title, const QString &message, const QString &close,
                      const QString &actionText, const QString &actionContext, int action, const QDateTime &timestamp,
                      const QString &sid)
{
    // The constructor fills in defaults, the current time among them; all fifteen members are
    // overwritten, so none of these reaches an expected record.
    Flyer::Message m;
    m.tag = tag;
    m.version = version;
    m.type = type;
    m.importance = importance;
    m.familyId = familyId;
    m.flags = flags;
    m.upstreamIdentifier = upstream;
    m.content.title = title;
    m.content.message = message;
    m.content.closeButtonText = close;
    m.content.actionButtonText = actionText;
    m.content.actionButtonContext = actionContext;
    m.content.action = action;
    m.timestamp = timestamp;
    m.userSid = sid;
    return m;
}

// The defaults, the time ("now") left out.
QVariantList defaults(int tag)
{
    // Type 2000, importance 2 and family 100 are the values a fresh record starts with. They also
    // show whether a failed read left the defaults alone, as hashRecord() expects 0 in their
    // place.
    return members(record(tag, 0, 2000, 2, 100, 0, "", "", "", "", "", "", 0, QDateTime(), currentSid()));
}

// A fixed SID, so that a list row shows the SID came from its cell and not from the current user,
// as in the hash form.
const QString RowSid = QStringLiteral("S-1-5-21-1-2-3-1001");
// Local time, to match the zoneless text in the base row, which reads as local time.
const QDateTime RowTime(QDate(2024, 3, 5), QTime(14, 15, 16));

// A row of the list form: every cell as the base row has it but those a case
// names, by their positions.
QVariantList listRow(std::initializer_list<std::pair<FlyerRow::Column, QVariant>> cells = {})
{
    // Fourteen cells in the order of FlyerRow::Column: five numbers, the upstream identifier, five
    // texts, the action, the time and the SID.
    QVariantList row{0, 0, 0, 0, 0, QStringLiteral("up-7"), QStringLiteral("Title"),
                     QStringLiteral("Body ILURLSuILURLE"), QStringLiteral("Close"), QStringLiteral("Act"),
                     QStringLiteral("ctx"), 0, QStringLiteral("2024-03-05T14:15:16"), RowSid};
    // A named cell replaces the base one, so a column has to lie within 0 to 13.
    for (const auto &cell : cells)
        row[cell.first] = cell.second;
    return row;
}

// The record of the base row; a case changes the members its row changes.
Flyer::Message listRecord(int tag)
{
    // Has to agree with the base row in listRow() cell by cell; a change to one needs the same
    // change in the other.
    return record(tag, 0, 0, 0, 0, 0, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx", 0, RowTime,
                  RowSid);
}

// The record of the hash form before its keys are read: every member 0 or
// empty, the current user's SID; its time is "now", left out.
Flyer::Message hashRecord(int tag)
{
    // The SID is the current user's even though a hash may hold a "userSid" key, since the hash
    // form does not take it over.
    return record(tag, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0, QDateTime(), currentSid());
}

// The members expected: base with change made.
template<typename Change>
QVariantList expect(Flyer::Message base, Change change)
{
    // base is a copy, so the change stays within this one expectation.
    change(base);
    return members(base);
}
QVariantList expect(const Flyer::Message &base)
{
    return members(base);
}

} // namespace

class TestFlyerMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultConstruction();
    void fromVariant_data();
    void fromVariant();
    void wrongListLengthKeepsMembers_data();
    void wrongListLengthKeepsMembers();
    void hashKeepsTimeAndSid();
    void contentFromHash_data();
    void contentFromHash();
    void supportedSizes();
    void statusIconPath_data();
    void statusIconPath();
};

void TestFlyerMessage::defaultConstruction()
{
    // The constructor reads the clock between these two readings, which bound the time it may
    // store.
    const QDateTime before = QDateTime::currentDateTime();
    const Flyer::Message flyer;
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY(flyer.timestamp >= before && flyer.timestamp <= after);
    // Checked on its own, because comparing two QDateTime values compares the moments and would
    // not notice another time specification.
    QCOMPARE(flyer.timestamp.timeSpec(), Qt::LocalTime);
    QVERIFY(flyer.userSid.startsWith(QLatin1String("S-1-")));
    QVariantList actual = members(flyer);
    // Blanked to match defaults(), which holds an invalid time at this position.
    actual[TimestampMember] = QDateTime();
    QCOMPARE(actual, defaults(2));
}

void TestFlyerMessage::fromVariant_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QVariantList>("expected"); // timestamp ignored when timeIsNow
    QTest::addColumn<bool>("timeIsNow");
    QTest::addColumn<QStringList>("log");

    using namespace FlyerRow;
    using Flyer::Message;
    const QStringList none;
    const QStringList invalid{LogLines::critical(InvalidListLine)};
    // The numbers of the typed rows below.
    const auto numbers = [](Message &m) {
        // Shared by the row of typed cells and the row of digit texts, so both have to give the
        // same record.
        m.version = 1;
        m.type = 101;
        m.importance = 3;
        m.familyId = 250;
        m.flags = 12;
        m.content.action = 5;
    };

    // List form.
    QTest::newRow("list of typed cells")
        << QVariant(listRow({{Version, 1}, {Type, 101}, {Importance, 3}, {FamilyId, 250}, {Flags, 12}, {Action, 5}}))
        << 0 << expect(listRecord(0), numbers) << false << none;
    // A text such as "101" has to convert to the number 101.
    QTest::newRow("list of texts of digits")
        << QVariant(listRow({{Version, "1"}, {Type, "101"}, {Importance, "3"}, {FamilyId, "250"}, {Flags, "12"},
                             {Action, "5"}}))
        << 0 << expect(listRecord(0), numbers) << false << none;
    // Importance, flags and action are 0 here as in the base record, so the expectation leaves
    // them out. The fraction .250 has to survive as 250 ms.
    QTest::newRow("list of unsigned cells")
        << QVariant(listRow({{Version, 1u}, {Type, 102u}, {Importance, 0u}, {FamilyId, 4u}, {Flags, 0u},
                             {Action, 0u}, {Timestamp, "2024-03-05T14:15:16.250"}}))
        << 7 << expect(listRecord(7), [](Message &m) {
               m.version = 1;
               m.type = 102;
               m.familyId = 4;
               m.timestamp = RowTime.addMSecs(250);
           })
        << false << none;
    QTest::newRow("list with UTC time")
        << QVariant(listRow({{Type, 101}, {Importance, 1}, {Timestamp, "2024-03-05T14:15:16Z"}})) << 0
        << expect(listRecord(0), [](Message &m) {
               m.type = 101;
               m.importance = 1;
               m.timestamp = QDateTime(QDate(2024, 3, 5), QTime(14, 15, 16), Qt::UTC);
           })
        << false << none;
    // 14:15:16 at +02:00 is 12:15:16 UTC. Comparing moments lets the expectation use UTC whatever
    // time specification the parsed value keeps.
    QTest::newRow("list with offset time")
        << QVariant(listRow({{Type, 101}, {Importance, 1}, {Timestamp, "2024-03-05T14:15:16+02:00"}})) << 0
        << expect(listRecord(0), [](Message &m) {
               m.type = 101;
               m.importance = 1;
               m.timestamp = QDateTime(QDate(2024, 3, 5), QTime(12, 15, 16), Qt::UTC);
           })
        << false << none;
    // A QDateTime in the cell has to give the same moment as its ISO text.
    QTest::newRow("list with a date-time cell") << QVariant(listRow({{Timestamp, RowTime}})) << 0
                                                << expect(listRecord(0)) << false << none;
    // A cell that cannot be converted gives 0, an empty text or an invalid time, and the rest of
    // the row is still read. "twelve", the list, the invalid variant and "x" become 0, the byte
    // array "3" becomes 3, and 2.7 rounds to 3. No line is logged, as the length is right.
    QTest::newRow("list of unsuitable cells")
        << QVariant(listRow({{Version, "twelve"}, {Type, QVariantList{1}}, {Importance, QByteArray("3")},
                             {FamilyId, QVariant()}, {Flags, 2.7}, {Action, "x"}, {Timestamp, "yesterday"},
                             {UserSid, QVariantList{RowSid}}}))
        << 0 << expect(listRecord(0), [](Message &m) {
               m.importance = 3;
               m.flags = 3;
               m.timestamp = QDateTime();
               m.userSid = QString();
           })
        << false << none;
    // Any length but 14 is refused as a whole: the record keeps its defaults and the tag passed
    // in, and one critical line is written.
    QTest::newRow("empty list") << QVariant(QVariantList()) << 0 << defaults(0) << true << invalid;
    QTest::newRow("13 elements") << QVariant(listRow().mid(0, 13)) << 0 << defaults(0) << true << invalid;
    // One cell too many is refused too; the fourteen good cells in front of it are not used.
    QTest::newRow("15 elements") << QVariant(listRow() << QVariant(1)) << 4 << defaults(4) << true << invalid;

    // Hash form: absent keys read as 0 or empty, not as the defaults.
    QVariantHash full{{"version", 3}, {"type", "103"}, {"importance", 1}, {"familyId", 55},
                      {"flags", 9}, {"upstreamIdentifier", "up"},
                      {"content", QVariantHash{{"title", "T"}, {"message", "M"},
                                               {"closeButtonText", "C"}, {"actionButtonText", "A"},
                                               {"actionButtonContext", "X"}, {"action", 4}}},
                      {"timestamp", "2024-03-05T14:15:16"}, {"userSid", "S-1-0"}};
    // The hash holds a time and a SID, yet the record keeps the current time and the current
    // user's SID. The text "103" is converted as in the list form.
    QTest::newRow("full hash") << QVariant(full) << 1 << expect(hashRecord(1), [](Message &m) {
        m.version = 3;
        m.type = 103;
        m.importance = 1;
        m.familyId = 55;
        m.flags = 9;
        m.upstreamIdentifier = QStringLiteral("up");
        m.content.title = QStringLiteral("T");
        m.content.message = QStringLiteral("M");
        m.content.closeButtonText = QStringLiteral("C");
        m.content.actionButtonText = QStringLiteral("A");
        m.content.actionButtonContext = QStringLiteral("X");
        m.content.action = 4;
    }) << true << none;
    // The absent importance and family read as 0, not as the constructor's 2 and 100.
    QTest::newRow("hash of type 101 only") << QVariant(QVariantHash{{"type", 101}}) << 0
                                           << expect(hashRecord(0), [](Message &m) { m.type = 101; }) << true
                                           << none;
    // Keys have to match exactly: other case, or the trailing space in "content ", makes a key
    // count as absent.
    QVariantHash wrongCase{{"Type", 101}, {"IMPORTANCE", 3}, {"content ", QVariantHash{{"title", "T"}}}};
    QTest::newRow("hash keys in other case") << QVariant(wrongCase) << 0 << expect(hashRecord(0)) << true << none;
    // A content value of the wrong type leaves all content members empty, while familyId beside it
    // is still read.
    QTest::newRow("hash content not a hash")
        << QVariant(QVariantHash{{"familyId", 2}, {"content", "text"}}) << 0
        << expect(hashRecord(0), [](Message &m) { m.familyId = 2; }) << true << none;
    // What is not a list is read as a hash, and a value that holds none acts as an empty hash:
    // zeros, no log line.
    QTest::newRow("invalid variant") << QVariant() << 0 << expect(hashRecord(0)) << true << none;
    QTest::newRow("plain text") << QVariant(QStringLiteral("S-1-5 101")) << 0 << expect(hashRecord(0)) << true
                                << none;
    // It has the right 14 elements, but a QStringList is not a QVariantList, so it falls to the
    // hash form and none of its texts are read.
    QTest::newRow("string list is no list form")
        << QVariant(QStringList{"1", "101", "3", "250", "12", "u", "T", "M", "C", "A", "X", "5",
                                "2024-03-05T14:15:16", "S-1-0"})
        << 0 << expect(hashRecord(0)) << true << none;
}

void TestFlyerMessage::fromVariant()
{
    QFETCH(QVariant, data);
    QFETCH(int, tag);
    QFETCH(QVariantList, expected);
    QFETCH(bool, timeIsNow);
    QFETCH(QStringList, log);

    // Taken before the call, so that a time set inside it cannot be earlier.
    const QDateTime before = QDateTime::currentDateTime();
    LogCapture capture;
    const Flyer::Message flyer = Flyer::Message::fromVariant(data, tag);
    // Copied right after the call, so that only lines written by fromVariant() are compared.
    const QStringList lines = capture.lines();
    const QDateTime after = QDateTime::currentDateTime();

    QVariantList actual = members(flyer);
    // Only rows whose time comes from the clock are bounded and blanked; the others compare the
    // time read from their cell.
    if (timeIsNow) {
        QVERIFY2(flyer.timestamp >= before && flyer.timestamp <= after,
                 qPrintable(flyer.timestamp.toString(Qt::ISODateWithMs)));
        actual[TimestampMember] = QDateTime();
    }
    QCOMPARE(actual, expected);
    QCOMPARE(lines, log);
}

void TestFlyerMessage::wrongListLengthKeepsMembers_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("13") << 13;
    QTest::newRow("15") << 15;
}

void TestFlyerMessage::wrongListLengthKeepsMembers()
{
    QFETCH(int, length);
    Flyer::Message flyer;
    // These values differ from the constructor's defaults, so a reset to the defaults would show
    // as well as a partial read.
    flyer.version = 9;
    flyer.type = 101;
    flyer.content.title = QStringLiteral("kept");
    flyer.timestamp = QDateTime(QDate(2001, 1, 1), QTime(1, 1));
    flyer.userSid = QStringLiteral("S-1-9");
    const QVariantList before = members(flyer);

    LogCapture capture;
    // Every cell holds 1, a valid number, so nothing but the length can be the reason for refusal.
    flyer.deserialize(QVector<QVariant>(length, QVariant(1)).toList());
    QCOMPARE(capture.lines(), QStringList{LogLines::critical(InvalidListLine)});
    // deserialize() leaves the record as it was. The defaults expected in fromVariant_data() are
    // thus those of the new record filled there.
    QCOMPARE(members(flyer), before);
}

void TestFlyerMessage::hashKeepsTimeAndSid()
{
    Flyer::Message flyer;
    flyer.timestamp = QDateTime(QDate(2001, 1, 1), QTime(1, 1));
    flyer.userSid = QStringLiteral("S-1-9");
    flyer.tag = 5;
    // The hash offers another time and SID, which must not replace those already set.
    flyer.deserialize(QVariantHash{{"type", 102}, {"timestamp", "2024-01-01T00:00:00"},
                                   {"userSid", "S-1-0"}});
    // Tag, time and SID stay, type becomes 102, and the keys left out overwrite the defaults with
    // 0 or empty.
    QCOMPARE(members(flyer), members(record(5, 0, 102, 0, 0, 0, "", "", "", "", "", "", 0,
                                            QDateTime(QDate(2001, 1, 1), QTime(1, 1)), "S-1-9")));
}

void TestFlyerMessage::contentFromHash_data()
{
    QTest::addColumn<QVariantHash>("hash");
    QTest::addColumn<QVariantList>("expected");

    // The action is given as the text "12" and has to arrive as a number.
    QTest::newRow("all keys")
        << QVariantHash{{"title", "T"}, {"message", "M"}, {"closeButtonText", "C"},
                        {"actionButtonText", "A"}, {"actionButtonContext", "X"}, {"action", "12"}}
        << QVariantList{"T", "M", "C", "A", "X", 12};
    QTest::newRow("no action") << QVariantHash{{"title", "T"}} << QVariantList{"T", "", "", "", "", 0};
    QTest::newRow("empty hash") << QVariantHash() << QVariantList{"", "", "", "", "", 0};
    // A list gives no text, the number 5 becomes "5", and "many" becomes 0; one bad value does not
    // stop the others.
    QTest::newRow("unsuitable values")
        << QVariantHash{{"title", QVariantList{"T"}}, {"message", 5}, {"action", "many"}}
        << QVariantList{"", "5", "", "", "", 0};
}

void TestFlyerMessage::contentFromHash()
{
    QFETCH(QVariantHash, hash);
    QFETCH(QVariantList, expected);
    const Flyer::Content c = Flyer::Content::fromHash(hash);
    QCOMPARE((QVariantList{c.title, c.message, c.closeButtonText, c.actionButtonText,
                           c.actionButtonContext, c.action}),
             expected);
}

void TestFlyerMessage::supportedSizes()
{
    QCOMPARE(supportedIconSizes(), (QList<int>{8, 16, 32, 48}));
    // Equal addresses show that each call returns a reference to the same list, not a new one.
    QCOMPARE(&supportedIconSizes(), &supportedIconSizes());
}

void TestFlyerMessage::statusIconPath_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("importance");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");

    // For type 101 the importance picks the state: 0 error, 1 warning, 2 ok, 3 info.
    QTest::newRow("status error") << 101 << 0 << 8 << ":/status/status-error-8.png";
    QTest::newRow("status warning") << 101 << 1 << 8 << ":/status/status-warning-8.png";
    QTest::newRow("status ok") << 101 << 2 << 8 << ":/status/status-ok-8.png";
    QTest::newRow("status info") << 101 << 3 << 8 << ":/status/status-info-8.png";
    // Importances just outside 0 to 3, on either side, have to fall back to the unknown icon.
    QTest::newRow("status importance 4") << 101 << 4 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("status importance -1") << 101 << -1 << 8 << ":/status/status-unknown-8.png";
    // Importance 2 would mean ok for type 101; with another type it is not looked at, and the icon
    // is unknown.
    QTest::newRow("marketing type 102") << 102 << 2 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("marketing type 103") << 103 << 0 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("type 0") << 0 << 0 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("default type 2000") << 2000 << 2 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("size 16 kept") << 101 << 2 << 16 << ":/status/status-ok-16.png";
    QTest::newRow("size 32 kept") << 101 << 0 << 32 << ":/status/status-error-32.png";
    QTest::newRow("size 48 kept") << 101 << 3 << 48 << ":/status/status-info-48.png";
    // The nearest supported size is taken, and a tie goes to the smaller: 12 is 4 away from both 8
    // and 16 and gives 8, while 13 is 3 away from 16 and 5 from 8 and gives 16.
    QTest::newRow("size 12 tie to 8") << 101 << 2 << 12 << ":/status/status-ok-8.png";
    QTest::newRow("size 13 nearer 16") << 101 << 2 << 13 << ":/status/status-ok-16.png";
    QTest::newRow("size 24 tie to 16") << 101 << 1 << 24 << ":/status/status-warning-16.png";
    QTest::newRow("size 40 tie to 32") << 101 << 1 << 40 << ":/status/status-warning-32.png";
    QTest::newRow("size 41 nearer 48") << 101 << 1 << 41 << ":/status/status-warning-48.png";
    QTest::newRow("size 0") << 0 << 0 << 0 << ":/status/status-unknown-8.png";
    // Below the smallest size 8 is nearest, above the largest 48.
    QTest::newRow("size -20") << 101 << 0 << -20 << ":/status/status-error-8.png";
    QTest::newRow("size 100") << 101 << 3 << 100 << ":/status/status-info-48.png";
    // The distance from 8 to INT_MIN does not fit in an int, so this row fails if an overflow
    // upsets the choice of the nearest size.
    QTest::newRow("size INT_MIN") << 101 << 3 << INT_MIN << ":/status/status-info-8.png";
    QTest::newRow("size INT_MAX") << 101 << 3 << INT_MAX << ":/status/status-info-48.png";
}

void TestFlyerMessage::statusIconPath()
{
    QFETCH(int, type);
    QFETCH(int, importance);
    QFETCH(int, size);
    QFETCH(QString, expected);
    Flyer::Message flyer;
    // Type and importance are the inputs varied here; the other members keep their defaults.
    flyer.type = type;
    flyer.importance = importance;
    QCOMPARE(StatusIconPath(flyer, size), expected);
}

QTEST_GUILESS_MAIN(TestFlyerMessage)
#include "tst_flyermessage.moc"
