// SPDX-License-Identifier: MIT
// Change-notification latency of the settings store: a second process commits
// a change, this one times how long until its callback runs. One change at a
// time, so that none is folded into another. Prints p50 and p99.
//
//   bench-kexstore-latency [CHANGES]     (default 500, after 20 to warm up)

#include "kexsettingswriter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock; // one clock for all processes on Linux

// Written by the child process and subscribed to by the parent, so both sides must use this same
// name.
const char *const SettingName = "Bench.Latency";
constexpr int WarmUp = 20;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The writer: one committed change per line on standard input; at the end the
// start and end time of every commit call, one pair a line.
int runWriter()
{
    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
    KEXHandle session = 0;
    if (KEXSettingsInitializeAdminSettings(&init, &session) != KEX_OK)
        return 1;
    std::vector<std::pair<int64_t, int64_t>> times;
    std::string line;
    int32_t value = 0;
    while (std::getline(std::cin, line)) {
        // Counts up before each write, so every commit stores a value different from the one
        // before; the first change writes 1.
        ++value;
        const KEXSettingsCell cell {KEX_TYPE_INT32, 4, &value};
        const int64_t start = nowNs();
        const int32_t result = KEXSettingsWriteValue(session, SettingName, &cell);
        const int64_t end = nowNs();
        if (result != KEX_OK)
            return 2;
        // Kept in memory until the input ends, so that no printing falls between measured changes.
        // The order matters: the parent matches line i with its own i-th callback.
        times.emplace_back(start, end);
    }
    for (const auto &time : times)
        std::printf("%lld %lld\n", static_cast<long long>(time.first), static_cast<long long>(time.second));
    KEXSettingsUninitialize(session);
    return 0;
}

// Collects arrival times for main, which sleeps on arrived until the vector has grown. The mutex
// guards times; since changes come one at a time, times[i] is the arrival of change i. The object
// is handed over as the callback's context, so it must stay alive while the callback is
// registered.
struct Callbacks
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int64_t> times;

    static void KEX_SETTINGS_CALL onChange(const char *, void *context)
    {
        // Taken before the lock, so that waiting for the mutex is not counted as latency.
        const int64_t now = nowNs();
        auto *self = static_cast<Callbacks *>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->times.push_back(now);
        self->arrived.notify_all();
    }
};

// Sorts its own copy, leaving the caller's order alone, and picks the element at fraction * size,
// rounded down and capped at the last. With 500 values, 0.50 gives index 250, 0.99 gives 495, and
// 1.0 gives 500, capped to 499, the maximum. The list must not be empty.
double percentile(std::vector<double> sorted, double fraction)
{
    std::sort(sorted.begin(), sorted.end());
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(fraction * double(sorted.size())));
    return sorted[index];
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench-kexstore-latency: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The program starts itself again as the writer; that role is split off here, before any Qt
    // application object or store of its own is made.
    if (argc > 1 && std::string(argv[1]) == "--writer")
        return runWriter();
    QCoreApplication application(argc, argv);
    // atoi gives 0 for text that is no number, which is raised to 1, so the percentiles have at
    // least one value.
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    QTemporaryDir directory;
    // Set before the store is opened and before the child starts: the child inherits the
    // environment and so opens the same temporary store.
    qputenv("KEX_SETTINGS_STORE", directory.filePath("settings.db").toUtf8());
    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
    KEXHandle session = 0;
    if (KEXSettingsInitialize(&init, &session) != KEX_OK)
        return fail("cannot open the store");
    // Registration comes before the writer is started, so that the first change already finds a
    // callback.
    const KEXHandle notifications = KEXSettingsInitNotifications(session);
    Callbacks callbacks;
    if (!notifications
        || KEXSettingsRegisterChangeNotificationCallbackExt(notifications, SettingName, Callbacks::onChange,
                                                            &callbacks)
               != KEX_OK)
        return fail("cannot start notifications");

    QProcess writer;
    // Only the error channel is passed through; standard output stays captured, since the commit
    // times are read from it.
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(), {"--writer"});
    if (!writer.waitForStarted())
        return fail("cannot start the writer");

    const int total = WarmUp + changes;
    for (int i = 0; i < total; ++i) {
        writer.write("go\n");
        writer.waitForBytesWritten();
        std::unique_lock<std::mutex> lock(callbacks.mutex);
        // The predicate also covers a callback that ran before the wait began. For i = 0 it needs
        // one recorded time, for i = 1 two, so the next "go" is sent only after the current change
        // has arrived.
        if (!callbacks.arrived.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return callbacks.times.size() > size_t(i); }))
            return fail("a change was not notified within 10 s");
    }
    // End of input ends the writer's read loop; only then does it print its times and exit.
    writer.closeWriteChannel();
    if (!writer.waitForFinished(30000) || writer.exitCode() != 0)
        return fail("the writer failed");

    // Trimming drops the final newline, which would otherwise add an empty last line and break the
    // count check.
    const QList<QByteArray> lines = writer.readAllStandardOutput().trimmed().split('\n');
    if (lines.size() != total)
        return fail("the writer reported a wrong number of changes");
    std::vector<double> latencies;
    std::vector<double> commits;
    // Starts past the warm-up, so exactly the requested number of changes is evaluated.
    for (int i = WarmUp; i < total; ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        const int64_t start = fields.value(0).toLongLong();
        const int64_t end = fields.value(1).toLongLong();
        latencies.push_back(double(callbacks.times[size_t(i)] - start) / 1e6);
        commits.push_back(double(end - start) / 1e6);
    }
    KEXSettingsUnRegisterChangeNotificationCallback(notifications, SettingName);
    KEXSettingsUninitNotifications(notifications);
    KEXSettingsUninitialize(session);

    std::printf("settings store notification latency, other process commits -> callback runs, %d changes\n",
                changes);
    std::printf("  from the start of the writer's commit call: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                percentile(latencies, 0.50), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::printf("  the writer's commit call itself:           p50 %.3f ms  p99 %.3f ms\n",
                percentile(commits, 0.50), percentile(commits, 0.99));
    std::printf("  targets: p50 <= 1 ms, p99 <= 5 ms\n");
    return 0;
}
