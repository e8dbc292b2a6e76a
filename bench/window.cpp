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
//   bench-window [--runs R] [paint|change|filter|title...]
//       default: 5 runs (3 at 100,000 entries and for the long title), all parts

#include "processstats.h"

#include "datapeer.h"
#include "frameworkconstants.h"
#include "historydialog.h"
#include "historymodel.h"
#include "historyview.h"
#include "pluginhost.h"
#include "variableidentifier.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>

#include <malloc.h>

#include <chrono>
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

    QObject *watchedWidget = nullptr;
    qint64 paintedNs = 0;
    int paints = 0;
    qint64 deliveryNs = 0; // summed over every delivery to a HistoryDialog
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
    QElapsedTimer timeout;
    timeout.start();
    while (app()->paints == paintsBefore) {
        if (timeout.elapsed() > 60000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PaintWatchingApplication application(argc, argv);
    int runs = 5;
    const QStringList arguments = QCoreApplication::arguments();
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    if (runsAt > 0 && runsAt + 1 < arguments.size())
        runs = qMax(1, arguments.at(runsAt + 1).toInt());
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));

    QStringList parts = arguments.mid(1);
    if (runsAt > 0)
        parts.erase(parts.begin() + runsAt - 1, parts.begin() + qMin(runsAt + 1, parts.size()));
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
    return 0;
}
