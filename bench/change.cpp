// SPDX-License-Identifier: MIT
// The history plugin as the host runs it (the built plugin file, loaded with
// QPluginLoader into the host stand-in, the dialog's variables set through a
// DataPeer of its own), on a temporary store filled by a second process:
//
// change latency: the second process commits one flyer; the time from the
// start of its commit call until the dialog's subscription to
// "@NotificationsHistory:flyers" receives the republished list, one change at
// a time, with N flyers in the tables before the first change. Split into
// the notification's way to the plugin's thread (the queued call to the
// settings client starting there) and what follows (rebuild, publishing,
// delivery). Beside it the rebuild alone (readFlyersHistory in this process,
// same tables, with what its last run built kept, as the plugin keeps it).
//
// idle cost: context switches per second of every thread of this process
// while the dialog is shown and nothing changes: the store's watcher thread
// (started by the plugin's settings client) and the thread the plugin runs on.
//
// The host's log is written in the store's folder (as a host started there
// with its log beside the store has it): every message of this process and
// a line per delivery, each appended and flushed to "drel-host.log" there.
//
//   bench-change [--changes C] [--gap MS] [--idle SECONDS] [--no-host-log] [N...]
//       default: 200 changes, 100 ms, 10 s, the log written, N 0 10000
//
// Each change starts from rest: after a delivery the event loop runs for the
// gap before the next commit, as flyers come seconds apart. With --gap 0 they
// follow back to back, and what the host does after a delivery (freeing the
// replaced list) delays the next one.
//
// Debug output is off, as in bench-rebuild.

#include "eventwait.h"
#include "processstats.h"
#include "writerprocess.h"

#include "datapeer.h"
#include "frameworkconstants.h"
#include "historylist.h"
#include "iplugin.h"
#include "benchflyers.h"
#include "kexflyerrows.h"
#include "kexsettings.h"
#include "pluginhost.h"
#include "settingslibraryloader.h"
#include "variableidentifier.h"

#include "accounthelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const VariableIdentifier Flyers(HistoryDialogVariables::Flyers);
const VariableIdentifier Visible(HistoryDialogVariables::Visible);
constexpr int WarmUp = 20;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench-change: %s\n", what);
    return 1;
}

// The host's log file in the store's folder; null when not written.
QFile *hostLog = nullptr;

void writeHostLog(const QByteArray &line)
{
    if (!hostLog)
        return;
    hostLog->write(line);
    hostLog->flush();
}

void logMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    writeHostLog(message.toUtf8() + '\n');
}

// The dialog's side: every delivery of the published list, with its time.
class Dialog : public QObject
{
    Q_OBJECT
public:
    int entries = -1;
    qint64 deliveredNs = 0;
    int wanted = -1;
    QEventLoop *loop = nullptr;

public Q_SLOTS:
    void onFlyers(VariableIdentifier, QVariant value)
    {
        deliveredNs = nowNs();
        entries = value.toList().size();
        writeHostLog("flyers delivered: " + QByteArray::number(entries) + '\n');
        if (loop && entries == wanted)
            loop->quit();
    }
};

// Notes when the settings client's queued call (the hand-over of a change
// notification to the plugin's thread) starts there.
class HandOverWatch : public QObject
{
public:
    qint64 startedNs = 0;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && !startedNs
            && qstrcmp(receiver->metaObject()->className(), "KEXSettings") == 0)
            startedNs = nowNs();
        return false;
    }
};

QSet<qint64> threadIds()
{
    const QList<qint64> ids = ProcessStats::contextSwitches(getpid()).keys();
    return QSet<qint64>(ids.begin(), ids.end());
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int changes = 200;
    int idleSeconds = 10;
    int gapMs = 100;
    bool withHostLog = true;
    std::vector<int> sizes;
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--changes") && i + 1 < arguments.size())
            changes = qMax(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--gap") && i + 1 < arguments.size())
            gapMs = qMax(0, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--idle") && i + 1 < arguments.size())
            idleSeconds = qMax(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--no-host-log"))
            withHostLog = false;
        else if (arguments[i] == QLatin1String("0") || arguments[i].toInt() > 0)
            sizes.push_back(arguments[i].toInt());
        else
            return fail("usage: bench-change [--changes C] [--gap MS] [--idle SECONDS] [--no-host-log] [N...]");
    }
    if (sizes.empty())
        sizes = {0, 10000};

    QTemporaryDir directory;
    qputenv("KEX_SETTINGS_STORE", directory.filePath(QStringLiteral("settings.db")).toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QFile logFile(directory.filePath(QStringLiteral("drel-host.log")));
    if (withHostLog) {
        if (!logFile.open(QIODevice::Append))
            return fail("cannot write the host's log in the store's folder");
        hostLog = &logFile;
        qInstallMessageHandler(&logMessage);
    }

    WriterProcess writer;
    if (!writer.start() || !writer.fill(0, 0))
        return fail("the writer process does not run");

    // The host with the plugin, as drel-host runs it.
    PlugInHost host;
    const QSet<qint64> threadsBefore = threadIds();
    QPluginLoader loader(QStringLiteral(NH_HISTORY_PLUGIN_FILE));
    QObject *instance = loader.instance();
    IPlugIn *plugin = qobject_cast<IPlugIn *>(instance);
    if (!plugin || !plugin->Initialize(&host))
        return fail("the plugin does not load or start");
    settle(200);
    const QSet<qint64> pluginThreads = threadIds() - threadsBefore;

    DataPeer *peer = host.createDataPeer();
    Dialog dialog;
    peer->subscribe(Flyers, &dialog, "1onFlyers(VariableIdentifier,QVariant)");
    peer->setValue(Visible, true, 0);
    if (!waitForList(dialog, 0, 60000))
        return fail("the plugin published no list");
    HandOverWatch handOver;
    application.installEventFilter(&handOver);

    // The rebuild alone, through a client of this process's own.
    if (!loadSettingsLibrary())
        return fail("the settings library is not available");
    KEXSettings client(KEXSettings::UserSettings, 0);
    const QString userTableName = QString::fromStdString(BenchFlyers::currentUserTable());

    std::printf("history plugin in the host: another process commits one flyer -> the dialog receives the\n"
                "republished list; %d changes one at a time, %d ms apart, after %d to warm up; debug output off;\n"
                "the host's log %s\n\n",
                changes, gapMs, WarmUp, withHostLog ? "written in the store's folder" : "not written");
    std::printf("%8s %10s %10s %10s %18s %18s %18s\n", "N", "p50 ms", "p99 ms", "max ms", "to plugin p50/p99",
                "after it p50/p99", "rebuild p50/p99");
    for (const int n : sizes) {
        if (!writer.fill(n / 2, n - n / 2) || !waitForList(dialog, n, 60000))
            return fail("cannot fill the tables");
        settle(500); // every notification of the fill handled
        std::vector<double> latencies, toPlugin, afterIt, rebuilds;
        BuiltHistory kept;
        bool keptPrimed = false;
        for (int i = 0; i < WarmUp + changes; ++i) {
            handOver.startedNs = 0;
            // The answer is read once the list arrived: the thread must not
            // block while the notification is on its way.
            writer.post(i % 2 ? "add user" : "add common");
            const bool republished = waitForList(dialog, n + i + 1, 60000);
            const QList<QByteArray> times = writer.answer().split(' ');
            if (times.size() != 2 || !republished)
                return fail("a change was not republished");
            if (gapMs > 0)
                settle(gapMs);
            if (i < WarmUp)
                continue;
            // The rebuild alone, under the same conditions, every fifth change,
            // with what its last run built, as the plugin keeps it (the first
            // run, with nothing kept, not counted).
            if (i % 5 == 0) {
                QVariantList flyers;
                QElapsedTimer timer;
                timer.start();
                readFlyersHistory(client, userTableName, flyers, kept);
                if (keptPrimed)
                    rebuilds.push_back(double(timer.nsecsElapsed()) / 1e6);
                keptPrimed = true;
                flyers.clear();
                settle(gapMs);
            }
            const qint64 start = times[0].toLongLong();
            latencies.push_back(ms(dialog.deliveredNs - start));
            if (handOver.startedNs) {
                toPlugin.push_back(ms(handOver.startedNs - start));
                afterIt.push_back(ms(dialog.deliveredNs - handOver.startedNs));
            }
        }
        using ProcessStats::percentile;
        std::printf("%8d %10.3f %10.3f %10.3f %9.3f/%-8.3f %9.3f/%-8.3f %9.3f/%-8.3f\n", n,
                    percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
                    percentile(toPlugin, 0.5), percentile(toPlugin, 0.99), percentile(afterIt, 0.5),
                    percentile(afterIt, 0.99), percentile(rebuilds, 0.5), percentile(rebuilds, 0.99));
        if (qEnvironmentVariableIsSet("BENCH_CHANGE_DECILES")) {
            std::printf("%8s deciles after it:", "");
            for (int d = 0; d <= 10; ++d)
                std::printf(" %.1f", ProcessStats::percentile(afterIt, d / 10.0));
            std::printf("\n%8s deciles rebuild:", "");
            for (int d = 0; d <= 10; ++d)
                std::printf(" %.1f", ProcessStats::percentile(rebuilds, d / 10.0));
            std::printf("\n");
        }
        std::printf("%8s targets: p50 <= 1 ms + rebuild (%.3f ms), p99 <= 5 ms + rebuild (%.3f ms)\n", "",
                    1 + percentile(rebuilds, 0.5), 5 + percentile(rebuilds, 0.5));
        std::fflush(stdout);
    }

    // Idle: the dialog shown, both tables watched, nothing changes.
    settle(1000);
    const qint64 pid = getpid();
    const QMap<qint64, qint64> before = ProcessStats::contextSwitches(pid);
    settle(idleSeconds * 1000);
    const QMap<qint64, qint64> after = ProcessStats::contextSwitches(pid);
    std::printf("\nidle, dialog shown and nothing changing, %d s: wake-ups (context switches) per second\n",
                idleSeconds);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 tid = it.key();
        const char *role = tid == pid                   ? "the plugin's thread (the host's event loop)"
                           : pluginThreads.contains(tid) ? "started by the plugin (the store's watcher)"
                                                         : "other";
        std::printf("  thread %-8lld %-46s %6.2f/s\n", static_cast<long long>(tid), role,
                    double(it.value() - before.value(tid, it.value())) / idleSeconds);
    }
    std::printf("  target: <= 4/s\n");

    peer->setValue(Visible, false, 0);
    settle(100);
    delete instance;
    qInstallMessageHandler(nullptr);
    hostLog = nullptr;
    return 0;
}

#include "change.moc"
