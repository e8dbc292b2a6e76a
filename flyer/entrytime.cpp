// SPDX-License-Identifier: MIT
#include "entrytime.h"

#include <algorithm>

namespace {

constexpr qint64 MSecsPerDay = 86400000;
constexpr qint64 JulianDayOfEpoch = 2440588; // 1970-01-01

} // namespace

EntryTime::EntryTime(const QDateTime &time)
    : m_time(time)
    , m_valid(time.isValid())
    , m_local(time.timeSpec() == Qt::LocalTime)
{
    if (!m_valid)
        return;
    if (!m_local) {
        m_instant = time.toMSecsSinceEpoch();
        return;
    }
    m_wallClock = (time.date().toJulianDay() - JulianDayOfEpoch) * MSecsPerDay + time.time().msecsSinceStartOfDay();
    m_daylight = time.isDaylightTime();
    // QDateTime converts a local time with a second mktime, which rereads the
    // time zone's file each time: at 100,000 entries a tenth of the rebuild.
    if (!knownLocalInstant(m_wallClock, m_daylight, m_instant))
        m_instant = time.toMSecsSinceEpoch();
}

bool EntryTime::holdsInZone() const
{
    if (!m_local)
        return true;
    qint64 instant = 0;
    return m_valid && knownLocalInstant(m_wallClock, m_daylight, instant) && instant == m_instant;
}

bool EntryTime::operator<(const EntryTime &other) const
{
    // QDateTime: invalid times come first and are equal among themselves.
    if (!m_valid)
        return other.m_valid;
    if (!other.m_valid)
        return false;
    if (m_local && other.m_local) {
        // QDateTime compares two local times by their wall-clock values when
        // their daylight-saving states match, else by instant. Both ways agree
        // unless the two offsets from UTC differ and the times are closer than
        // that difference; only then is QDateTime asked.
        const bool byWallClock = m_wallClock < other.m_wallClock;
        if (byWallClock == (m_instant < other.m_instant))
            return byWallClock;
        return m_time < other.m_time;
    }
    return m_instant < other.m_instant;
}

std::vector<int> entryTimeOrder(const std::vector<EntryTime> &times)
{
    // From the last inserted to the first, so that the stable sort leaves the
    // last of equal times first, where a multi-insert places it.
    std::vector<int> order(times.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(order.size() - 1 - i);
    std::stable_sort(order.begin(), order.end(),
                     [&times](int a, int b) { return times[size_t(a)] < times[size_t(b)]; });
    return order;
}
