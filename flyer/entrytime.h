// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

#include <vector>

// The time of a history entry as the rebuild's time index compares it: in
// exactly the order of QDateTime's operator<, without its cost. That operator
// converts a local time to UTC on every comparison (mktime, which also
// rereads the time zone), that is about twice per comparison; here each time
// is converted once, when the key is made.
// The one difference is QDateTime's own: in the hour that a zone repeats when
// it moves its standard offset back, its conversion depends on the conversion
// made before it in the process (glibc's mktime starts from the offset it
// found last), so its order there is not even consistent; here each time is
// converted once.
// A plain value; any thread.
class EntryTime
{
public:
    explicit EntryTime(const QDateTime &time);

    const QDateTime &time() const { return m_time; }

    // Same result as time() < other.time() for every pair.
    bool operator<(const EntryTime &other) const;

    // True when reading this time's text again would give the same QDateTime
    // and instant: always for a time with an offset or in UTC; for a valid
    // local time when the zone as last read (rereadLocalZone) gives it the
    // same instant and daylight-saving state, with one offset two days either
    // side (knownLocalInstant), so that no change of the zone's rules can have
    // moved it.
    bool holdsInZone() const;

private:
    QDateTime m_time;
    qint64 m_instant = 0;   // milliseconds since the epoch (UTC); valid times only
    qint64 m_wallClock = 0; // local times: the date and time as read, in milliseconds
    bool m_valid = false;
    bool m_local = false;
    bool m_daylight = false; // local times: in daylight-saving time
};

// The order in which a QMultiMap keyed by these times, multi-inserted in the
// order of times, would walk them: ascending, and among equal times the one
// inserted last first. Positions into times, sorted by a stable sort of
// them: no tree node per time, as a map would allocate.
std::vector<int> entryTimeOrder(const std::vector<EntryTime> &times);

// The instant (milliseconds since the epoch, UTC) of a valid local time,
// given as its date and time in milliseconds counted as if from the epoch in
// UTC, and whether it is daylight-saving time; false when only QDateTime's
// own conversion can tell (the time is near a change of the zone's offset,
// or outside the years the conversion takes from the C library). One file
// per platform: entrytime_posix.cpp, entrytime_win.cpp.
// Any thread.
bool knownLocalInstant(qint64 wallClock, bool daylightTime, qint64 &instant);

// Reads the system's time zone again where knownLocalInstant asks the C
// library (which rereads it only when asked), as each of QDateTime's
// conversions of a local time does: before times are checked with holdsInZone.
void rereadLocalZone();
