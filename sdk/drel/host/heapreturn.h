// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <deque>
#include <functional>

class QTimer;

namespace DrelHostInternal {

// Hands the heap's free pages back to the system after the release thread
// has freed a replaced list. After a list of 20,000 entries or more it waits
// until no such list has been freed for IdleMs, then until the host's thread
// has been quiet (at most 5 ms of CPU time in the last 500 ms) and has just
// finished what it did, such as a cursor's blink. Changes coming every few
// seconds thus never pay for it: the next rebuild reuses the pages that a
// trim would hand back and fault in again (at 100,000 entries 54,500 minor
// faults a change against 25,000, about 100 ms), and such a trim holds the
// allocator's lock for 30-75 ms, which the host's thread would wait out in
// its next allocation. The host's CPU clock is read every 25 ms over the
// last QuietMs of a trim owed, never otherwise.
//
// Created on the host's thread, whose CPU time it then watches; used on the
// thread it is moved to (the release thread). hostCpuTime, trim and idleMs
// are for tests; by default the host thread's CPU clock, returnFreeHeap()
// and IdleMs.
class HeapReturn : public QObject
{
public:
    static constexpr int ReturnedEntries = 1000;  // shorter lists leave too little free to hand back
    static constexpr int DeferredEntries = 20000; // from here the trim waits for a quiet host
    static constexpr int IdleMs = 10000;          // longer than the gap in a stream of changes
    static constexpr int QuietMs = 500;           // a pause in typing, not the gap between keys
    static constexpr qint64 QuietCpuNs = 5000000;
    static constexpr int SampleMs = 25;
    static constexpr qint64 IdleNs = 100000;     // a sample the host's thread did not run in

    explicit HeapReturn(std::function<qint64()> hostCpuTime = {}, std::function<void()> trim = {}, int idleMs = IdleMs);
    ~HeapReturn() override;

    // On the thread it lives on: a value of entries elements has just been freed.
    void freed(int entries);
    // On the thread it lives on, before that thread ends: a trim still owed is dropped.
    void stop();
    bool isOwed() const { return m_owed; }

private:
    void check();
    void trimNow();

    std::function<qint64()> m_hostCpuTime; // ns, negative when it cannot be read
    std::function<void()> m_trim;
    const int m_idleMs;
    QTimer *m_timer;
    std::deque<qint64> m_samples; // the host's CPU time, one a SampleMs, the last QuietMs
    bool m_owed = false;
};

} // namespace DrelHostInternal
