// SPDX-License-Identifier: MIT
#include "heapreturn.h"

#include "heaptrim.h"

#include <QTimer>

namespace DrelHostInternal {

HeapReturn::HeapReturn(std::function<qint64()> hostCpuTime, std::function<void()> trim, int idleMs)
    : m_hostCpuTime(hostCpuTime ? std::move(hostCpuTime) : cpuTimeOfThisThread())
    , m_trim(trim ? std::move(trim) : std::function<void()>(returnFreeHeap))
    , m_idleMs(qMax(idleMs, QuietMs))
    , m_timer(new QTimer(this))
{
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
    m_samples.clear();
    // Nothing is read until the last QuietMs of the idle time.
    m_timer->start(m_idleMs - QuietMs);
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
    if (m_samples.empty())
        m_timer->start(SampleMs);
    m_samples.push_back(cpu);
    const size_t window = QuietMs / SampleMs;
    if (m_samples.size() > window + 1)
        m_samples.pop_front();
    if (m_samples.size() < window + 1)
        return;
    const qint64 inWindow = m_samples.back() - m_samples.front();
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
