// SPDX-License-Identifier: MIT
#include "heapreturn.h"

#include "heaptrim.h"

#include <QTimer>

namespace DrelHostInternal {

// Decides by length what follows a freed list: nothing for a short one, a trim at once for a
// middling one, and for a long one a trim owed until the sampling timer finds the host's thread
// quiet. An unreadable clock ends the wait with a trim at once. The timer is a child of the
// object, so it moves along to the release thread.
HeapReturn::HeapReturn(std::function<qint64()> hostCpuTime, std::function<void()> trim)
    : m_hostCpuTime(hostCpuTime ? std::move(hostCpuTime) : cpuTimeOfThisThread())
    , m_trim(trim ? std::move(trim) : std::function<void()>(returnFreeHeap))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(SampleMs);
    connect(m_timer, &QTimer::timeout, this, [this]() { check(); });
}

HeapReturn::~HeapReturn() = default;

void HeapReturn::freed(int entries)
{
    if (entries < ReturnedEntries)
        return;
    if (entries < DeferredEntries || !m_hostCpuTime) {
        trimNow();
        return;
    }
    m_owed = true;
    m_samples = { m_hostCpuTime() };
    m_timer->start();
}

void HeapReturn::stop()
{
    m_timer->stop();
    m_samples.clear();
    m_owed = false;
}

void HeapReturn::check()
{
    const qint64 cpu = m_hostCpuTime();
    if (cpu < 0) {
        trimNow();
        return;
    }
    m_samples.push_back(cpu);
    // 500 / 25 = 20 intervals need 21 samples, so nothing is judged before the 20th tick.
    const size_t window = QuietMs / SampleMs;
    if (m_samples.size() > window + 1)
        m_samples.pop_front();
    if (m_samples.size() < window + 1)
        return;
    const qint64 inWindow = m_samples.back() - m_samples.front();
    // The newest interval must be idle and the one before it busy: 0.05 ms after 2 ms trims, but
    // two idle ones in a row wait, unless the whole window used at most 0.1 ms.
    const qint64 last = m_samples.back() - m_samples[window - 1];
    const qint64 before = m_samples[window - 1] - m_samples[window - 2];
    // Right after what the thread did, so that its next periodic work is as far off as can be.
    if (inWindow <= QuietCpuNs && last <= IdleNs && (before > IdleNs || inWindow <= IdleNs))
        trimNow();
}

void HeapReturn::trimNow()
{
    stop();
    m_trim();
}

} // namespace DrelHostInternal
