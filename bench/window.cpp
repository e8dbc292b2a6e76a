// SPDX-License-Identifier: MIT
// The history window (HistoryDialog with the real host stand-in) on Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise; the lists are
// published through a DataPeer of their own, as the plugin publishes them,
// so the figures are the window's alone, beyond the plugin's rebuild:
//
// first paint: the window is shown empty; from the publishing of a list of N
// entries (each with one or two sub-items and one or two info links) to the
// end of the list's first paint. Beside it the memory: the published list's
// own heap, the heap the window holds once it shows the list, and the growth
// of the peak resident size from the publishing to the paint.
//
// change: with 10,000 entries shown, one more entry (the list republished
// whole, as the plugin does) until the repaint; 100 changes, the event loop
// idle in between.
//
// filter: one keystroke's worth (the filter text set) at 100,000 entries,
// until the repaint.
//
// long title: one entry whose title is 50 MB, among 1,000, until the first
// paint; then its tool tip, and a filter over it.
//
// host: the real host (HostApplication with the built plugin file, the
// window opened as drel-host --dialog opens it, its log as drel-host sets
// it up, hostlog.h) in a child process of its own per case, on a temporary
// store that kex-bench-writer fills with N flyers and then adds one flyer a
// second to. Every event that the host's thread handles is timed
// (QApplication::notify, outermost only); per change (from the commit to the
// next one, a second later) the time the thread was blocked, split into the
// plugin's events (its settings client's notification and its rebuild,
// which publishes the list: the host's comparison of the old and new list
// runs inside it) and the rest (the window's own work: delivery, model,
// proxy, view, paint), and the longest single stall of each; a key (End in
// the filter field) posted by another thread at a moment of each change's
// second, until the field receives it; then the filter typed one key every
// 200 ms, the longest stall per keystroke; then a pause longer than the
// host's idle time, its resident size before and after, and the largest
// resident size at the end of a change's second (after the fifth) against
// the size after the pause. At 10,000 and
// 100,000 entries, the plugin's debug lines as shipped with standard error a
// terminal (a pseudo-terminal that this process reads at a terminal's pace,
// BENCH_TERMINAL_MBPS, default 16 MB/s) or a file, and off
// (QT_LOGGING_RULES="default.debug=false"). Beside it the host's comparison
// alone: DataPeer::setValue of the new list over the old one in a host of
// its own.
//
// The child sets the heap up as drel-host's main() does (hostheap.h). With
// --heap-pairs each case of the host part runs twice in a row, the second
// time with glibc's defaults instead (fast bins on); with --log-pairs each
// case with debug lines, the second time with Qt's own message handler in
// place of the host's log.
//
//   bench-window [--runs R] [--changes C] [--heap-pairs] [--log-pairs] [paint|change|filter|title|host...]
//       default: 5 runs (3 at 100,000 entries and for the long title),
//       15 changes, all parts

#include "processstats.h"
#include "writerprocess.h"

#include "hostapplication.h"
#include "hostlog.h"
#include "hostheap.h"
#include "hostoptions.h"
#include "hostwindow.h"

#include "datapeer.h"
#include "heapreturn.h"
#include "frameworkconstants.h"
#include "historydialog.h"
#include "historymodel.h"
#include "historyview.h"
#include "pluginhost.h"
#include "variableidentifier.h"

#include <QApplication>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>
#include <cstdio>
#include <vector>

namespace {

const VariableIdentifier Flyers(HistoryDialogVariables::Flyers);

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// In use: small blocks and the large ones glibc maps on their own.
qint64 heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Notes when a paint of the watched widget ends.
class PaintWatchingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // A key posted by another thread, as a display server's would arrive.
        if (event->type() == QEvent::KeyPress && receiver == keyTarget && keyPostedNs != 0) {
            keyLatencies.push_back(double(nowNs() - keyPostedNs) / 1e6);
            keyPostedNs = 0;
        }
        // Events of other threads (the host's release thread) are theirs.
        if (timing && depth == 0 && QThread::currentThread() == thread())
            return timedNotify(receiver, event);
        const bool watched = receiver == watchedWidget && event->type() == QEvent::Paint;
        // The delivery of the list to the window: the model's update.
        const bool delivery = event->type() == QEvent::MetaCall && qobject_cast<HistoryDialog *>(receiver);
        const qint64 start = delivery ? nowNs() : 0;
        const bool result = QApplication::notify(receiver, event);
        if (delivery)
            deliveryNs += nowNs() - start;
        if (watched) {
            paintedNs = nowNs();
            ++paints;
        }
        return result;
    }

    // One outermost event handled on this thread.
    struct Handled
    {
        qint64 startNs;
        qint64 ns;
        bool plugin; // the plugin's: its settings client's or its own
        const char *receiver;
        int type;
    };

    bool timedNotify(QObject *receiver, QEvent *event)
    {
        const char *name = receiver->metaObject()->className();
        const bool plugin = qstrcmp(name, "KEXSettings") == 0 || qstrcmp(name, "NotificationsHistoryPlugin") == 0;
        const bool watched = receiver == watchedWidget && event->type() == QEvent::Paint;
        ++depth;
        const qint64 start = nowNs();
        const bool result = QApplication::notify(receiver, event);
        const qint64 end = nowNs();
        --depth;
        handled.push_back({ start, end - start, plugin, name, int(event->type()) });
        if (watched) {
            paintedNs = end;
            ++paints;
        }
        return result;
    }

    bool timing = false;
    int depth = 0;
    std::vector<Handled> handled;
    QObject *watchedWidget = nullptr;
    qint64 paintedNs = 0;
    int paints = 0;
    qint64 deliveryNs = 0; // summed over every delivery to a HistoryDialog
    QObject *keyTarget = nullptr;
    std::atomic<qint64> keyPostedNs{ 0 };
    std::vector<double> keyLatencies; // ms from the posting to the delivery
};

PaintWatchingApplication *app()
{
    return static_cast<PaintWatchingApplication *>(QCoreApplication::instance());
}

QVariant historyEntry(int i, const QString &title = QString())
{
    static const char *const icons[] = { ":/status/status-ok-8.png", ":/status/status-error-8.png",
                                         ":/status/status-warning-8.png", ":/status/status-info-8.png" };
    const QDateTime time = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(60 * i);
    QVariantList subItems { QVariantHash { { QStringLiteral("column2"), QStringLiteral("C:\\Downloads\\setup-%1.exe").arg(i) } } };
    if (i % 2)
        subItems.append(QVariantHash { { QStringLiteral("column2"), QStringLiteral("Quarantined item %1").arg(i) } });
    const QVariantHash main { { QStringLiteral("value"), title.isNull() ? QStringLiteral("Flyer %1: a threat was blocked while downloading").arg(i) : title },
                              { QStringLiteral("id"), QStringLiteral("common:%1").arg(i) },
                              { QStringLiteral("icon"), QString::fromLatin1(icons[i % 4]) },
                              { QStringLiteral("subitems"), subItems } };
    QVariantList entry { time, main };
    entry.append(QVariantHash { { QStringLiteral("infolink"),
                                  QVariantHash { { QStringLiteral("localizedInfoLinkText"), QStringLiteral("Learn more") },
                                                 { QStringLiteral("linkURL"), QStringLiteral("https://example.com/flyer/%1").arg(i) } } } });
    if (i % 3 == 0)
        entry.append(QVariantHash { { QStringLiteral("infolink"),
                                      QVariantHash { { QStringLiteral("localizedInfoLinkText"), QStringLiteral("Open the scanner") },
                                                     { QStringLiteral("appPath"), QStringLiteral("/opt/kex/bin/scanner") } } } });
    return entry;
}

QVariantList historyList(int entries)
{
    QVariantList list;
    list.reserve(entries);
    for (int i = 0; i < entries; ++i)
        list.append(historyEntry(i));
    return list;
}

// Handles events until done() or the deadline (steady clock, ns); false at
// the deadline. The thread sleeps while no event comes, as in the host's own
// loop (processEvents with a time spins instead: the host's thread would
// never be quiet).
template<typename Done>
bool handleEventsUntil(Done done, qint64 deadlineNs)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(int(std::max<qint64>(0, (deadlineNs - nowNs() + 999999) / 1000000)));
    while (!done()) {
        if (nowNs() >= deadlineNs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop until nothing is pending: deliveries made, the
// replaced list freed, the window painted.
void settle(PlugInHost &host)
{
    for (int i = 0; i < 3 || host.pendingDeliveries() > 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QTest::qWait(20);
}

// Publishes, or does what act says, and returns the time until the next paint
// of the list has ended; -1 after 60 s without one.
template<typename Act>
qint64 untilPainted(Act act)
{
    const int paintsBefore = app()->paints;
    const qint64 start = nowNs();
    act();
    if (!handleEventsUntil([paintsBefore]() { return app()->paints != paintsBefore; }, nowNs() + 60000000000LL))
        return -1;
    return app()->paintedNs - start;
}

struct Window
{
    explicit Window(PlugInHost &host)
        : dialog(&host)
    {
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog))
            std::fprintf(stderr, "bench-window: the window was not exposed\n");
        view = dialog.findChild<HistoryView *>(QStringLiteral("historyList"));
        app()->watchedWidget = view->viewport();
    }
    ~Window() { app()->watchedWidget = nullptr; }
    HistoryDialog dialog;
    HistoryView *view = nullptr;
};

double median(std::vector<double> values)
{
    return ProcessStats::percentile(std::move(values), 0.5);
}

void firstPaint(PlugInHost &host, DataPeer *peer, int entries, int runs)
{
    std::vector<double> times;
    qint64 listHeap = 0;
    qint64 windowHeap = 0;
    qint64 peakGrowthKb = 0;
    for (int run = 0; run < runs; ++run) {
        peer->setValue(Flyers, QVariant(), 0);
        settle(host);
        auto window = std::make_unique<Window>(host);
        settle(host);
        const qint64 heapBefore = heapBytes();
        QVariant list(historyList(entries));
        const qint64 heapWithList = heapBytes();
        ProcessStats::resetPeakResident();
        const qint64 residentBefore = ProcessStats::residentKb();
        const qint64 ns = untilPainted([&] { peer->setValue(Flyers, list, 0); });
        const qint64 peakKb = ProcessStats::peakResidentKb() - residentBefore;
        settle(host);
        const qint64 heapShown = heapBytes();
        if (window->view->model()->rowCount() != entries) {
            std::printf("  the window shows %d rows of %d\n", window->view->model()->rowCount(), entries);
            return;
        }
        times.push_back(ms(ns));
        if (run == 0) {
            listHeap = heapWithList - heapBefore;
            windowHeap = heapShown - heapWithList;
            peakGrowthKb = peakKb;
        }
        window.reset();
        peer->setValue(Flyers, QVariant(), 0);
        list = QVariant();
        settle(host);
    }
    std::printf("first paint, %6d entries: median %7.1f ms (min %.1f, max %.1f, %d runs); list heap %.1f MB, "
                "window heap %.1f MB (%.2fx), peak resident growth %.1f MB (%.2fx)\n",
                entries, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), runs, double(listHeap) / 1e6, double(windowHeap) / 1e6,
                double(windowHeap) / double(listHeap), double(peakGrowthKb) / 1e3,
                double(peakGrowthKb) * 1024.0 / double(listHeap));
    std::fflush(stdout);
}

void changes(PlugInHost &host, DataPeer *peer, int entries, int count)
{
    Window window(host);
    QVariantList list = historyList(entries);
    untilPainted([&] { peer->setValue(Flyers, QVariant(list), 0); });
    settle(host);
    std::vector<double> times;
    std::vector<double> deliveries;
    for (int i = 0; i < count; ++i) {
        list.append(historyEntry(entries + i));
        const QVariant published(list);
        const qint64 deliveryBefore = app()->deliveryNs;
        const qint64 ns = untilPainted([&] { peer->setValue(Flyers, published, 0); });
        times.push_back(ms(ns));
        deliveries.push_back(ms(app()->deliveryNs - deliveryBefore));
        settle(host);
    }
    std::printf("change at %d entries, %d changes: p50 %.1f ms, p99 %.1f ms, max %.1f ms; "
                "of it the model's update p50 %.1f ms, p99 %.1f ms\n",
                entries, count, ProcessStats::percentile(times, 0.5), ProcessStats::percentile(times, 0.99),
                *std::max_element(times.begin(), times.end()), ProcessStats::percentile(deliveries, 0.5),
                ProcessStats::percentile(deliveries, 0.99));
    peer->setValue(Flyers, QVariant(), 0);
    settle(host);
    std::fflush(stdout);
}

void filtering(PlugInHost &host, DataPeer *peer, int entries, int runs)
{
    Window window(host);
    untilPainted([&] { peer->setValue(Flyers, QVariant(historyList(entries)), 0); });
    settle(host);
    auto *field = window.dialog.findChild<QLineEdit *>(QStringLiteral("filterField"));
    std::vector<double> narrow;
    std::vector<double> widen;
    int narrowed = 0;
    for (int run = 0; run < runs; ++run) {
        narrow.push_back(ms(untilPainted([&] { field->setText(QStringLiteral("flyer 12")); })));
        narrowed = window.view->model()->rowCount();
        settle(host);
        widen.push_back(ms(untilPainted([&] { field->clear(); })));
        settle(host);
    }
    std::printf("filter at %d entries: set (to %d rows) median %.1f ms, cleared (back to all) median %.1f ms\n",
                entries, narrowed, median(narrow), median(widen));
    peer->setValue(Flyers, QVariant(), 0);
    settle(host);
    std::fflush(stdout);
}

void longTitle(PlugInHost &host, DataPeer *peer, int megabytes, int runs)
{
    const QString title = QStringLiteral("A long title. ").repeated(megabytes * 1024 * 1024 / 14 / 2); // UTF-16: 2 bytes a character
    std::vector<double> paint;
    std::vector<double> tip;
    std::vector<double> filter;
    for (int run = 0; run < runs; ++run) {
        Window window(host);
        QVariantList list = historyList(999);
        list.append(historyEntry(999, title));
        paint.push_back(ms(untilPainted([&] { peer->setValue(Flyers, QVariant(list), 0); })));
        settle(host);
        // Its tool tip, as a pointer resting on the title shows it.
        const QModelIndex first = window.view->model()->index(0, HistoryModel::TitleColumn);
        const QPoint pos = window.view->visualRect(first).center();
        QHelpEvent help(QEvent::ToolTip, pos, window.view->viewport()->mapToGlobal(pos));
        const qint64 tipStart = nowNs();
        QCoreApplication::sendEvent(window.view->viewport(), &help);
        tip.push_back(ms(nowNs() - tipStart));
        QToolTip::hideText();
        settle(host);
        auto *field = window.dialog.findChild<QLineEdit *>(QStringLiteral("filterField"));
        filter.push_back(ms(untilPainted([&] { field->setText(QStringLiteral("long title")); })));
        peer->setValue(Flyers, QVariant(), 0);
        settle(host);
    }
    std::printf("%d MB title among 1,000 entries: first paint median %.1f ms, its tool tip %.1f ms, "
                "a filter over it %.1f ms (%d runs)\n",
                megabytes, median(paint), median(tip), median(filter), runs);
    std::fflush(stdout);
}

// What the host's thread did in [from, to).
struct Blocked
{
    double plugin = 0, window = 0;         // ms in all
    double longestPlugin = 0, longestWindow = 0; // ms, the longest single event
};

Blocked blockedBetween(qint64 from, qint64 to)
{
    Blocked b;
    for (const auto &h : app()->handled) {
        if (h.startNs < from || h.startNs >= to)
            continue;
        (h.plugin ? b.plugin : b.window) += ms(h.ns);
        if (qEnvironmentVariableIsSet("BENCH_WINDOW_EVENTS") && ms(h.ns) > 5)
            std::fprintf(stderr, "      %8.1f ms %s event %d\n", ms(h.ns), h.receiver, h.type);
        double &longest = h.plugin ? b.longestPlugin : b.longestWindow;
        longest = std::max(longest, ms(h.ns));
    }
    return b;
}

// Runs the event loop until the time (steady clock, ns).
void runUntil(qint64 ns)
{
    handleEventsUntil([]() { return false; }, ns);
}

template<typename Done>
bool runUntilDone(Done done, int timeoutMs)
{
    return handleEventsUntil(done, nowNs() + qint64(timeoutMs) * 1000000);
}

// A copy of the value that shares nothing with it: as a rebuild of the same tables gives it.
QVariant deepCopy(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QVariantList: {
        QVariantList copy;
        for (const QVariant &element : value.toList())
            copy.append(deepCopy(element));
        return copy;
    }
    case QMetaType::QVariantHash: {
        QVariantHash copy;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            copy.insert(QString(it.key().constData(), it.key().size()), deepCopy(it.value()));
        return copy;
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        return QString(text.constData(), text.size());
    }
    default:
        return QVariant(value.userType(), value.constData());
    }
}

// The host's comparison alone: the new list over the old one in a store of its own.
double comparisonMs(const QVariant &before, const QVariant &after)
{
    PlugInHost host;
    DataPeer *peer = host.createDataPeer();
    peer->setValue(Flyers, before, 0);
    const qint64 start = nowNs();
    peer->setValue(Flyers, after, 0);
    const qint64 ns = nowNs() - start;
    host.releaseDataPeer(peer);
    return ms(ns);
}

// One case, in this (child) process; prints one line per figure.
int hostRun(int entries, int changes)
{
    // As drel-host's main() sets it up, unless the case is Qt's own handler's.
    const std::unique_ptr<HostLog> log(qEnvironmentVariableIsSet("BENCH_WINDOW_QT_HANDLER") ? nullptr : new HostLog);
    QTemporaryDir directory;
    qputenv("KEX_SETTINGS_STORE", directory.filePath(QStringLiteral("settings.db")).toUtf8());
    WriterProcess writer;
    if (!writer.start() || !writer.fill(entries / 2, entries - entries / 2)) {
        std::fprintf(stderr, "bench-window: the writer process does not run\n");
        return 1;
    }
    HostOptions options;
    options.pluginFile = QStringLiteral(NH_HISTORY_PLUGIN_FILE);
    options.dialog = true;
    HostApplication host(options);
    if (!host.start())
        return 1;
    const std::unique_ptr<QObject> front = HostWindow::open(host, options);
    HistoryDialog *dialog = nullptr;
    if (!runUntilDone([&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<HistoryDialog *>(widget); d && d->isVisible())
                    dialog = d;
            }
            return dialog != nullptr;
        }, 60000)) {
        std::fprintf(stderr, "bench-window: the window did not show\n");
        return 1;
    }
    auto *view = dialog->findChild<HistoryView *>(QStringLiteral("historyList"));
    auto *model = dialog->findChild<HistoryModel *>();
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("filterField"));
    app()->watchedWidget = view->viewport();
    DataPeer *peer = host.host()->createDataPeer();
    const auto shown = [&](int rows) { return model->rowCount() == rows && !model->isUpdating(); };
    if (!runUntilDone([&] { return shown(entries); }, 300000)) {
        std::fprintf(stderr, "bench-window: the window shows %d rows of %d\n", model->rowCount(), entries);
        return 1;
    }
    runUntil(nowNs() + 2000000000LL);
    app()->timing = true;

    std::vector<double> blocked, plugin, window, stallPlugin, stallWindow, latency, comparison, sameComparison;
    std::vector<qint64> streamKb; // resident at the end of each change's second
    for (int i = 0; i < changes; ++i) {
        const qint64 tick = nowNs();
        app()->handled.clear();
        QVariant before = i % 5 == 0 ? peer->value(Flyers, QVariant()) : QVariant();
        const int paintsBefore = app()->paints;
        // A key pressed at a moment of the change's second (spread evenly over the runs).
        const qint64 keyAt = tick + qint64(std::fmod(0.618034 * (i + 1), 1.0) * 900) * 1000000;
        app()->keyTarget = field;
        std::thread presser([keyAt, field]() {
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, keyAt - nowNs())));
            app()->keyPostedNs = nowNs();
            QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier));
        });
        writer.post(i % 2 ? "add user" : "add common");
        if (!runUntilDone([&] { return shown(entries + i + 1) && app()->paints > paintsBefore; }, 60000)) {
            std::fprintf(stderr, "bench-window: change %d was not shown\n", i);
            presser.join(); // a joinable thread's destructor would abort the run
            return 1;
        }
        const qint64 painted = app()->paintedNs;
        const QList<QByteArray> times = writer.answer().split(' ');
        runUntil(tick + 1000000000LL); // one flyer a second
        presser.join();
        const qint64 commit = times.value(0).toLongLong();
        const Blocked b = blockedBetween(commit ? commit : tick, nowNs());
        blocked.push_back(b.plugin + b.window);
        plugin.push_back(b.plugin);
        window.push_back(b.window);
        stallPlugin.push_back(b.longestPlugin);
        stallWindow.push_back(b.longestWindow);
        latency.push_back(ms(painted - (commit ? commit : tick)));
        streamKb.push_back(ProcessStats::residentKb());
        if (i % 5 == 0) {
            app()->timing = false;
            QVariant after = peer->value(Flyers, QVariant());
            comparison.push_back(comparisonMs(before, after));
            // Freed aside, as the host frees a replaced list.
            QThreadPool::globalInstance()->start([before = std::move(before), after = std::move(after)]() mutable {
                before = QVariant();
                after = QVariant();
            });
            runUntil(nowNs() + 50000000LL);
            app()->timing = true;
        }
    }
    using ProcessStats::percentile;
    std::printf("    blocked per change    p50 %7.1f ms  p99 %7.1f ms  (plugin p50 %.1f, window p50 %.1f)\n",
                percentile(blocked, 0.5), percentile(blocked, 0.99), percentile(plugin, 0.5), percentile(window, 0.5));
    std::printf("    longest stall/change  plugin p50 %7.1f ms  max %7.1f ms;  window p50 %6.1f ms  max %6.1f ms\n",
                percentile(stallPlugin, 0.5), percentile(stallPlugin, 1.0), percentile(stallWindow, 0.5),
                percentile(stallWindow, 1.0));
    std::printf("    commit to repaint     p50 %7.1f ms  p99 %7.1f ms\n", percentile(latency, 0.5), percentile(latency, 0.99));
    std::printf("    a key during the changes answered  p50 %6.1f ms  p90 %6.1f ms  max %6.1f ms (%zu keys)\n",
                percentile(app()->keyLatencies, 0.5), percentile(app()->keyLatencies, 0.9),
                percentile(app()->keyLatencies, 1.0), app()->keyLatencies.size());
    app()->keyTarget = nullptr;
    // Once the changes are over: a copy sharing nothing is a list's worth of
    // heap, which would count as the host's in the figures above.
    for (int i = 0; i < 3; ++i) {
        app()->timing = false;
        const QVariant shownList = peer->value(Flyers, QVariant());
        QVariant same = deepCopy(shownList);
        sameComparison.push_back(comparisonMs(shownList, same));
        QThreadPool::globalInstance()->start([same = std::move(same)]() mutable { same = QVariant(); });
        runUntil(nowNs() + 50000000LL);
        app()->timing = true;
    }
    std::printf("    host's comparison     p50 %7.2f ms (the new list over the old, alone); %.1f ms for an equal list "
                "sharing nothing (a republishing that changes nothing), on the host's thread\n",
                percentile(comparison, 0.5), percentile(sameComparison, 0.5));

    // Typing in the filter, a key every 200 ms, nothing else changing.
    field->setFocus();
    std::vector<double> keyStalls;
    const QString typed = QStringLiteral("firewall");
    const auto key = [&](Qt::Key k, QChar c) {
        const qint64 start = nowNs();
        app()->handled.clear();
        QTest::keyClick(field, k, Qt::NoModifier);
        Q_UNUSED(c)
        runUntil(start + 200000000LL);
        const Blocked b = blockedBetween(start, nowNs());
        keyStalls.push_back(std::max(b.longestWindow, b.longestPlugin));
    };
    for (const QChar c : typed)
        key(Qt::Key(QChar(c).toUpper().unicode()), c);
    runUntilDone([&] { return !model->isUpdating(); }, 10000);
    const int narrowed = view->model()->rowCount();
    std::vector<double> eraseStalls;
    for (int i = 0; i < typed.size(); ++i) {
        const qint64 start = nowNs();
        app()->handled.clear();
        QTest::keyClick(field, Qt::Key_Backspace);
        runUntil(start + 200000000LL);
        const Blocked b = blockedBetween(start, nowNs());
        eraseStalls.push_back(std::max(b.longestWindow, b.longestPlugin));
    }
    std::printf("    longest stall per key typing \"%s\" (to %d rows) p50 %6.1f ms max %6.1f ms; erasing it p50 %6.1f ms max %6.1f ms\n",
                qPrintable(typed), narrowed, percentile(keyStalls, 0.5), percentile(keyStalls, 1.0),
                percentile(eraseStalls, 0.5), percentile(eraseStalls, 1.0));

    // Then nothing for longer than the host's idle time: it hands a long list's free heap back.
    const qint64 busyKb = ProcessStats::residentKb();
    const qint64 pause = nowNs();
    const int pauseMs = DrelHostInternal::HeapReturn::IdleMs + 1500;
    app()->handled.clear();
    runUntil(pause + qint64(pauseMs) * 1000000);
    const Blocked quiet = blockedBetween(pause, nowNs());
    const qint64 quietKb = ProcessStats::residentKb();
    std::printf("    a quiet pause of %.1f s: resident %.1f -> %.1f MB, longest stall of the window's thread %.1f ms\n",
                pauseMs / 1000.0, double(busyKb) / 1024, double(quietKb) / 1024,
                std::max(quiet.longestWindow, quiet.longestPlugin));
    const size_t fifth = std::min<size_t>(4, streamKb.size() - 1);
    const qint64 streamMaxKb = *std::max_element(streamKb.begin() + long(fifth), streamKb.end());
    std::printf("    resident during the changes (the largest after the fifth) %.1f MB, %.2fx the quiet figure\n",
                double(streamMaxKb) / 1024, double(streamMaxKb) / double(quietKb));
    std::fflush(stdout);
    app()->timing = false;
    host.host()->releaseDataPeer(peer);
    return 0;
}

// A terminal that shows what it reads at bytesPerSecond: the master side
// of a pseudo-terminal, read in 4 KiB pieces, paced. Until stop().
class PacedTerminal
{
public:
    explicit PacedTerminal(double bytesPerSecond)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slave = QString::fromLocal8Bit(::ptsname(m_master));
        m_reader = std::thread([this, bytesPerSecond]() {
            char buffer[4096];
            const qint64 start = nowNs();
            qint64 total = 0;
            while (!m_stop) {
                pollfd fd { m_master, POLLIN, 0 };
                if (::poll(&fd, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                total += n;
                const qint64 due = start + qint64(double(total) / bytesPerSecond * 1e9);
                std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, due - nowNs())));
            }
        });
    }
    ~PacedTerminal() { stop(); }
    QString slave() const { return m_slave; }
    void stop()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    QString m_slave;
    std::atomic<bool> m_stop{ false };
    std::thread m_reader;
};

// Where the host's standard error goes, and whether the debug lines are on.
enum class LogCase { Terminal, File, Off };

// Each case in a process of its own: a fresh heap, the plugin loaded once.
// With heapPairs, each case runs again right after with glibc's defaults
// (BENCH_WINDOW_GLIBC_DEFAULTS set: the host's heap setup skipped): how much
// of the figures is the allocator merging the blocks that the rebuild freed.
// A terminal reads at BENCH_TERMINAL_MBPS (default 16 MB/s, what an xterm
// drew of the host's lines).
void hostCases(const QStringList &arguments, int changes, bool heapPairs, bool logPairs)
{
    const double terminalMbps = qEnvironmentVariableIsSet("BENCH_TERMINAL_MBPS")
                                    ? QString::fromLocal8Bit(qgetenv("BENCH_TERMINAL_MBPS")).toDouble()
                                    : 16.0;
    std::printf("the real host with the window: another process commits one flyer a second, %d changes\n", changes);
    enum class Variant { AsShipped, GlibcDefaults, QtHandler };
    for (const int entries : { 10000, 100000 }) {
        for (const LogCase logCase : { LogCase::Terminal, LogCase::File, LogCase::Off }) {
          for (const Variant variant : { Variant::AsShipped, Variant::QtHandler, Variant::GlibcDefaults }) {
            if ((variant == Variant::GlibcDefaults && !heapPairs)
                || (variant == Variant::QtHandler && (!logPairs || logCase == LogCase::Off)))
                continue;
            const bool glibcDefaults = variant == Variant::GlibcDefaults;
            const char *what = logCase == LogCase::Terminal
                                   ? "as shipped, standard error a terminal (a pty read at %.0f MB/s)"
                                   : logCase == LogCase::File ? "as shipped, standard error a file" : "off";
            std::printf("  %d entries, debug lines ", entries);
            std::printf(what, terminalMbps);
            std::printf("%s%s\n", glibcDefaults ? "; glibc's heap defaults (fast bins on)" : "",
                        variant == Variant::QtHandler ? "; Qt's own message handler, not the host's log" : "");
            std::fflush(stdout);
            QTemporaryDir logs;
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (logCase == LogCase::Off)
                environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=false"));
            if (glibcDefaults)
                environment.insert(QStringLiteral("BENCH_WINDOW_GLIBC_DEFAULTS"), QStringLiteral("1"));
            if (variant == Variant::QtHandler)
                environment.insert(QStringLiteral("BENCH_WINDOW_QT_HANDLER"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            std::unique_ptr<PacedTerminal> terminal;
            if (logCase == LogCase::Terminal) {
                terminal = std::make_unique<PacedTerminal>(terminalMbps * 1e6);
                child.setStandardErrorFile(terminal->slave());
            } else {
                child.setStandardErrorFile(logs.filePath(QStringLiteral("stderr.log")));
            }
            child.start(arguments.at(0), { QStringLiteral("--host-run"), QString::number(entries), QString::number(changes) });
            if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                QFile log(logs.filePath(QStringLiteral("stderr.log")));
                log.open(QIODevice::ReadOnly);
                const QByteArray text = log.readAll();
                std::printf("    failed: %s\n", text.right(400).constData());
            }
          }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A host case's child: its heap as drel-host's.
    if (argc == 4 && qstrcmp(argv[1], "--host-run") == 0 && qEnvironmentVariableIsEmpty("BENCH_WINDOW_GLIBC_DEFAULTS"))
        setUpHostHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PaintWatchingApplication application(argc, argv);
    int runs = 5;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--host-run"))
        return hostRun(arguments.at(2).toInt(), arguments.at(3).toInt());
    int changeCount = 15;
    const int changesAt = arguments.indexOf(QStringLiteral("--changes"));
    if (changesAt > 0 && changesAt + 1 < arguments.size())
        changeCount = qMax(1, arguments.at(changesAt + 1).toInt());
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    if (runsAt > 0 && runsAt + 1 < arguments.size())
        runs = qMax(1, arguments.at(runsAt + 1).toInt());
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));

    QStringList parts;
    for (int i = 1; i < arguments.size(); ++i) {
        if (i == runsAt || i == changesAt)
            ++i;
        else if (arguments.at(i) != QLatin1String("--heap-pairs") && arguments.at(i) != QLatin1String("--log-pairs"))
            parts.append(arguments.at(i));
    }
    const auto wanted = [&](const char *part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };

    PlugInHost host;
    DataPeer *peer = host.createDataPeer();
    if (wanted("paint")) {
        firstPaint(host, peer, 1000, runs);
        firstPaint(host, peer, 10000, runs);
        firstPaint(host, peer, 100000, qMin(runs, 3));
    }
    if (wanted("change"))
        changes(host, peer, 10000, 100);
    if (wanted("filter"))
        filtering(host, peer, 100000, qMin(runs, 3));
    if (wanted("title"))
        longTitle(host, peer, 50, qMin(runs, 3));
    host.releaseDataPeer(peer);
    if (wanted("host"))
        hostCases(arguments, changeCount, arguments.contains(QStringLiteral("--heap-pairs")),
                  arguments.contains(QStringLiteral("--log-pairs")));
    return 0;
}
