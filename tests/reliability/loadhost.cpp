// SPDX-License-Identifier: MIT
// A host program for the store's load test: loads the history plugin with
// the real host stand-in, shows the history window (offscreen; without the
// widgets the dialog's visibility is set directly) and measures while a
// writer commits flyers:
// - the time every event takes to dispatch, among them the store's change
//   reports handed to the settings client;
// - the longest gap between the ticks of a 5 ms timer: how long the event
//   loop was unable to run anything else; and the longest that each part of
//   one publishing took (the plugin's rebuild, the window's showing of the
//   list, its layout, its painting), whose sum is the most one publishing may
//   hold the loop;
// - the resident memory, once a second;
// - every published list: in time order, and complete: each table's part is
//   rows 0 .. n-1 of one generation of the writer's (reliab-writer load),
//   and a table's (generation, rows) never goes back.
//
//   reliab-loadhost PLUGIN SECONDS
//
// Prints "ready" once the window shows its first list, "rss SECOND KB ENTRIES"
// once a second, and at the end one "summary key=value ..." line; exits 0.

#include "datapeer.h"
#include "frameworkconstants.h"
#include "iplugin.h"
#include "pluginhost.h"
#include "variableidentifier.h"

#ifdef NH_WITH_WINDOW
#include "historydialog.h"
#include <QApplication>
using ApplicationBase = QApplication;
#else
#include <QCoreApplication>
using ApplicationBase = QCoreApplication;
#endif

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPluginLoader>
#include <QTimer>
#include <QVariantHash>
#include <QVariantList>

#include <cstdio>
#include <map>

namespace {

const VariableIdentifier Flyers(HistoryDialogVariables::Flyers);
const VariableIdentifier Visible(HistoryDialogVariables::Visible);

qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Times every event it dispatches.
class TimedApplication : public ApplicationBase
{
public:
    using ApplicationBase::ApplicationBase;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Before the dispatch: the event may destroy its receiver.
        const char *className = receiver ? receiver->metaObject()->className() : "";
        const bool changeReport = qstrcmp(className, "KEXSettings") == 0;
        const int type = event->type();

        // Only events the loop dispatched itself count; those sent while one
        // is handled (the painting inside a window's update) are part of it.
        const bool outermost = m_depth++ == 0;
        QElapsedTimer timer;
        timer.start();
        const bool result = ApplicationBase::notify(receiver, event);
        const qint64 elapsed = timer.nsecsElapsed();
        --m_depth;
        if (!outermost)
            return result;
        if (elapsed > maxEventNs) {
            maxEventNs = elapsed;
            longestEvent = QStringLiteral("%1/%2").arg(QString::fromLatin1(className)).arg(type);
        }
        if (elapsed > 1000000) // events of a millisecond or more since the last tick
            sinceTick += QStringLiteral(" %1/%2:%3").arg(QString::fromLatin1(className)).arg(type).arg(double(elapsed) / 1e6, 0, 'f', 1);
        maxByClass[QString::fromLatin1(className)] = qMax(maxByClass[QString::fromLatin1(className)], elapsed);
        // The parts of one publishing: the plugin's rebuild (a queued call),
        // the window's showing of the list (a queued delivery), the window's
        // layout and its update (which paints it).
        if (type == QEvent::MetaCall && qstrcmp(className, "NotificationsHistoryPlugin") == 0)
            pluginRebuildNs = qMax(pluginRebuildNs, elapsed);
        else if (type == QEvent::MetaCall && qstrcmp(className, "HistoryDialog") == 0)
            windowListNs = qMax(windowListNs, elapsed);
        else if (type == QEvent::LayoutRequest)
            windowLayoutNs = qMax(windowLayoutNs, elapsed);
        else if (type == QEvent::UpdateRequest || type == QEvent::Paint)
            paintNs = qMax(paintNs, elapsed);
        if (changeReport) {
            maxRebuildNs = qMax(maxRebuildNs, elapsed);
            totalRebuildNs += elapsed;
            ++rebuilds;
        }
        return result;
    }

    qint64 maxEventNs = 0;
    QString longestEvent; // receiver's class and event type
    QString sinceTick;    // the long events since the last tick

    std::map<QString, qint64> maxByClass;
    qint64 pluginRebuildNs = 0;
    qint64 windowListNs = 0;
    qint64 windowLayoutNs = 0;
    qint64 paintNs = 0;
    // The longest each part took: what one publishing may hold the loop.
    qint64 cycleNs() const { return pluginRebuildNs + windowListNs + windowLayoutNs + paintNs; }
    qint64 maxRebuildNs = 0;
    qint64 totalRebuildNs = 0;
    qint64 rebuilds = 0;

private:
    int m_depth = 0;
};

struct TablePart
{
    qint64 generation = -1;
    qint64 rows = 0;
};

// Checks each published list.
class ListChecker : public QObject
{
    Q_OBJECT
public:
    qint64 lists = 0;
    qint64 violations = 0;
    qint64 maxEntries = 0;
    qint64 lastEntries = 0;
    QString firstViolation;
    std::map<QString, TablePart> last; // by table tag

public Q_SLOTS:
    void onFlyers(VariableIdentifier, QVariant value)
    {
        const QVariantList entries = value.toList();
        ++lists;
        lastEntries = entries.size();
        maxEntries = qMax(maxEntries, lastEntries);
        std::map<QString, std::map<qint64, qint64>> rowsByTable; // tag -> row -> generation
        QDateTime previous;
        for (int i = 0; i < entries.size(); ++i) {
            const QVariantList entry = entries.at(i).toList();
            const QDateTime time = entry.value(0).toDateTime();
            if (i > 0 && time < previous)
                fail(QStringLiteral("list %1 out of order at %2").arg(lists).arg(i));
            previous = time;
            const QVariantHash main = entry.value(1).toHash();
            const QStringList id = main.value(QStringLiteral("id")).toString().split(QLatin1Char(':'));
            const QStringList title = main.value(QStringLiteral("value")).toString().split(QLatin1Char(' '));
            if (id.size() != 2 || title.size() != 4) {
                fail(QStringLiteral("list %1: entry %2 is no writer's flyer").arg(lists).arg(i));
                continue;
            }
            if (title.at(3).toLongLong() != id.at(1).toLongLong()
                || (title.at(0) == QLatin1String("u")) != (id.at(0) == QLatin1String("user")))
                fail(QStringLiteral("list %1: entry %2 in the wrong place").arg(lists).arg(i));
            rowsByTable[id.at(0)][id.at(1).toLongLong()] = title.at(2).toLongLong();
        }
        for (const QString &tag : {QStringLiteral("common"), QStringLiteral("user")}) {
            const auto &rows = rowsByTable[tag];
            TablePart part;
            part.rows = qint64(rows.size());
            part.generation = rows.empty() ? -1 : rows.begin()->second;
            if (!rows.empty() && rows.rbegin()->first != part.rows - 1)
                fail(QStringLiteral("list %1: rows of %2 missing").arg(lists).arg(tag));
            for (const auto &row : rows) {
                if (row.second != part.generation)
                    fail(QStringLiteral("list %1: %2 mixes generations").arg(lists).arg(tag));
            }
            // An empty part is a table just deleted: it begins the next generation.
            TablePart &before = last[tag];
            if (part.generation >= 0 && (part.generation < before.generation
                                         || (part.generation == before.generation && part.rows < before.rows)))
                fail(QStringLiteral("list %1: %2 went back from %3/%4 to %5/%6")
                         .arg(lists)
                         .arg(tag)
                         .arg(before.generation)
                         .arg(before.rows)
                         .arg(part.generation)
                         .arg(part.rows));
            if (part.generation >= 0)
                before = part;
            else if (before.rows > 0)
                before = TablePart{before.generation, 0};
        }
    }

private:
    void fail(const QString &what)
    {
        if (violations++ == 0)
            firstViolation = what;
    }
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: reliab-loadhost PLUGIN SECONDS\n");
        return 1;
    }
    const int seconds = QString::fromLocal8Bit(argv[2]).toInt();

    PlugInHost host;
    QPluginLoader loader(QString::fromLocal8Bit(argv[1]));
    auto *plugin = qobject_cast<IPlugIn *>(loader.instance());
    if (!plugin || !plugin->Initialize(&host)) {
        std::fprintf(stderr, "reliab-loadhost: the plugin did not start: %s\n", qPrintable(loader.errorString()));
        return 2;
    }

    ListChecker checker;
    DataPeer *peer = host.createDataPeer();
    peer->subscribe(Flyers, &checker, "1onFlyers(VariableIdentifier,QVariant)");
#ifdef NH_WITH_WINDOW
    HistoryDialog dialog(&host);
    QTimer::singleShot(0, &dialog, &QWidget::show);
#else
    QTimer::singleShot(0, [peer] { peer->setValue(Visible, true, 0); });
#endif

    // The event loop's pulse: the longest time between two ticks.
    QElapsedTimer sinceTick;
    qint64 maxGapNs = 0;
    QString longestGap;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid() && sinceTick.nsecsElapsed() > maxGapNs) {
            maxGapNs = sinceTick.nsecsElapsed();
            longestGap = application.sinceTick;
        }
        application.sinceTick.clear();
        sinceTick.start();
    });

    bool ready = false;
    qint64 firstRss = -1;
    qint64 maxRss = 0;
    qint64 rssAfterWarmUp = -1;
    int second = 0;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const qint64 rss = residentKilobytes();
        ++second;
        maxRss = qMax(maxRss, rss);
        if (second == 10)
            rssAfterWarmUp = rss;
        std::printf("rss %d %lld %lld\n", second, rss, checker.lastEntries);
        std::fflush(stdout);
        if (second >= seconds)
            QCoreApplication::quit();
    });
    QTimer readiness;
    readiness.setInterval(10);
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (ready || checker.lists == 0)
            return;
        ready = true;
        readiness.stop();
        firstRss = residentKilobytes();
        ticker.start();
        sampler.start();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    readiness.start();

    application.exec();

    const auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    const TablePart common = checker.last["common"];
    const TablePart user = checker.last["user"];
    std::printf("summary lists=%lld reports=%lld maxEntries=%lld lastEntries=%lld maxEventMs=%.2f maxReportMs=%.2f "
                "meanReportMs=%.2f maxGapMs=%.2f cycleMs=%.2f pluginRebuildMs=%.2f windowListMs=%.2f windowLayoutMs=%.2f paintMs=%.2f violations=%lld common=%lld/%lld user=%lld/%lld "
                "rssFirstKb=%lld rssAfterWarmUpKb=%lld rssMaxKb=%lld rssLastKb=%lld longestEvent=%s firstViolation=\"%s\"\n",
                checker.lists, application.rebuilds, checker.maxEntries, checker.lastEntries, ms(application.maxEventNs),
                ms(application.maxRebuildNs),
                application.rebuilds ? ms(application.totalRebuildNs / application.rebuilds) : 0.0, ms(maxGapNs),
                ms(application.cycleNs()), ms(application.pluginRebuildNs), ms(application.windowListNs),
                ms(application.windowLayoutNs), ms(application.paintNs), checker.violations, common.generation, common.rows, user.generation, user.rows, firstRss,
                rssAfterWarmUp, maxRss, residentKilobytes(), qPrintable(application.longestEvent),
                qPrintable(checker.firstViolation));
    std::printf("longest gap:%s\n", qPrintable(longestGap));
    for (const auto &entry : application.maxByClass)
        std::printf("longest %s event: %.2f ms\n", qPrintable(entry.first), ms(entry.second));
    std::fflush(stdout);
    host.releaseDataPeer(peer);
#ifdef NH_WITH_WINDOW
    dialog.hide();
#endif
    delete loader.instance();
    return 0;
}

#include "loadhost.moc"
