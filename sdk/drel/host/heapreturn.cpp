// SPDX-License-Identifier: MIT
#include "heapreturn.h"

#include "heaptrim.h"

#include <QTimer>

namespace DrelHostInternal {

HeapReturn::HeapReturn(std::function<qint64()> hostCpuTime, std::function<void()> trim)
    : m_hostCpuTime(hostCpuTime ? std::move(hostCpuTime) : cpuTimeOfThisThread())
    , m_trim(trim ? std::move(trim) : std::function<void()>(returnFreeHeap))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::CoarseTimer);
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
    m_cpuAtStart = m_hostCpuTime();
    m_timer->start(QuietMs);
}

void HeapReturn::stop()
{
    m_timer->stop();
    m_owed = false;
}

void HeapReturn::check()
{
    const qint64 cpu = m_hostCpuTime();
    if (cpu < 0 || cpu - m_cpuAtStart <= QuietCpuNs) {
        trimNow();
        return;
    }
    m_cpuAtStart = cpu;
    m_timer->start(QuietMs);
}

void HeapReturn::trimNow()
{
    stop();
    m_trim();
}

} // namespace DrelHostInternal
