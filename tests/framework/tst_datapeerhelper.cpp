// SPDX-License-Identifier: MIT
#include "datapeerhelper.h"
#include "logcapture.h"
#include "recordinghost.h"

#include <QObject>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
// The text holds a single backslash. It tells the raw form in the recorded calls from the escaped
// form in the log.
const VariableIdentifier A(QStringLiteral("@Test\\Path:a"));
const VariableIdentifier B(QStringLiteral("@Test:b"));
}

// Checks the bookkeeping that DataPeerHelper keeps between receivers and a data peer: which
// subscriptions it passes on, which it holds back as duplicates, and when it unsubscribes. The
// peer is a RecordingDataPeer that writes a line per call into a shared list, so a missing line is
// proof that the helper answered by itself.
class TestDataPeerHelper : public QObject
{
    Q_OBJECT

private:
    // Declared before the peer, which writes into it: members are destroyed in reverse order, so
    // the list goes last.
    QStringList calls;
    std::unique_ptr<RecordingDataPeer> peer;
    std::unique_ptr<QObject> r1;
    std::unique_ptr<QObject> r2;

private Q_SLOTS:
    // Qt Test runs this before each test function, so each starts with an empty list, a peer with
    // default answers and two receivers without subscriptions.
    void init()
    {
        calls.clear();
        peer = std::make_unique<RecordingDataPeer>(calls);
        r1 = std::make_unique<QObject>();
        r1->setObjectName(QStringLiteral("r1"));
        r2 = std::make_unique<QObject>();
        r2->setObjectName(QStringLiteral("r2"));
    }

    void withoutPeerEverythingIsRefusedQuietly()
    {
        LogCapture log;
        DataPeerHelper helper;
        QVERIFY(helper.isNull());
        QVERIFY(!helper.registerObserver(A, r1.get(), "1deleteLater()"));
        QVERIFY(!helper.value(A).isValid());
        QVERIFY(!helper.setValue(A, 1));
        QVERIFY(!helper.declare(A));
        helper.trigger(A);
        helper.unregisterObserver(r1.get());
        helper.unregisterAll();
        // One line for all the calls above: registerObserver is the one that warns, the others
        // fail or do nothing in silence.
        QCOMPARE(log.lines(), QStringList { "warning: DataPeerHelper::registerObserver() DataPeer is null." });
    }

    void forwardsToThePeer()
    {
        DataPeerHelper helper;
        helper.setDataPeer(peer.get());
        peer->values.insert(A.toString(), 7);
        // With both answers set to false, setValue is seen to hand the peer's answer on, while
        // declare returns true regardless.
        peer->setValueResult = false;
        peer->declareResult = false;

        QCOMPARE(helper.value(A), QVariant(7));
        QVERIFY(!helper.value(B).isValid());
        QVERIFY(!helper.setValue(B, QStringLiteral("x")));
        helper.trigger(B);
        QVERIFY(helper.declare(B)); // whatever the peer did
        // The 0 after setValue and trigger is the helper's default for the argument left out
        // above.
        QCOMPARE(calls, (QStringList { "value @Test\\Path:a", "value @Test:b", "setValue @Test:b 0", "trigger @Test:b 0",
                                       "declare @Test:b" }));
    }

    void duplicateSubscriptionIsRefused()
    {
        LogCapture log;
        DataPeerHelper helper(peer.get());
        QVERIFY(helper.registerObserver(A, r1.get(), "1deleteLater()"));
        // Same variable and receiver, another slot: still a duplicate.
        QVERIFY(helper.registerObserver(A, r1.get(), "1other()"));
        // The same variable with another receiver is a new subscription, so the peer sees two of
        // the three requests, though all three return true.
        QVERIFY(helper.registerObserver(A, r2.get(), "1deleteLater()"));
        QCOMPARE(calls, (QStringList { "subscribe @Test\\Path:a r1 1deleteLater()", "subscribe @Test\\Path:a r2 1deleteLater()" }));
        // QDebug prints a QString in quotes and escapes its backslash, so the logged text has two
        // where the identifier has one, and the literal here needs four.
        QCOMPARE(log.lines(), QStringList {
            "debug: m_observedVariables contains  \"@Test\\\\Path:a\" , variable not subscribed again." });
    }

    void refusedSubscriptionIsNotRecorded()
    {
        LogCapture log;
        DataPeerHelper helper(peer.get());
        peer->refuseAllSubscriptions = true;
        QVERIFY(!helper.registerObserver(B, r1.get(), "1x()"));
        peer->refuseAllSubscriptions = false;
        // Reaches the peer a second time. Had the refused attempt been recorded, this would count
        // as a duplicate and the list would hold one line.
        QVERIFY(helper.registerObserver(B, r1.get(), "1x()"));
        QCOMPARE(calls, (QStringList { "subscribe @Test:b r1 1x()", "subscribe @Test:b r1 1x()" }));
        QCOMPARE(log.lines(), QStringList { "critical: DataPeerHelper::registerObserver(), failed to Subscribe:  \"@Test:b\"" });
    }

    void unregisterObserverAllowsSubscribingAgain()
    {
        DataPeerHelper helper(peer.get());
        QVERIFY(helper.registerObserver(A, r1.get(), "1x()"));
        helper.unregisterObserver(r1.get());
        QVERIFY(helper.registerObserver(A, r1.get(), "1x()"));
        // A receiver that never subscribed is unsubscribed all the same.
        helper.unregisterObserver(r2.get());
        QCOMPARE(calls, (QStringList { "subscribe @Test\\Path:a r1 1x()", "unsubscribe r1", "subscribe @Test\\Path:a r1 1x()",
                                       "unsubscribe r2" }));
    }

    // Three subscriptions give two unsubscribe calls, because the helper unsubscribes once per
    // receiver and not once per variable.
    void unregisterAllGoesByReceiverAddress()
    {
        DataPeerHelper helper(peer.get());
        helper.registerObserver(A, r2.get(), "1x()");
        helper.registerObserver(B, r2.get(), "1x()");
        helper.registerObserver(A, r1.get(), "1x()");
        calls.clear();
        helper.unregisterAll();
        // The helper's map is ordered by receiver pointer, and heap addresses vary between runs,
        // so the expected order is worked out here instead of being fixed as r1, r2.
        QObject *first = std::min(r1.get(), r2.get());
        QObject *second = std::max(r1.get(), r2.get());
        QCOMPARE(calls, (QStringList { "unsubscribe " + first->objectName(), "unsubscribe " + second->objectName() }));
        calls.clear();
        helper.unregisterAll(); // the map is empty now
        QVERIFY(calls.isEmpty());
        QVERIFY(helper.registerObserver(A, r1.get(), "1x()"));
        QCOMPARE(calls, QStringList { "subscribe @Test\\Path:a r1 1x()" });
    }

    void setDataPeer()
    {
        QStringList otherCalls;
        RecordingDataPeer other(otherCalls);
        DataPeerHelper helper;
        helper.setDataPeer(peer.get());
        helper.registerObserver(A, r1.get(), "1x()");
        helper.registerObserver(A, r2.get(), "1x()");

        helper.setDataPeer(peer.get()); // the same: subscriptions stay
        QCOMPARE(calls.size(), 2);
        // Accepted as a duplicate without a new call, which shows that setting the same peer again
        // kept the records.
        QVERIFY(helper.registerObserver(A, r1.get(), "1x()"));
        QCOMPARE(calls.size(), 2);

        helper.setDataPeer(&other);
        // Changing the peer unsubscribes both receivers at the old one. The first two lines are
        // the subscriptions; the order of the rest depends on addresses, hence contains().
        QCOMPARE(calls.mid(2).size(), 2);
        QVERIFY(calls.mid(2).contains("unsubscribe r1"));
        QVERIFY(calls.mid(2).contains("unsubscribe r2"));
        // The records were emptied with the change, so this goes to the new peer as a fresh
        // subscription.
        QVERIFY(helper.registerObserver(A, r1.get(), "1x()"));
        QCOMPARE(otherCalls, QStringList { "subscribe @Test\\Path:a r1 1x()" });
        helper.takeDataPeer();
    }

    void takeDataPeerMakesNoCalls()
    {
        // Declared outside the block, so that the calls made up to the end of the helper's life
        // can be compared after its destructor has run.
        QStringList before;
        {
            DataPeerHelper helper(peer.get());
            helper.registerObserver(A, r1.get(), "1x()");
            QCOMPARE(helper.takeDataPeer(), peer.get());
            QVERIFY(helper.isNull());
            // Taking the peer leaves the helper without one, so a second take returns null.
            QVERIFY(!helper.takeDataPeer());
            before = calls;
        }
        QCOMPARE(calls, before);
    }

    void destructionUnsubscribesEveryReceiver()
    {
        {
            DataPeerHelper helper(peer.get());
            helper.registerObserver(A, r1.get(), "1x()");
            helper.registerObserver(B, r2.get(), "1x()");
            // Drops the subscribe lines, leaving those that the destructor adds at the end of the
            // block.
            calls.clear();
        }
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls.contains("unsubscribe r1"));
        QVERIFY(calls.contains("unsubscribe r2"));
    }
};

QTEST_GUILESS_MAIN(TestDataPeerHelper)
#include "tst_datapeerhelper.moc"
