// SPDX-License-Identifier: MIT
#pragma once

// What the benchmarks read about processes and threads from /proc (Linux).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

#include <algorithm>
#include <vector>

namespace ProcessStats {

// A "Name:   value kB" or "name: value" field of a status file; -1 when absent.
inline qint64 statusField(const QString &statusPath, const QByteArray &name)
{
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resident and peak resident memory of this process, in kB.
inline qint64 residentKb()
{
    return statusField(QStringLiteral("/proc/self/status"), "VmRSS");
}
inline qint64 peakResidentKb()
{
    return statusField(QStringLiteral("/proc/self/status"), "VmHWM");
}
// Starts a new peak from the current resident size; false when the kernel refuses.
inline bool resetPeakResident()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Voluntary plus involuntary context switches of every thread of process pid,
// by thread id: each is one time the thread went to sleep or was put aside.
inline QMap<qint64, qint64> contextSwitches(qint64 pid)
{
    QMap<qint64, qint64> switches;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        const QString status = tasks + QLatin1Char('/') + id + QStringLiteral("/status");
        const qint64 voluntary = statusField(status, "voluntary_ctxt_switches");
        const qint64 involuntary = statusField(status, "nonvoluntary_ctxt_switches");
        if (voluntary >= 0 && involuntary >= 0)
            switches.insert(id.toLongLong(), voluntary + involuntary);
    }
    return switches;
}

inline QString threadName(qint64 pid, qint64 tid)
{
    QFile file(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
}

// The value below which fraction of the samples lie (nearest rank).
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t rank = std::min(samples.size() - 1, size_t(fraction * double(samples.size())));
    return samples[rank];
}

} // namespace ProcessStats
