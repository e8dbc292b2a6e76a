// SPDX-License-Identifier: MIT
#include "entrytime.h"
#include "isodatetime.h"

#include <QDataStream>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <ctime>

// Row times are read from ISO 8601 text into the very QDateTime that
// QDateTime::fromString(text, Qt::ISODate) gives, for texts of every form,
// valid or not.
//
// The time index of the rebuild orders entries as a map keyed by QDateTime
// would, in every time zone: local times around daylight-saving changes and
// changes of a zone's standard offset, times in UTC and with offsets, and
// invalid times, all mixed.
//
// A local time that the zone skips where daylight-saving time begins, which
// Qt leaves invalid, is read as the instant after the change that a wall
// clock jumping over the gap shows, and is ordered there.
//
// Where the index's key converts a local time to UTC itself (not through
// QDateTime), it gives QDateTime's instant, in every zone.
//
// Left out: local times in the hour that a zone repeats when it moves its
// standard offset back (no daylight-saving flag tells the two apart). There
// QDateTime's own conversion to UTC depends on the conversion made before it
// in the process (mktime starts from the offset it found last), so its
// comparisons are not even consistent; the index converts each time once.

namespace {

void useTimeZone(const QByteArray &zone)
{
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

// Local times every 10 minutes through the small hours of days on which
// some zone changes its offset, each also in UTC and with offsets; invalid times.
QList<QDateTime> sampleTimes()
{
    const QList<QDate> days{QDate(2024, 3, 31),  QDate(2024, 10, 27), QDate(2011, 3, 27),
                            QDate(2014, 10, 26), QDate(2024, 4, 7),   QDate(2024, 10, 6)};
    QList<QDateTime> times{QDateTime(), QDateTime::fromString(QStringLiteral("not a time"), Qt::ISODate)};
    for (const QDate &day : days) {
        for (int minutes = 0; minutes <= 240; minutes += 10) {
            const QTime time(minutes / 60, minutes % 60);
            times.append(QDateTime(day, time, Qt::LocalTime));
            if (minutes % 30 == 0) {
                times.append(QDateTime(day, time, Qt::UTC));
                times.append(QDateTime(day, time, Qt::OffsetFromUTC, 3 * 3600));
                times.append(QDateTime(day, time, Qt::OffsetFromUTC, -5 * 3600 - 1800));
            }
        }
    }
    // Random times over those days, in every spec, many of them equal.
    QRandomGenerator random(20241027);
    const qint64 first = QDateTime(days.first(), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (int i = 0; i < 300; ++i) {
        const QDate day = days.at(int(random.bounded(days.size())));
        const QTime time = QTime(0, 0).addSecs(int(random.bounded(5 * 3600)) / 600 * 600);
        switch (random.bounded(3)) {
        case 0:
            times.append(QDateTime(day, time, Qt::LocalTime));
            break;
        case 1:
            times.append(QDateTime::fromMSecsSinceEpoch(first + qint64(random.bounded(1000)) * 600000, Qt::UTC));
            break;
        default:
            times.append(QDateTime(day, time, Qt::OffsetFromUTC, 3600 * (int(random.bounded(5)) - 2)));
            break;
        }
    }
    // Local times made from instants, on both sides of Berlin's autumn change:
    // 02:30 summer time comes before 02:10 winter time.
    times.append(QDateTime::fromMSecsSinceEpoch(QDateTime(QDate(2024, 10, 27), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch(),
                                                Qt::LocalTime));
    times.append(QDateTime::fromMSecsSinceEpoch(QDateTime(QDate(2024, 10, 27), QTime(1, 10), Qt::UTC).toMSecsSinceEpoch(),
                                                Qt::LocalTime));
    return times;
}

// False for a local time whose conversion to UTC depends on what was converted before.
bool convertsAlike(const QDateTime &time)
{
    if (time.timeSpec() != Qt::LocalTime || !time.isValid())
        return true;
    QDateTime(time.date().addDays(-1), time.time(), Qt::LocalTime).toMSecsSinceEpoch();
    const qint64 afterEarlier = time.toMSecsSinceEpoch();
    QDateTime(time.date().addDays(1), time.time(), Qt::LocalTime).toMSecsSinceEpoch();
    return time.toMSecsSinceEpoch() == afterEarlier;
}

// Equal in every respect that a reader can see: value, validity, time spec,
// offset, and the serialised form.
bool identical(const QDateTime &a, const QDateTime &b)
{
    QByteArray first, second;
    QDataStream firstStream(&first, QIODevice::WriteOnly);
    QDataStream secondStream(&second, QIODevice::WriteOnly);
    firstStream << a;
    secondStream << b;
    return a.isValid() == b.isValid() && a.timeSpec() == b.timeSpec() && a.offsetFromUtc() == b.offsetFromUtc()
           && a.date() == b.date() && a.time() == b.time() && a == b && first == second;
}

QString describe(const QDateTime &time)
{
    return QStringLiteral("%1 (spec %2, offset %3, %4)")
        .arg(time.toString(Qt::ISODateWithMs))
        .arg(int(time.timeSpec()))
        .arg(time.offsetFromUtc())
        .arg(time.isValid() ? "valid" : "invalid");
}

} // namespace

class TestHistoryTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase();
    void readText_data();
    void readText();
    void readTextSweep();
    void order_data();
    void order();
    void skippedLocalTime_data();
    void skippedLocalTime();
    void skippedLocalTimeOrder();
    void localInstant_data();
    void localInstant();

private:
    QByteArray m_originalZone = qgetenv("TZ");
    bool m_zoneWasSet = qEnvironmentVariableIsSet("TZ");
};

void TestHistoryTime::cleanupTestCase()
{
    useTimeZone(m_zoneWasSet ? m_originalZone : QByteArray());
}

void TestHistoryTime::readText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("read"); // by the fast reader rather than by Qt

    QTest::newRow("local") << "2024-03-04T05:06:07" << true;
    QTest::newRow("UTC") << "2024-03-04T05:06:07Z" << true;
    QTest::newRow("offset") << "2024-03-04T05:06:07+02:00" << true;
    QTest::newRow("negative half-hour offset") << "2024-03-04T05:06:07-05:30" << true;
    QTest::newRow("zero offset, which Qt makes UTC") << "2024-03-04T05:06:07+00:00" << true;
    QTest::newRow("milliseconds") << "2024-03-04T05:06:07.250-05:00" << true;
    QTest::newRow("one digit of fraction") << "2024-03-04T05:06:07.5" << true;
    QTest::newRow("two digits of fraction, UTC") << "2024-03-04T05:06:07.05Z" << true;
    QTest::newRow("leap day") << "2024-02-29T23:59:59" << true;
    QTest::newRow("first year") << "0001-01-01T00:00:00Z" << true;
    QTest::newRow("last year") << "9999-12-31T23:59:59.999+14:00" << true;
    QTest::newRow("large offset") << "2024-03-04T05:06:07+23:59" << true;

    QTest::newRow("no leap day") << "2023-02-29T10:00:00" << false;
    QTest::newRow("month 13") << "2024-13-01T10:00:00" << false;
    QTest::newRow("day 0") << "2024-01-00T10:00:00" << false;
    QTest::newRow("year 0") << "0000-01-01T10:00:00" << false;
    QTest::newRow("hour 24") << "2024-03-04T24:00:00" << false;
    QTest::newRow("minute 60") << "2024-03-04T10:60:00" << false;
    QTest::newRow("leap second") << "2024-06-30T23:59:60Z" << false;
    QTest::newRow("four digits of fraction") << "2024-03-04T05:06:07.1234" << false;
    QTest::newRow("six digits of fraction") << "2024-03-04T05:06:07.123456+01:00" << false;
    QTest::newRow("comma fraction") << "2024-03-04T05:06:07,5" << false;
    QTest::newRow("empty fraction") << "2024-03-04T05:06:07.Z" << false;
    QTest::newRow("lower-case z") << "2024-03-04T05:06:07z" << false;
    QTest::newRow("lower-case t") << "2024-03-04t05:06:07" << false;
    QTest::newRow("space for T") << "2024-03-04 05:06:07" << false;
    QTest::newRow("offset without colon") << "2024-03-04T05:06:07+0200" << false;
    QTest::newRow("offset of hours only") << "2024-03-04T05:06:07+02" << false;
    QTest::newRow("offset minute 60") << "2024-03-04T05:06:07+02:60" << false;
    QTest::newRow("no seconds") << "2024-03-04T05:06" << false;
    QTest::newRow("date only") << "2024-03-04" << false;
    QTest::newRow("trailing text") << "2024-03-04T05:06:07Zulu" << false;
    QTest::newRow("trailing blank") << "2024-03-04T05:06:07 " << false;
    QTest::newRow("leading blank") << " 2024-03-04T05:06:07" << false;
    QTest::newRow("other digits") << QString(QStringLiteral("2024-03-04T05:06:0") + QChar(0x0667)) << false;
    QTest::newRow("slashes") << "2024/03/04T05:06:07" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("garbage") << "not a time at all, really" << false;
}

void TestHistoryTime::readText()
{
    QFETCH(QString, text);
    QFETCH(bool, read);

    const QDateTime expected = QDateTime::fromString(text, Qt::ISODate);
    QDateTime fast;
    QCOMPARE(readIsoDateTime(text, fast), read);
    if (read)
        QVERIFY2(identical(fast, expected), qPrintable(describe(fast) + " != " + describe(expected)));
    const QDateTime converted = variantToDateTime(QVariant(text));
    QVERIFY2(identical(converted, QVariant(text).toDateTime()), qPrintable(describe(converted)));
    QVERIFY(identical(variantToDateTime(QVariant(expected)), expected));
    QVERIFY(identical(variantToDateTime(QVariant(42)), QVariant(42).toDateTime()));
}

// Every combination of a set of parts, good and bad.
void TestHistoryTime::readTextSweep()
{
    const QStringList dates{"2024-02-29", "2023-02-29", "0001-01-01", "9999-12-31", "2024-12-31",
                            "2024-04-31", "2024-13-01", "0000-06-15", "2024-1-010"};
    const QStringList separators{"T", "t", " ", "_"};
    const QStringList times{"00:00:00", "23:59:59", "02:30:00", "24:00:00", "12:60:00", "12:00:60", "12:30", "7:00:00"};
    const QStringList fractions{"", ".", ".1", ".12", ".123", ".999", ".1234", ",5", ".5 "};
    const QStringList zones{"",       "Z",      "z",      "+00:00", "-00:00", "+02:00", "-05:30", "+14:00",
                            "+23:59", "+24:00", "+02:60", "+0200",  "+02",    "+2:00",  " +02:00", "+02:00x"};
    int fastlyRead = 0;
    for (const QString &date : dates) {
        for (const QString &separator : separators) {
            for (const QString &time : times) {
                for (const QString &fraction : fractions) {
                    for (const QString &zone : zones) {
                        const QString text = date + separator + time + fraction + zone;
                        QDateTime fast;
                        if (!readIsoDateTime(text, fast))
                            continue;
                        ++fastlyRead;
                        const QDateTime expected = QDateTime::fromString(text, Qt::ISODate);
                        if (!identical(fast, expected))
                            QFAIL(qPrintable(text + ": " + describe(fast) + " != " + describe(expected)));
                    }
                }
            }
        }
    }
    QVERIFY(fastlyRead >= 400); // the valid combinations reach the fast reader
}

void TestHistoryTime::order_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("system zone") << QByteArray();
    QTest::newRow("UTC") << QByteArrayLiteral("UTC");
    QTest::newRow("daylight saving time, Berlin") << QByteArrayLiteral("Europe/Berlin");
    QTest::newRow("standard offset changes, Moscow") << QByteArrayLiteral("Europe/Moscow");
    QTest::newRow("half-hour daylight saving, Lord Howe") << QByteArrayLiteral("Australia/Lord_Howe");
    QTest::newRow("rule string, no file") << QByteArrayLiteral("EST5EDT,M3.2.0,M11.1.0");
}

void TestHistoryTime::order()
{
    QFETCH(QByteArray, zone);
    if (!zone.isEmpty() && zone.contains('/') && !QFile::exists("/usr/share/zoneinfo/" + zone))
        QSKIP("the zone's data is not installed");
    useTimeZone(zone);

    QList<QDateTime> times = sampleTimes();
    times.erase(std::remove_if(times.begin(), times.end(), [](const QDateTime &t) { return !convertsAlike(t); }),
                times.end());
    QList<EntryTime> keys;
    for (const QDateTime &time : times)
        keys.append(EntryTime(time));

    for (int i = 0; i < times.size(); ++i) {
        for (int j = 0; j < times.size(); ++j) {
            if ((keys[i] < keys[j]) != (times[i] < times[j]))
                QFAIL(qPrintable(QStringLiteral("%1 < %2 differs").arg(times[i].toString(Qt::ISODate),
                                                                       times[j].toString(Qt::ISODate))));
        }
    }

    // Multi-inserted in a scrambled order, with repeats: the same walk.
    // Sorted by entryTimeOrder: the same walk, equal times included.
    QMultiMap<QDateTime, int> byQt;
    QMultiMap<EntryTime, int> byKey;
    std::vector<EntryTime> filed;
    for (int n = 0; n < 3 * times.size(); ++n) {
        const int i = (n * 7919) % times.size();
        byQt.insert(times[i], n);
        byKey.insert(keys[i], n);
        filed.push_back(keys[i]);
    }
    QCOMPARE(byKey.values(), byQt.values());
    QList<int> sorted;
    for (const int position : entryTimeOrder(filed))
        sorted.append(position);
    QCOMPARE(sorted, byQt.values());
}

void TestHistoryTime::skippedLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("instant"); // in UTC
    QTest::addColumn<QString>("shown");   // the local date and time read

    QTest::newRow("New York, in the gap") << QByteArrayLiteral("America/New_York") << "2024-03-10T02:30:00"
                                          << "2024-03-10T07:30:00.000Z" << "2024-03-10T03:30:00.000";
    QTest::newRow("New York, the gap's start") << QByteArrayLiteral("America/New_York") << "2024-03-10T02:00:00"
                                               << "2024-03-10T07:00:00.000Z" << "2024-03-10T03:00:00.000";
    QTest::newRow("New York, the gap's last millisecond")
        << QByteArrayLiteral("America/New_York") << "2024-03-10T02:59:59.999" << "2024-03-10T07:59:59.999Z"
        << "2024-03-10T03:59:59.999";
    QTest::newRow("New York, without seconds, read by Qt") << QByteArrayLiteral("America/New_York") << "2024-03-10T02:30"
                                                           << "2024-03-10T07:30:00.000Z" << "2024-03-10T03:30:00.000";
    QTest::newRow("Berlin, in the gap") << QByteArrayLiteral("Europe/Berlin") << "2024-03-31T02:30:00"
                                        << "2024-03-31T01:30:00.000Z" << "2024-03-31T03:30:00.000";
    QTest::newRow("Lord Howe, a half-hour gap") << QByteArrayLiteral("Australia/Lord_Howe") << "2024-10-06T02:15:00"
                                                << "2024-10-05T15:45:00.000Z" << "2024-10-06T02:45:00.000";
    QTest::newRow("a gap from midnight") << QByteArrayLiteral("America/Havana") << "2024-03-10T00:30:00"
                                         << "2024-03-10T05:30:00.000Z" << "2024-03-10T01:30:00.000";
    QTest::newRow("rule string, no file") << QByteArrayLiteral("EST5EDT,M3.2.0,M11.1.0") << "2024-03-10T02:30:00"
                                          << "2024-03-10T07:30:00.000Z" << "2024-03-10T03:30:00.000";
    QTest::newRow("rule string without dates")
        << QByteArrayLiteral("EST5EDT") << "2024-03-10T02:30:00" << "2024-03-10T07:30:00.000Z" << "2024-03-10T03:30:00.000";
}

void TestHistoryTime::skippedLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    QFETCH(QString, instant);
    QFETCH(QString, shown);
#ifdef Q_OS_WIN
    QSKIP("local time follows the zone the process started with, not TZ set here");
#endif
    if (zone.contains('/') && !QFile::exists("/usr/share/zoneinfo/" + zone))
        QSKIP("the zone's data is not installed");
    useTimeZone(zone);
    QVERIFY2(!QDateTime::fromString(text, Qt::ISODate).isValid(), "Qt reads the time as valid: not in a gap");

    QList<QDateTime> read{variantToDateTime(QVariant(text)), textToDateTime(text)};
    QDateTime fast;
    if (readIsoDateTime(text, fast))
        read.append(fast);
    for (const QDateTime &time : read) {
        QVERIFY2(time.isValid(), qPrintable(describe(time)));
        QCOMPARE(time.timeSpec(), Qt::LocalTime);
        QCOMPARE(time.toUTC().toString(Qt::ISODateWithMs), instant);
        QCOMPARE(time.toString(Qt::ISODateWithMs), shown);
    }
}

// Between the times around it, not first as an invalid time would be.
void TestHistoryTime::skippedLocalTimeOrder()
{
#ifdef Q_OS_WIN
    QSKIP("local time follows the zone the process started with, not TZ set here");
#endif
    useTimeZone("EST5EDT");
    const QStringList texts{"2024-03-10T03:45:00", "2024-03-10T02:30:00", "2024-03-10T01:59:00", "2024-03-10T03:10:00",
                            "2024-03-10T07:20:00Z"};
    std::vector<EntryTime> times;
    for (const QString &text : texts)
        times.push_back(EntryTime(textToDateTime(text)));
    QStringList ordered;
    for (const int position : entryTimeOrder(times))
        ordered.append(texts.at(position));
    QCOMPARE(ordered, (QStringList{"2024-03-10T01:59:00", "2024-03-10T03:10:00", "2024-03-10T07:20:00Z",
                                   "2024-03-10T02:30:00", "2024-03-10T03:45:00"}));
}

// Where the key converts a local time itself, the instant QDateTime gives;
// near a change of offset it leaves the time to QDateTime.
void TestHistoryTime::localInstant_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("change"); // a day on which the zone changes its offset
    QTest::newRow("system zone") << QByteArray() << QDate(2024, 3, 31);
    QTest::newRow("UTC") << QByteArrayLiteral("UTC") << QDate(2024, 3, 31);
    QTest::newRow("daylight saving time begins, Berlin") << QByteArrayLiteral("Europe/Berlin") << QDate(2024, 3, 31);
    QTest::newRow("daylight saving time ends, Berlin") << QByteArrayLiteral("Europe/Berlin") << QDate(2024, 10, 27);
    QTest::newRow("standard offset changes, Moscow") << QByteArrayLiteral("Europe/Moscow") << QDate(2014, 10, 26);
    QTest::newRow("half-hour daylight saving, Lord Howe") << QByteArrayLiteral("Australia/Lord_Howe")
                                                          << QDate(2024, 4, 7);
    QTest::newRow("a day skipped, Apia") << QByteArrayLiteral("Pacific/Apia") << QDate(2011, 12, 30);
    QTest::newRow("rule string, no file") << QByteArrayLiteral("EST5EDT,M3.2.0,M11.1.0") << QDate(2024, 11, 3);
    QTest::newRow("near the end of 2037") << QByteArrayLiteral("Europe/Berlin") << QDate(2037, 12, 31);
    QTest::newRow("near the epoch") << QByteArrayLiteral("Europe/Berlin") << QDate(1970, 1, 1);
}

void TestHistoryTime::localInstant()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, change);
    if (zone.contains('/') && !QFile::exists("/usr/share/zoneinfo/" + zone))
        QSKIP("the zone's data is not installed");
    useTimeZone(zone);
    // Local times read from text, and made from instants: both of a
    // repeated hour, each with its daylight-saving state.
    QList<QDateTime> times;
    const qint64 midnight = QDateTime(change, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (int day = -4; day <= 4; ++day) {
        for (int minutes = 0; minutes < 24 * 60; minutes += 10) {
            times.append(QDateTime(change.addDays(day), QTime(minutes / 60, minutes % 60, 7, 250), Qt::LocalTime));
            times.append(QDateTime::fromMSecsSinceEpoch(midnight + (day * 24 * 60 + minutes) * qint64(60000) + 7250,
                                                        Qt::LocalTime));
        }
    }
    int known = 0;
    for (const QDateTime &time : times) {
        {
            if (!time.isValid() || !convertsAlike(time))
                continue;
            const qint64 wallClock = (time.date().toJulianDay() - 2440588) * qint64(86400000)
                                     + time.time().msecsSinceStartOfDay();
            qint64 instant = 0;
            if (!knownLocalInstant(wallClock, time.isDaylightTime(), instant))
                continue;
            ++known;
            QVERIFY2(instant == time.toMSecsSinceEpoch(), qPrintable(describe(time)));
        }
    }
#ifdef Q_OS_WIN
    QCOMPARE(known, 0);
#else
    // Away from the change and inside the C library's years, the key converts.
    if (change.year() > 1970 && change.year() < 2037)
        QVERIFY(known > 0);
#endif
}

QTEST_GUILESS_MAIN(TestHistoryTime)
#include "tst_historytime.moc"
