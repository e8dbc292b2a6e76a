// SPDX-License-Identifier: MIT
#include "baseplugin.h"
#include "datapeer.h"
#include "logcapture.h"
#include "pluginhost.h"
#include "recordinghost.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// The expected subscribe line in observationsAreDroppedBeforeApplyConfiguration spells this text
// out again, so the two have to change together.
const VariableIdentifier Watched(QStringLiteral("@Test:watched"));
}

// A plugin whose hooks record themselves into the host's list of calls.
class TestPlugin : public BasePlugin
{
    Q_OBJECT
public:
    // A null list switches off the call lines but not the counting and timing of updates, which is
    // all that changesAreCoalesced and runsWithTheRealHost need.
    explicit TestPlugin(QStringList *calls = nullptr, const QString &name = QString())
        : m_calls(calls)
    {
        // The expected call lines show the receiver by this object name, as in "unsubscribe
        // plugin".
        setObjectName(QStringLiteral("plugin"));
        // The base class asks the host for its configuration under this name: "history" gives the
        // call "configuration history", an empty name gives "configuration " with the blank at the
        // end.
        configurationName = name;
    }

    void update() override
    {
        record(QStringLiteral("update"));
        ++updates;
        // These times compare with a test's own readings because both come from the same clock,
        // which the test has to start first.
        updateTimes.append(clock.elapsed());
    }
    bool applyConfiguration(const QList<QVariantHash> &configuration) override
    {
        // Recorded before the subscriptions below, so the expected order is this line first and
        // the subscribe lines after it.
        record(QStringLiteral("applyConfiguration %1").arg(configuration.size()));
        // Registering through the base class's helper makes the duplicate check apply here. The
        // leading 1 in the slot text is the code that Qt's SLOT() macro puts before a signature.
        for (const VariableIdentifier &identifier : subscribeOnApply)
            dataPeerHelper.registerObserver(identifier, this, "1onSharedVariableChanged()");
        // With useDefaultApply set, applyResult is not read and the base class's answer goes back
        // to the caller.
        return useDefaultApply ? BasePlugin::applyConfiguration(configuration) : applyResult;
    }
    bool initializeComponents() override
    {
        record(QStringLiteral("initializeComponents"));
        // False makes Initialize return false before it asks the host for the event-loop call.
        return componentsResult;
    }

    // isActive() on the base class's timer tells a test whether an update is still pending.
    QTimer *timer() const { return updateTimer; }

    bool componentsResult = true;
    bool applyResult = true;
    bool useDefaultApply = false;
    // Walked on every applyConfiguration, so a second configuration pass asks for the same
    // subscriptions again.
    QList<VariableIdentifier> subscribeOnApply;
    int updates = 0;
    QElapsedTimer clock;
    QList<qint64> updateTimes;

private:
    void record(const QString &call)
    {
        if (m_calls)
            m_calls->append(call);
    }
    // Not owned. The tests pass the recording host's own list, so host calls and plugin hooks land
    // in one sequence whose order can be compared; the host must therefore outlive the plugin.
    QStringList *m_calls;
};

// Drives a TestPlugin through the base class's life: Initialize, the slots the host calls back,
// the delayed update after variable changes, and destruction. Most tests compare the exact list of
// calls and log lines left with a RecordingHost; the timing test needs no host, and the last test
// repeats the cycle with PlugInHost and a running event loop.
class TestBasePlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialize_data()
    {
        QTest::addColumn<bool>("withHost");
        QTest::addColumn<bool>("components");
        QTest::addColumn<bool>("eventLoop");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<QStringList>("expectedLog");

        const QString started = "debug: BasePlugin::Initialize started";
        // The order is part of the check: the data peer comes first, then the connection for
        // configuration changes, then the plugin's own hook.
        const QStringList untilComponents = { "createDataPeer", "connectConfigUpdated plugin 1onConfigUpdated()",
                                              "initializeComponents" };
        // Components and event loop are set to succeed, so the missing host alone explains the
        // false result. The start line is logged even so.
        QTest::newRow("null host") << false << true << true << false << QStringList() << QStringList { started };
        QTest::newRow("components fail")
            << true << false << true << false << untilComponents
            << QStringList { started, "critical: BasePlugin::Initialize() - Components initialization failed!" };
        // This row and the next differ in the host's answer to callWhenEventLoopReady. The call is
        // recorded both times, and Initialize returns that answer without logging a refusal.
        QTest::newRow("event loop call accepted")
            << true << true << true << true
            << untilComponents + QStringList { "callWhenEventLoopReady 0 plugin 1onEventLoopReady()" }
            << QStringList { started };
        QTest::newRow("event loop call refused")
            << true << true << false << false
            << untilComponents + QStringList { "callWhenEventLoopReady 0 plugin 1onEventLoopReady()" }
            << QStringList { started };
    }
    void initialize()
    {
        QFETCH(bool, withHost);
        QFETCH(bool, components);
        QFETCH(bool, eventLoop);
        QFETCH(bool, result);
        QFETCH(QStringList, expectedCalls);
        QFETCH(QStringList, expectedLog);

        RecordingHost host;
        host.eventLoopResult = eventLoop;
        LogCapture log;
        // Held by pointer so that the test can destroy the plugin while the host is still there to
        // record the release.
        auto plugin = std::make_unique<TestPlugin>(&host.calls);
        plugin->componentsResult = components;
        QCOMPARE(plugin->Initialize(withHost ? &host : nullptr), result);
        QCOMPARE(host.calls, expectedCalls);
        QCOMPARE(log.lines(), expectedLog);

        // The peer goes back to the host, with no unsubscription.
        plugin.reset();
        // Without a host no peer was created, so nothing is given back and the list stays empty.
        if (withHost)
            expectedCalls.append("releaseDataPeer peer");
        QCOMPARE(host.calls, expectedCalls);
    }

    void hostSlots_data()
    {
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<bool>("useDefault");
        QTest::addColumn<bool>("applyResult");
        QTest::addColumn<QStringList>("expectedLog");

        // applyResult is false here, so the "true" in the log can have come from nowhere but the
        // base class's applyConfiguration.
        QTest::newRow("event loop ready, default hook")
            << QByteArray("onEventLoopReady") << true << false
            << QStringList { "debug: BasePlugin::onEventLoopReady started",
                             "debug: BasePlugin::onEventLoopReady done with result  true" };
        QTest::newRow("event loop ready, hook false")
            << QByteArray("onEventLoopReady") << false << false
            << QStringList { "debug: BasePlugin::onEventLoopReady started",
                             "debug: BasePlugin::onEventLoopReady done with result  false" };
        QTest::newRow("configuration updated, hook false")
            << QByteArray("onConfigUpdated") << false << false
            << QStringList { "debug: BasePlugin::onConfigUpdated() started", "debug: BasePlugin::onConfigUpdated() done" };
    }
    void hostSlots()
    {
        QFETCH(QByteArray, slot);
        QFETCH(bool, useDefault);
        QFETCH(bool, applyResult);
        QFETCH(QStringList, expectedLog);

        RecordingHost host;
        // Two entries, one of them empty, are passed on unfiltered, hence "applyConfiguration 2"
        // below.
        host.configurationList = { QVariantHash { { "k", 1 } }, QVariantHash() };
        TestPlugin plugin(&host.calls, QStringLiteral("history"));
        plugin.useDefaultApply = useDefault;
        plugin.applyResult = applyResult;
        QVERIFY(plugin.Initialize(&host));
        // Initialize has left its own calls in the list; dropping them leaves those of the slot
        // under test.
        host.calls.clear();

        LogCapture log;
        // Invoked by name through the meta-object, as the host does with its slot text. Plugin and
        // test share a thread, so the slot has finished when this returns.
        QVERIFY(QMetaObject::invokeMethod(&plugin, slot.constData()));
        // The update follows even in the rows where applyConfiguration returns false.
        QCOMPARE(host.calls, (QStringList { "unsubscribe plugin", "configuration history", "applyConfiguration 2", "update" }));
        QCOMPARE(log.lines(), expectedLog);
    }

    void observationsAreDroppedBeforeApplyConfiguration()
    {
        RecordingHost host;
        TestPlugin plugin(&host.calls);
        plugin.subscribeOnApply = { Watched };
        QVERIFY(plugin.Initialize(&host));
        host.calls.clear();
        LogCapture log;

        QVERIFY(QMetaObject::invokeMethod(&plugin, "onEventLoopReady"));
        QVERIFY(QMetaObject::invokeMethod(&plugin, "onConfigUpdated"));
        const QString subscribe = "subscribe @Test:watched plugin 1onSharedVariableChanged()";
        // Both slots take the same steps. Had the second pass not unsubscribed first, the helper
        // would have treated the registration as a duplicate and the second subscribe line would
        // be missing.
        QCOMPARE(host.calls, (QStringList { "unsubscribe plugin", "configuration ", "applyConfiguration 0", subscribe, "update",
                                            "unsubscribe plugin", "configuration ", "applyConfiguration 0", subscribe, "update" }));
        QVERIFY(log.lines(QtDebugMsg).filter("not subscribed again").isEmpty());
    }

    // Three changes 100 ms apart give one update, 200 ms after the third;
    // a fourth after that tick starts a new period.
    void changesAreCoalesced()
    {
        TestPlugin plugin;
        plugin.clock.start();
        QList<qint64> changeTimes;
        const auto change = [&]() {
            QVERIFY(QMetaObject::invokeMethod(&plugin, "onSharedVariableChanged"));
            // Read after the slot has restarted the timer, so a measured gap can come out slightly
            // under 200 ms; the checks below therefore ask for 190.
            changeTimes.append(plugin.clock.elapsed());
            QVERIFY(plugin.timer()->isActive());
        };
        change();
        QTest::qWait(100);
        change();
        QTest::qWait(100);
        change();
        // Once the two gaps add up to 400 ms, at least one of them reaches the 200 ms period and
        // an update could fall inside the burst. The limit stays just below that.
        QVERIFY2(changeTimes.at(2) - changeTimes.at(0) < 380, "the changes came too far apart to form one burst");
        QTRY_COMPARE_WITH_TIMEOUT(plugin.updates, 1, 5000);
        QVERIFY(!plugin.timer()->isActive());
        // Measured from the third change, which shows that each change restarts the period:
        // counted from the first, the update would come after about 200 ms, when the third is
        // made.
        QVERIFY2(plugin.updateTimes.at(0) - changeTimes.at(2) >= 190,
                 qPrintable(QString::number(plugin.updateTimes.at(0) - changeTimes.at(2))));

        change();
        QTRY_COMPARE_WITH_TIMEOUT(plugin.updates, 2, 5000);
        QVERIFY(plugin.updateTimes.at(1) - changeTimes.at(3) >= 190);
        QVERIFY(!plugin.timer()->isActive());
    }

    // The lifecycle once more with the real host: subscriptions made in
    // applyConfiguration deliver, and changes are coalesced into one update.
    void runsWithTheRealHost()
    {
        PlugInHost host;
        DataPeer *hostPeer = host.createDataPeer();
        QPointer<TestPlugin> plugin = new TestPlugin;
        plugin->subscribeOnApply = { Watched };
        plugin->clock.start();
        QVERIFY(plugin->Initialize(&host));
        QCOMPARE(plugin->updates, 0); // the event-loop call is queued
        QTRY_COMPARE(plugin->updates, 1);

        for (int i = 1; i <= 3; ++i)
            QVERIFY(hostPeer->setValue(Watched, i, 0));
        // The three changes have reached the plugin by now, but the period has not run out, so the
        // timer is still active and the count goes from 1 to 2, not to 4.
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QVERIFY(plugin->timer()->isActive());
        QTRY_COMPARE(plugin->updates, 2);

        // A configuration change drops the subscription and makes it again.
        host.setConfiguration(QString(), {});
        QTRY_COMPARE(plugin->updates, 3);
        // The count can reach 4 just if the subscription was made again after the configuration
        // change.
        QVERIFY(hostPeer->setValue(Watched, 4, 0));
        QTRY_COMPARE(plugin->updates, 4);

        delete plugin.data();
        // Emptying the queue after the deletion shows that a later change does not reach the
        // destroyed receiver.
        QVERIFY(hostPeer->setValue(Watched, 5, 0));
        QTRY_COMPARE(host.pendingDeliveries(), 0);
    }
};

// Timers and queued calls need an event loop but no GUI, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestBasePlugin)
#include "tst_baseplugin.moc"
