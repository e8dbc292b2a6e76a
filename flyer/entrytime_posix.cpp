// SPDX-License-Identifier: MIT
#include "entrytime.h"

#include <ctime>

namespace {

constexpr qint64 SecsPerDay = 86400;
// Where QDateTime converts a local time with mktime: from a day after the
// epoch to a day before its last time_t (the end of 2037); kept a day
// further inside.
constexpr qint64 FirstConverted = 2 * SecsPerDay;
constexpr qint64 LastConverted = qint64(2145916799) - 2 * SecsPerDay;
// Two instants showing the same wall-clock time are closer than this: the
// offsets from UTC of any two zones differ by at most 26 hours.
constexpr qint64 OffsetSpan = 2 * SecsPerDay;

// A broken-down time's date and time in seconds, counted as if from the epoch in UTC.
qint64 fieldSeconds(const tm &fields)
{
    const int month = fields.tm_mon + 1;
    const qint64 year = qint64(fields.tm_year) + 1900 - (month <= 2 ? 1 : 0);
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + fields.tm_mday - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const qint64 days = era * 146097 + dayOfEra - 719468;
    return days * SecsPerDay + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

// The local time at instant seconds, and how far its wall clock is ahead of UTC there.
bool localAt(qint64 seconds, tm &fields, qint64 &ahead)
{
    const time_t instant = time_t(seconds);
    if (!localtime_r(&instant, &fields))
        return false;
    ahead = fieldSeconds(fields) - seconds;
    return true;
}

} // namespace

// localtime_r does not reread the zone, unlike mktime (glibc's tzset looks at
// its file every time). The instant is mktime's when it is the only one
// within OffsetSpan whose wall clock shows this time, with this
// daylight-saving state: one offset from UTC two days either side and at
// the instant itself.
bool knownLocalInstant(qint64 wallClock, bool daylightTime, qint64 &instant)
{
    qint64 seconds = wallClock / 1000;
    qint64 millis = wallClock % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    if (seconds < FirstConverted || seconds > LastConverted)
        return false;
    tm fields {};
    qint64 ahead = 0;
    if (!localAt(seconds, fields, ahead))
        return false;
    // The offset at the wall clock read as UTC, then at the instant that gives.
    qint64 candidate = seconds - ahead;
    if (!localAt(candidate, fields, ahead))
        return false;
    if (candidate + ahead != seconds) {
        candidate = seconds - ahead;
        if (!localAt(candidate, fields, ahead) || candidate + ahead != seconds)
            return false;
    }
    if ((fields.tm_isdst > 0) != daylightTime)
        return false;
    tm around {};
    qint64 aroundAhead = 0;
    if (!localAt(candidate - OffsetSpan, around, aroundAhead) || aroundAhead != ahead
        || (around.tm_isdst > 0) != daylightTime)
        return false;
    if (!localAt(candidate + OffsetSpan, around, aroundAhead) || aroundAhead != ahead
        || (around.tm_isdst > 0) != daylightTime)
        return false;
    instant = candidate * 1000 + millis;
    return true;
}

void rereadLocalZone()
{
    tzset();
}
