// SPDX-License-Identifier: MIT
#include "flyermessage.h"

#include "accounthelpers.h"
#include "logcapture.h"
#include "loglines.h"

#include <QtTest>

#include <climits>
#include <string>

namespace {

// Checks how a flyer message is filled from a stored variant and which status icon path it gets.
// The data slots pair an input with a complete expected record; the test slots convert the input
// and compare through members(), which flattens a message into a list laid out as record() lays
// out the expectation. Input comes in two forms: a list of 14 cells, refused with this critical
// line at another length, and a hash read by key, which is also how other variants are treated. A
// time of "now" has no fixed value, so it is checked against a window and blanked before the
// comparison.
const QString InvalidListLine =
    QStringLiteral("Flyer::Message Invalid data during deserialization from variant list");

// Gives a null string when the account lookup fails, so a comparison with it alone does not prove
// that a SID was found.
QString currentSid()
{
    std::string sid;
    return CurrentUserSid().toString(sid) ? QString::fromStdString(sid) : QString();
}

// Every member of a record, in declaration order, so that whole records compare.
QVariantList members(const Flyer::Message &m)
{
    // The order must stay that of record(), and the timestamp must stay at TimestampMember, or the
    // tests compare and blank the wrong members.
    return {m.tag, m.version, m.type, m.importance, m.familyId, m.flags, m.upstreamIdentifier,
            m.content.title, m.content.message, m.content.closeButtonText,
            m.content.actionButtonText, m.content.actionButtonContext, m.content.action,
            m.timestamp, m.userSid};
}
// Counted from 0: tag to upstreamIdentifier take 0 to 6, the six content members 7 to 12, which
// leaves 13 for the timestamp and 14 for the SID.
constexpr int TimestampMember = 13;

// Expected members; timestamp left out when the record should carry "now".
QVariantList record(int tag, int version, int type, int importance, int familyId, int flags,
                    const QString &upstream, const QString &title, const QString &message,
                    const QString &close, const QString &actionText, const QString &actionContext,
                    int action, const QDateTime &timestamp, const QString &sid)
{
    return {tag, version, type, importance, familyId, flags, upstream, title, message, close,
            actionText, actionContext, action, timestamp, sid};
}

// What a message holds when nothing was read into it: type 2000, importance 2, family 100. The
// invalid date-time stands where the tests blank a time of "now".
QVariantList defaults(int tag)
{
    return record(tag, 0, 2000, 2, 100, 0, QString(), QString(), QString(), QString(), QString(),
                  QString(), 0, QDateTime(), currentSid());
}

// Builds the 14 cells of the list form: five numbers, six fixed texts, then action, time and SID.
// The parameters are variants so that a row can put a cell of an unsuitable type in a chosen
// place. The tag is no cell; it is handed to fromVariant() separately.
QVariantList listRow(const QVariant &version, const QVariant &type, const QVariant &importance,
                     const QVariant &familyId, const QVariant &flags, const QVariant &action,
                     const QVariant &time, const QVariant &sid)
{
    return {version, type, importance, familyId, flags, QStringLiteral("up-7"),
            QStringLiteral("Title"), QStringLiteral("Body ILURLSuILURLE"), QStringLiteral("Close"),
            QStringLiteral("Act"), QStringLiteral("ctx"), action, time, sid};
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
    // The two readings enclose the construction, so the message's own time must lie between them,
    // ends included.
    const QDateTime before = QDateTime::currentDateTime();
    const Flyer::Message flyer;
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY(flyer.timestamp >= before && flyer.timestamp <= after);
    // Date-times compare by instant, so the window above would also accept a UTC time; the time
    // spec has to be checked by itself.
    QCOMPARE(flyer.timestamp.timeSpec(), Qt::LocalTime);
    // Guards the record comparison below: if the account lookup failed on both sides, two empty
    // SIDs would compare equal.
    QVERIFY(flyer.userSid.startsWith(QLatin1String("S-1-")));
    QVariantList actual = members(flyer);
    actual[TimestampMember] = QDateTime();
    QCOMPARE(actual, defaults(2));
}

// Each row's log column holds the complete expected output, so a row with an empty list also
// checks that nothing is logged. Inputs are wrapped in QVariant() because Qt Test requires the
// streamed type to be exactly the column's type.
void TestFlyerMessage::fromVariant_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QVariantList>("expected"); // timestamp ignored when timeIsNow
    QTest::addColumn<bool>("timeIsNow");
    QTest::addColumn<QStringList>("log");

    // A fixed SID, so that one read from the row can be told from the running account's, which a
    // new message starts with.
    const QString sid = QStringLiteral("S-1-5-21-1-2-3-1001");
    // Local time, which is also how Qt reads an ISO text without a zone.
    const QDateTime local(QDate(2024, 3, 5), QTime(14, 15, 16));
    const QStringList none;
    const QStringList invalid{LogLines::critical(InvalidListLine)};

    // List form.
    QTest::newRow("list of typed cells")
        << QVariant(listRow(1, 101, 3, 250, 12, 5, QStringLiteral("2024-03-05T14:15:16"), sid)) << 0
        << record(0, 1, 101, 3, 250, 12, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx",
                  5, local, sid)
        << false << none;
    // The numeric cells are converted by value, so the text "250" gives the same family 250 as the
    // number does.
    QTest::newRow("list of texts of digits")
        << QVariant(listRow("1", "101", "3", "250", "12", "5", QStringLiteral("2024-03-05T14:15:16"), sid))
        << 0
        << record(0, 1, 101, 3, 250, 12, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx",
                  5, local, sid)
        << false << none;
    // Also checks that a fraction of a second survives: ".250" must come back as 250 ms.
    // Importance 0 is a real value here and must not fall back to the default 2.
    QTest::newRow("list of unsigned cells")
        << QVariant(listRow(1u, 102u, 0u, 4u, 0u, 0u, QStringLiteral("2024-03-05T14:15:16.250"), sid))
        << 7
        << record(7, 1, 102, 0, 4, 0, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx", 0,
                  local.addMSecs(250), sid)
        << false << none;
    QTest::newRow("list with UTC time")
        << QVariant(listRow(0, 101, 1, 0, 0, 0, QStringLiteral("2024-03-05T14:15:16Z"), sid)) << 0
        << record(0, 0, 101, 1, 0, 0, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx", 0,
                  QDateTime(QDate(2024, 3, 5), QTime(14, 15, 16), Qt::UTC), sid)
        << false << none;
    // 14:15:16 at +02:00 is 12:15:16 UTC. Equality of date-times is by instant, so the offset the
    // parsed value carries does not matter.
    QTest::newRow("list with offset time")
        << QVariant(listRow(0, 101, 1, 0, 0, 0, QStringLiteral("2024-03-05T14:15:16+02:00"), sid)) << 0
        << record(0, 0, 101, 1, 0, 0, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx", 0,
                  QDateTime(QDate(2024, 3, 5), QTime(12, 15, 16), Qt::UTC), sid)
        << false << none;
    // A cell that already holds a date-time is accepted like a text.
    QTest::newRow("list with a date-time cell")
        << QVariant(listRow(0, 0, 0, 0, 0, 0, local, sid)) << 0
        << record(0, 0, 0, 0, 0, 0, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx", 0,
                  local, sid)
        << false << none;
    // The length is right, so the row is accepted without a log line and each cell is converted
    // for itself. Whatever has no number in it becomes 0, the bytes "3" become 3 and 2.7 is
    // rounded to 3. The unreadable time ends up invalid rather than "now", and the SID empty
    // rather than the current one.
    QTest::newRow("list of unsuitable cells")
        << QVariant(listRow("twelve", QVariantList{1}, QByteArray("3"), QVariant(), 2.7, "x",
                            QStringLiteral("yesterday"), QVariantList{sid}))
        << 0
        << record(0, 0, 0, 3, 0, 3, "up-7", "Title", "Body ILURLSuILURLE", "Close", "Act", "ctx", 0,
                  QDateTime(), QString())
        << false << none;
    // An empty list still counts as the list form, so it is refused with the critical line; an
    // invalid variant, further down, is not.
    QTest::newRow("empty list") << QVariant(QVariantList()) << 0 << defaults(0) << true << invalid;
    // mid(0, 13) drops the last cell, the SID. The 13 good cells are not used either: the result
    // is the plain defaults.
    QTest::newRow("13 elements")
        << QVariant(listRow(1, 101, 3, 250, 12, 5, "2024-03-05T14:15:16", sid).mid(0, 13)) << 0
        << defaults(0) << true << invalid;
    // The tag comes from the argument and not from the list, so 4 is kept although the list is
    // refused.
    QTest::newRow("15 elements")
        << QVariant(listRow(1, 101, 3, 250, 12, 5, "2024-03-05T14:15:16", sid) << QVariant(1)) << 4
        << defaults(4) << true << invalid;

    // Hash form: absent keys read as 0 or empty, not as the defaults.
    QVariantHash full{{"version", 3}, {"type", "103"}, {"importance", 1}, {"familyId", 55},
                      {"flags", 9}, {"upstreamIdentifier", "up"},
                      {"content", QVariantHash{{"title", "T"}, {"message", "M"},
                                               {"closeButtonText", "C"}, {"actionButtonText", "A"},
                                               {"actionButtonContext", "X"}, {"action", 4}}},
                      {"timestamp", "2024-03-05T14:15:16"}, {"userSid", "S-1-0"}};
    // The hash carries a timestamp and a userSid, yet the result has the current time and the
    // current SID: these two keys are not read in the hash form. The type given as the text "103"
    // is converted.
    QTest::newRow("full hash") << QVariant(full) << 1
                               << record(1, 3, 103, 1, 55, 9, "up", "T", "M", "C", "A", "X", 4,
                                         QDateTime(), currentSid())
                               << true << none;
    // Importance and family come out as 0 here, where a refused list would leave 2 and 100.
    QTest::newRow("hash of type 101 only") << QVariant(QVariantHash{{"type", 101}}) << 0
                                           << record(0, 0, 101, 0, 0, 0, "", "", "", "", "", "", 0,
                                                     QDateTime(), currentSid())
                                           << true << none;
    // Keys are matched exactly: different case or the trailing space in "content " makes a key
    // count as absent.
    QVariantHash wrongCase{{"Type", 101}, {"IMPORTANCE", 3}, {"content ", QVariantHash{{"title", "T"}}}};
    QTest::newRow("hash keys in other case") << QVariant(wrongCase) << 0
                                             << record(0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0,
                                                       QDateTime(), currentSid())
                                             << true << none;
    // A content value of the wrong type empties only the content members; familyId is still read.
    QTest::newRow("hash content not a hash")
        << QVariant(QVariantHash{{"familyId", 2}, {"content", "text"}}) << 0
        << record(0, 0, 0, 0, 2, 0, "", "", "", "", "", "", 0, QDateTime(), currentSid()) << true
        << none;
    // No input at all reads like an empty hash: zeros and empty texts, without the critical line.
    QTest::newRow("invalid variant") << QVariant() << 0
                                     << record(0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0,
                                               QDateTime(), currentSid())
                                     << true << none;
    QTest::newRow("plain text") << QVariant(QStringLiteral("S-1-5 101")) << 0
                                << record(0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0, QDateTime(),
                                          currentSid())
                                << true << none;
    // It has 14 elements, but a QStringList is a different variant type from a QVariantList. The
    // form is chosen by the stored type, so this one ends as a hash without keys, and nothing is
    // logged.
    QTest::newRow("string list is no list form")
        << QVariant(QStringList{"1", "101", "3", "250", "12", "u", "T", "M", "C", "A", "X", "5",
                                "2024-03-05T14:15:16", "S-1-0"})
        << 0
        << record(0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0, QDateTime(), currentSid()) << true
        << none;
}

void TestFlyerMessage::fromVariant()
{
    QFETCH(QVariant, data);
    QFETCH(int, tag);
    QFETCH(QVariantList, expected);
    QFETCH(bool, timeIsNow);
    QFETCH(QStringList, log);

    const QDateTime before = QDateTime::currentDateTime();
    LogCapture capture;
    const Flyer::Message flyer = Flyer::Message::fromVariant(data, tag);
    // Taken directly after the call, before the checks below can add output of their own.
    const QStringList lines = capture.lines();
    const QDateTime after = QDateTime::currentDateTime();

    QVariantList actual = members(flyer);
    if (timeIsNow) {
        QVERIFY2(flyer.timestamp >= before && flyer.timestamp <= after,
                 qPrintable(flyer.timestamp.toString(Qt::ISODateWithMs)));
        // Expected records with a time of "now" hold an invalid date-time at this place, so the
        // checked time is replaced by the same.
        actual[TimestampMember] = QDateTime();
    }
    QCOMPARE(actual, expected);
    QCOMPARE(lines, log);
}

void TestFlyerMessage::wrongListLengthKeepsMembers_data()
{
    QTest::addColumn<int>("length");
    // Lengths on both sides of the valid 14, and none at all.
    QTest::newRow("empty") << 0;
    QTest::newRow("13") << 13;
    QTest::newRow("15") << 15;
}

// Unlike the fromVariant() rows, this reads into a message that already holds data, which shows
// that a refused list leaves the old members alone instead of resetting them to the defaults.
void TestFlyerMessage::wrongListLengthKeepsMembers()
{
    QFETCH(int, length);
    Flyer::Message flyer;
    // Values that differ both from the defaults and from what the cells of the list would give, so
    // a reset and a partial read both show up.
    flyer.version = 9;
    flyer.type = 101;
    flyer.content.title = QStringLiteral("kept");
    flyer.timestamp = QDateTime(QDate(2001, 1, 1), QTime(1, 1));
    flyer.userSid = QStringLiteral("S-1-9");
    const QVariantList before = members(flyer);

    LogCapture capture;
    // Every cell is 1, so reading even the first one would turn version 9 into 1. The detour
    // through QVector is there for its fill constructor, which QList lacks in Qt 5.
    flyer.deserialize(QVector<QVariant>(length, QVariant(1)).toList());
    QCOMPARE(capture.lines(), QStringList{LogLines::critical(InvalidListLine)});
    QCOMPARE(members(flyer), before);
}

// Reading a hash overwrites the members it has keys for, with 0 or empty if the key is absent, but
// leaves tag, time and SID as they were. Importance 2 and family 100 from the constructor
// therefore turn into 0, while the time of 2001 stays.
void TestFlyerMessage::hashKeepsTimeAndSid()
{
    Flyer::Message flyer;
    flyer.timestamp = QDateTime(QDate(2001, 1, 1), QTime(1, 1));
    flyer.userSid = QStringLiteral("S-1-9");
    flyer.tag = 5;
    flyer.deserialize(QVariantHash{{"type", 102}, {"timestamp", "2024-01-01T00:00:00"},
                                   {"userSid", "S-1-0"}});
    QCOMPARE(members(flyer), record(5, 0, 102, 0, 0, 0, "", "", "", "", "", "", 0,
                                    QDateTime(QDate(2001, 1, 1), QTime(1, 1)), "S-1-9"));
}

void TestFlyerMessage::contentFromHash_data()
{
    QTest::addColumn<QVariantHash>("hash");
    QTest::addColumn<QVariantList>("expected");

    QTest::newRow("all keys")
        << QVariantHash{{"title", "T"}, {"message", "M"}, {"closeButtonText", "C"},
                        {"actionButtonText", "A"}, {"actionButtonContext", "X"}, {"action", "12"}}
        << QVariantList{"T", "M", "C", "A", "X", 12};
    QTest::newRow("no action") << QVariantHash{{"title", "T"}} << QVariantList{"T", "", "", "", "", 0};
    QTest::newRow("empty hash") << QVariantHash() << QVariantList{"", "", "", "", "", 0};
    // A list gives no text and "many" no number, so these become empty and 0, while the number 5
    // turns into the text "5".
    QTest::newRow("unsuitable values")
        << QVariantHash{{"title", QVariantList{"T"}}, {"message", 5}, {"action", "many"}}
        << QVariantList{"", "5", "", "", "", 0};
}

void TestFlyerMessage::contentFromHash()
{
    QFETCH(QVariantHash, hash);
    QFETCH(QVariantList, expected);
    const Flyer::Content c = Flyer::Content::fromHash(hash);
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // macro argument separators.
    QCOMPARE((QVariantList{c.title, c.message, c.closeButtonText, c.actionButtonText,
                           c.actionButtonContext, c.action}),
             expected);
}

void TestFlyerMessage::supportedSizes()
{
    QCOMPARE(supportedIconSizes(), (QList<int>{8, 16, 32, 48}));
    // Two calls must return a reference to the same list, not a fresh one each time; callers may
    // then hold on to it.
    QCOMPARE(&supportedIconSizes(), &supportedIconSizes());
}

// Two rules are covered. Importance picks the name only for type 101 and only from 0 to 3;
// otherwise it is "unknown". The size goes to the nearest supported one, and a tie goes to the
// smaller.
void TestFlyerMessage::statusIconPath_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("importance");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");

    QTest::newRow("status error") << 101 << 0 << 8 << ":/status/status-error-8.png";
    QTest::newRow("status warning") << 101 << 1 << 8 << ":/status/status-warning-8.png";
    QTest::newRow("status ok") << 101 << 2 << 8 << ":/status/status-ok-8.png";
    QTest::newRow("status info") << 101 << 3 << 8 << ":/status/status-info-8.png";
    QTest::newRow("status importance 4") << 101 << 4 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("status importance -1") << 101 << -1 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("marketing type 102") << 102 << 2 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("marketing type 103") << 103 << 0 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("type 0") << 0 << 0 << 8 << ":/status/status-unknown-8.png";
    // The type and importance of a default-constructed message.
    QTest::newRow("default type 2000") << 2000 << 2 << 8 << ":/status/status-unknown-8.png";
    QTest::newRow("size 16 kept") << 101 << 2 << 16 << ":/status/status-ok-16.png";
    QTest::newRow("size 32 kept") << 101 << 0 << 32 << ":/status/status-error-32.png";
    QTest::newRow("size 48 kept") << 101 << 3 << 48 << ":/status/status-info-48.png";
    // 12 is 4 away from both 8 and 16, so the smaller wins; 13 is 5 from 8 but only 3 from 16.
    QTest::newRow("size 12 tie to 8") << 101 << 2 << 12 << ":/status/status-ok-8.png";
    QTest::newRow("size 13 nearer 16") << 101 << 2 << 13 << ":/status/status-ok-16.png";
    QTest::newRow("size 24 tie to 16") << 101 << 1 << 24 << ":/status/status-warning-16.png";
    QTest::newRow("size 40 tie to 32") << 101 << 1 << 40 << ":/status/status-warning-32.png";
    // 41 is 9 away from 32 and 7 from 48; 40 in the row before is 8 from both.
    QTest::newRow("size 41 nearer 48") << 101 << 1 << 41 << ":/status/status-warning-48.png";
    QTest::newRow("size 0") << 0 << 0 << 0 << ":/status/status-unknown-8.png";
    QTest::newRow("size -20") << 101 << 0 << -20 << ":/status/status-error-8.png";
    QTest::newRow("size 100") << 101 << 3 << 100 << ":/status/status-info-48.png";
    // The distance 8 - INT_MIN does not fit into an int, so a nearest-size search that subtracts
    // plain ints would overflow here.
    QTest::newRow("size INT_MIN") << 101 << 3 << INT_MIN << ":/status/status-info-8.png";
    QTest::newRow("size INT_MAX") << 101 << 3 << INT_MAX << ":/status/status-info-48.png";
}

void TestFlyerMessage::statusIconPath()
{
    QFETCH(int, type);
    QFETCH(int, importance);
    QFETCH(int, size);
    QFETCH(QString, expected);
    // Only type and importance are set; the other members keep their defaults, as the path is
    // expected to depend on these two and the size.
    Flyer::Message flyer;
    flyer.type = type;
    flyer.importance = importance;
    QCOMPARE(StatusIconPath(flyer, size), expected);
}

// Paths are compared as texts and no image is loaded, so a core application without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestFlyerMessage)
#include "tst_flyermessage.moc"
