// SPDX-License-Identifier: MIT
// The host's resident memory while the history changes: the built plugin
// file in the host stand-in (as bench-change runs it), the dialog shown, a
// second process committing one flyer per change; after each change
// (the republished list delivered, then the event loop run for the gap and
// until the host's release thread has freed the replaced list) the resident
// size of this process is read.
//
//   bench-memory [--gap MS] [N:CHANGES...]
//       default: 50 ms, 10000:1000 100000:100
//
// Prints per N the resident size at rest (tables filled, dialog hidden, no
// list published), the heap one published list holds, the resident size
// after the first, the fifth and the last change, the largest after the
// fifth, the bound rest + 2.5 x the list's heap, the resident size once
// the host has been quiet after the last change for longer than its idle
// time (HeapReturn::IdleMs: the heap of a long list is handed back then),
// and the largest after the fifth against that. Debug output is off. The heap is set up as
// drel-host sets it up (hostheap.h).

#include "eventwait.h"
#include "processstats.h"
#include "writerprocess.h"

#include "datapeer.h"
#include "heapreturn.h"
#include "historylist.h"
#include "hostheap.h"
#include "iplugin.h"
#include "benchflyers.h"
#include "kexflyerrows.h"
#include "kexsettings.h"
#include "pluginhost.h"
#include "settingslibraryloader.h"
#include "variableidentifier.h"

#include "accounthelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

const VariableIdentifier Flyers(QStringLiteral("@NotificationsHistory:flyers"));
const VariableIdentifier Visible(QStringLiteral("@NotificationsHistory:visible"));

int fail(const char *what)
{
    std::fprintf(stderr, "bench-memory: %s\n", what);
    return 1;
}

// The dialog's side: the size of every list delivered.
class Dialog : public QObject
{
    Q_OBJECT
public:
    int entries = -1;
    int wanted = -1;
    QEventLoop *loop = nullptr;

public Q_SLOTS:
    void onFlyers(VariableIdentifier, QVariant value)
    {
        entries = value.toList().size();
        if (loop && entries == wanted)
            loop->quit();
    }
};

// The host's release thread, by its name; 0 when not found.
qint64 releaseThread()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        if (ProcessStats::threadName(getpid(), id.toLongLong()).startsWith(QLatin1String("DrelHost rel")))
            return id.toLongLong();
    }
    return 0;
}

// Runs the event loop until the release thread sleeps (it is runnable from
// the moment a release is posted to it until it has freed the value), at
// most a second: the resident size is read once the replaced list is gone.
void waitForReleases(qint64 thread)
{
    for (int i = 0; thread && i < 200; ++i) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
        if (!stat.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = stat.readAll();
        const int end = text.lastIndexOf(')');
        if (end < 0 || text.mid(end + 2, 1) != "R")
            return;
        settle(5);
    }
}

// The heap that one list of n entries holds, built through a client of this
// process's own; -1 when the list has not n entries.
double listHeapMb(KEXSettings &client, const QString &userTableName, int n)
{
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    QVariantList flyers;
    readFlyersHistory(client, userTableName, flyers);
    const double heap = double(mallinfo2().uordblks - before) / (1024 * 1024);
    return flyers.size() == n ? heap : -1;
}

double mb(qint64 kb)
{
    return double(kb) / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    setUpHostHeap();
    QCoreApplication application(argc, argv);
    int gapMs = 50;
    std::vector<std::pair<int, int>> runs;
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QStringList parts = arguments[i].split(QLatin1Char(':'));
        if (arguments[i] == QLatin1String("--gap") && i + 1 < arguments.size())
            gapMs = qMax(0, arguments[++i].toInt());
        else if (parts.size() == 2 && parts[0].toInt() > 0 && parts[1].toInt() > 0)
            runs.emplace_back(parts[0].toInt(), parts[1].toInt());
        else
            return fail("usage: bench-memory [--gap MS] [N:CHANGES...]");
    }
    if (runs.empty())
        runs = {{10000, 1000}, {100000, 100}};

    QTemporaryDir directory;
    qputenv("KEX_SETTINGS_STORE", directory.filePath(QStringLiteral("settings.db")).toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    WriterProcess writer;
    if (!writer.start() || !writer.fill(0, 0))
        return fail("the writer process does not run");

    PlugInHost host;
    QPluginLoader loader(QStringLiteral(NH_HISTORY_PLUGIN_FILE));
    QObject *instance = loader.instance();
    IPlugIn *plugin = qobject_cast<IPlugIn *>(instance);
    if (!plugin || !plugin->Initialize(&host))
        return fail("the plugin does not load or start");
    settle(200);
    DataPeer *peer = host.createDataPeer();
    const qint64 releaser = releaseThread();
    if (!releaser)
        return fail("the host's release thread is not found");
    Dialog dialog;
    peer->subscribe(Flyers, &dialog, "1onFlyers(VariableIdentifier,QVariant)");

    // The heap of one list, built through a client of this process's own.
    if (!loadSettingsLibrary())
        return fail("the settings library is not available");
    KEXSettings client(KEXSettings::UserSettings, 0);
    const QString userTableName = QString::fromStdString(BenchFlyers::currentUserTable());

    std::printf("the host's resident memory while the history changes: the plugin in the host stand-in, the\n"
                "dialog shown, another process commits one flyer per change; read after each change and a\n"
                "%d ms gap and until the host's release thread sleeps (the replaced list freed); debug output off; MB\n\n",
                gapMs);
    std::printf("%8s %8s %8s %8s %9s %9s %9s %9s %9s %9s %9s %9s\n", "N", "changes", "rest", "list", "last list",
                "after 1", "after 5", "last", "max >5", "bound", "within", "quiet");
    bool allWithin = true;
    bool allStreamsWithin = true;
    for (const auto &[n, changes] : runs) {
        peer->setValue(Visible, false, 0);
        if (!waitForList(dialog, 0, 120000))
            return fail("the hidden dialog got no empty list");
        if (!writer.fill(n / 2, n - n / 2))
            return fail("cannot fill the tables");
        settle(500);
        const qint64 restKb = ProcessStats::residentKb();

        const double listMb = listHeapMb(client, userTableName, n);
        if (listMb < 0)
            return fail("the rebuild gave a wrong number of entries");
        settle(gapMs);

        peer->setValue(Visible, true, 0);
        if (!waitForList(dialog, n, 120000))
            return fail("the plugin published no list");
        std::vector<qint64> resident;
        for (int i = 0; i < changes; ++i) {
            writer.post(i % 2 ? "add user" : "add common");
            const bool republished = waitForList(dialog, n + i + 1, 120000);
            if (writer.answer().isEmpty() || !republished)
                return fail("a change was not republished");
            settle(gapMs);
            waitForReleases(releaser);
            resident.push_back(ProcessStats::residentKb());
        }
        settle(DrelHostInternal::HeapReturn::IdleMs + 2 * DrelHostInternal::HeapReturn::QuietMs);
        waitForReleases(releaser);
        const qint64 quietKb = ProcessStats::residentKb();
        const size_t fifth = std::min<size_t>(4, resident.size() - 1);
        const auto largest = std::max_element(resident.begin() + long(fifth), resident.end());
        const qint64 maxAfterFifth = *largest;
        // The list grew by a flyer a change: the bound is that of the last list
        // (scaled from the first, measured while nothing else frees), and
        // growth beyond what 2.5 lists of the added flyers take is growth. The
        // resident size goes up and down with where the heap's top lies after
        // a change (between a few levels, the cells' room or not), so growth is
        // that of the largest: of the later half of the changes after the
        // fifth against the earlier half.
        const double lastListMb = listMb * double(n + changes) / n;
        const double bound = mb(restKb) + 2.5 * lastListMb;
        const auto half = resident.begin() + long(fifth + (resident.size() - fifth) / 2);
        const double growthMb = resident.size() - fifth < 2
            ? 0
            : mb(*std::max_element(half, resident.end()) - *std::max_element(resident.begin() + long(fifth), half));
        const bool within = mb(maxAfterFifth) <= bound && growthMb <= 2.5 * (lastListMb - listMb) + 2;
        allWithin = allWithin && within;
        const double streamRatio = double(maxAfterFifth) / double(quietKb);
        allStreamsWithin = allStreamsWithin && streamRatio <= 1.5;
        std::printf("%8d %8d %8.1f %8.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9s %9.1f\n", n, changes, mb(restKb),
                    listMb, lastListMb, mb(resident.front()), mb(resident[fifth]), mb(resident.back()), mb(maxAfterFifth),
                    bound, within ? "yes" : "no", mb(quietKb));
        std::printf("%8s during the changes / quiet: %.2fx; the largest after change %d; resident after every tenth of "
                    "the changes:", "", streamRatio, int(largest - resident.begin()) + 1);
        for (int d = 1; d <= 10; ++d)
            std::printf(" %.1f", mb(resident[size_t(std::max(0, changes * d / 10 - 1))]));
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\n  rest: tables filled, dialog hidden; list, last list: heap one published list holds before the\n"
                "  first change and after the last; after 1/5, last: resident after that change; max >5: the largest\n"
                "  after the fifth; bound: rest + 2.5 x last list; within: max >5 <= bound, and the largest of the later\n"
                "  half of the changes after the fifth - that of the earlier half <= 2.5 x (last list - list) + 2 MB\n"
                "  (no growth beyond the flyers added); quiet:\n"
                "  resident once the host has been quiet after the last change beyond its idle time (%d ms)\n"
                "  target: resident stays put after the first few changes, within the bound: %s\n"
                "  target: resident during the changes (max >5) at most 1.5 x quiet: %s\n",
                DrelHostInternal::HeapReturn::IdleMs, allWithin ? "met" : "not met",
                allStreamsWithin ? "met" : "not met");

    peer->setValue(Visible, false, 0);
    settle(100);
    host.releaseDataPeer(peer);
    delete instance;
    return 0;
}

#include "memory.moc"
