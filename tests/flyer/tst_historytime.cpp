#include "entrytime.h"

#include <QtTest>

#include <algorithm>
#include <ctime>

// The time index of the rebuild orders entries as a map keyed by QDateTime
// would, in every time zone: local times around daylight-saving changes and
// changes of a zone's standard offset, times in UTC and with offsets, and
// invalid times, all mixed.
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

} // namespace

class TestHistoryTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase();
    void order_data();
    void order();

private:
    QByteArray m_originalZone = qgetenv("TZ");
    bool m_zoneWasSet = qEnvironmentVariableIsSet("TZ");
};

void TestHistoryTime::cleanupTestCase()
{
    useTimeZone(m_zoneWasSet ? m_originalZone : QByteArray());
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
    QMultiMap<QDateTime, int> byQt;
    QMultiMap<EntryTime, int> byKey;
    for (int n = 0; n < 3 * times.size(); ++n) {
        const int i = (n * 7919) % times.size();
        byQt.insert(times[i], n);
        byKey.insert(keys[i], n);
    }
    QCOMPARE(byKey.values(), byQt.values());
}

QTEST_GUILESS_MAIN(TestHistoryTime)
#include "tst_historytime.moc"
