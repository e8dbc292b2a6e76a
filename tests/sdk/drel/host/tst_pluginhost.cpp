// SPDX-License-Identifier: MIT
#include "datapeer.h"
#include "logcapture.h"
#include "pluginhost.h"

#include <QDateTime>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

// Lets every posted delivery run.
#define DELIVER_ALL() QTRY_COMPARE_WITH_TIMEOUT(host->pendingDeliveries(), 0, 5000)

namespace {
// The doubled backslash is one in the text, so this identifier has a path with two parts before
// the colon, while B has one.
const VariableIdentifier A(QStringLiteral("@Test\\Path:a"));
const VariableIdentifier B(QStringLiteral("@Test:b"));
// Nothing follows the colon. The tests use it only where a refusal is expected.
const VariableIdentifier Malformed(QStringLiteral("@Test:"));
}

// A value that counts its destructions away from the thread that made it.
struct Tracked
{
    // Empty in a default-made value, which then counts nothing. It is shared, so the count can
    // still be raised from another thread while the test reads it.
    std::shared_ptr<std::atomic<int>> freedElsewhere;
    // A copy takes this pointer over from its source, so a copy made on another thread is still
    // measured against the thread of the first value.
    QThread *madeOn = QThread::currentThread();
    ~Tracked()
    {
        // Each copy that dies on another thread adds one. Temporaries that die on the test's own
        // thread leave the count alone, so a test can expect exactly 1 for the copy the host held.
        if (freedElsewhere && QThread::currentThread() != madeOn)
            ++*freedElsewhere;
    }
};
// Lets QVariant::fromValue wrap a Tracked, so that it can be set as a variable's value.
Q_DECLARE_METATYPE(Tracked)

// Records every delivery, from whatever thread it comes.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // One slot call. For onPlain, which gets no arguments, the identifier is empty and the value
    // invalid.
    struct Call
    {
        QString slot;
        QString identifier;
        QVariant value;
    };

    QList<Call> calls() const
    {
        // The list is copied under the lock, so the caller can walk its copy while another thread
        // appends to the original.
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    // Read without the mutex. record() raises the count last, so a test that sees the count reach
    // 1 also finds the call in the list and the thread set.
    int count() const { return m_count.load(); }
    QThread *lastThread() const { return m_thread.load(); }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_calls.clear();
        m_count = 0;
    }

public Q_SLOTS:
    void onPlain() { record(QStringLiteral("onPlain"), QString(), QVariant()); }
    // Qt normalises a const reference parameter to the plain type, so slot texts written with or
    // without const and & both find this one slot.
    void onChange(VariableIdentifier identifier, QVariant value) { record(QStringLiteral("onChange"), identifier.toString(), value); }
    // This slot and onReversed exist to be refused for their parameters. They record nothing, so
    // the tests rely on the log line and the return value.
    void onNumber(int) {}
    void onReversed(QVariant, VariableIdentifier) {}

Q_SIGNALS:
    // Has the same empty parameter list as onPlain, so a refusal of it can only come from its
    // being a signal.
    void aSignal();

private:
    void record(const QString &slot, const QString &identifier, const QVariant &value)
    {
        QMutexLocker locker(&m_mutex);
        m_calls.append({ slot, identifier, value });
        // Taken before the count goes up, so that lastThread() is valid as soon as count() shows
        // the call.
        m_thread = QThread::currentThread();
        ++m_count;
    }

    // Mutable, because calls() is const and still has to lock.
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    std::atomic<int> m_count { 0 };
    std::atomic<QThread *> m_thread { nullptr };
};

// Most tests subscribe through one peer and change the variable through the other, so they also
// show that the peers of one host reach each other's subscriptions.
class TestPlugInHost : public QObject
{
    Q_OBJECT

private:
    // The peers below come from this host and the tests do not delete them. After a test resets
    // the host it must not touch either pointer.
    std::unique_ptr<PlugInHost> host;
    DataPeer *peer = nullptr;
    DataPeer *other = nullptr;


private Q_SLOTS:
    // Qt Test runs this before every test and every data row, so each row starts with unset
    // variables, no subscriptions and no declarations.
    void init()
    {
        host = std::make_unique<PlugInHost>();
        peer = host->createDataPeer();
        other = host->createDataPeer();
    }
    // Does nothing more for the tests that have already reset the host themselves.
    void cleanup() { host.reset(); }

    void peersShareTheVariables()
    {
        // The second argument is what comes back for an unset variable: an invalid value here, 5
        // on the next line. Reading with a default does not store it.
        QVERIFY(!peer->value(A, QVariant()).isValid());
        QCOMPARE(peer->value(A, 5), QVariant(5));
        QVERIFY(peer->setValue(A, QStringLiteral("x"), 0));
        QCOMPARE(other->value(A, QVariant()), QVariant(QStringLiteral("x")));
        QVERIFY(other->setValue(A, QVariant(), 0)); // unsets
        QCOMPARE(peer->value(A, 5), QVariant(5));
    }

    // A row gives the stored value, the value set over it and whether that counts as a change. The
    // rule the rows pin down is that type and content both count, inside lists and hashes too.
    void changes_data()
    {
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QVariant>("after");
        QTest::addColumn<bool>("delivered");

        // A fixed UTC time, so that the rows on offsets start from a known one whatever zone the
        // machine is in.
        const QDateTime time(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        QTest::newRow("first value") << QVariant() << QVariant(1) << true;
        QTest::newRow("same value") << QVariant(1) << QVariant(1) << false;
        QTest::newRow("other value") << QVariant(1) << QVariant(2) << true;
        // QVariant's own comparison can convert a text to a number and find these equal, so the
        // types have to be compared as well.
        QTest::newRow("same text, other type") << QVariant(QStringLiteral("1")) << QVariant(1) << true;
        QTest::newRow("int to double") << QVariant(1) << QVariant(1.0) << true;
        QTest::newRow("equal lists") << QVariant(QVariantList { 1, "a" }) << QVariant(QVariantList { 1, "a" }) << false;
        // The type rule holds for the elements too: both lists have one entry that reads 1, one a
        // number and one a text.
        QTest::newRow("list element of other type") << QVariant(QVariantList { 1 }) << QVariant(QVariantList { "1" }) << true;
        QTest::newRow("longer list") << QVariant(QVariantList { 1 }) << QVariant(QVariantList { 1, 1 }) << true;
        QTest::newRow("equal hashes") << QVariant(QVariantHash { { "k", 1 } }) << QVariant(QVariantHash { { "k", 1 } }) << false;
        QTest::newRow("hash value") << QVariant(QVariantHash { { "k", 1 } }) << QVariant(QVariantHash { { "k", 2 } }) << true;
        QTest::newRow("hash to map") << QVariant(QVariantHash { { "k", 1 } }) << QVariant(QVariantMap { { "k", 1 } }) << true;
        QTest::newRow("equal times") << QVariant(time) << QVariant(time) << false;
        // 10:00 UTC against 12:00 at +02:00. QDateTime's == compares instants and calls them
        // equal, yet a receiver would show another clock time, so it is a change.
        QTest::newRow("the same instant at another offset")
            << QVariant(time) << QVariant(time.toOffsetFromUtc(2 * 3600)) << true;
        QTest::newRow("a zero offset is UTC")
            << QVariant(time) << QVariant(QDateTime(time.date(), time.time(), Qt::OffsetFromUTC, 0)) << false;
        // Only the way the offset is stated differs here. The offset is taken from the local time
        // itself, so the row holds in any time zone.
        QTest::newRow("local time at its own offset")
            << QVariant(time.toLocalTime()) << QVariant(time.toOffsetFromUtc(time.toLocalTime().offsetFromUtc())) << false;
        QTest::newRow("other instant") << QVariant(time) << QVariant(time.addSecs(1)) << true;
        // A receiver learns of an unset by getting an invalid value.
        QTest::newRow("unset") << QVariant(1) << QVariant() << true;
        QTest::newRow("unset stays unset") << QVariant() << QVariant() << false;
        // Long lists of one length are compared aside, by the same rule.
        const auto longList = [](int last) {
            // Built anew on each call, so two equal lists share no data and must really be
            // compared element by element.
            QVariantList list;
            for (int i = 0; i < 2000; ++i)
                list.append(QVariantHash { { "n", i }, { "text", QStringLiteral("entry %1").arg(i) } });
            // Replaces the hash at index 1999 by a plain number, so that longList(1) and
            // longList(2) agree in the first 1999 entries and a comparison has to reach the end.
            list.last() = last;
            return QVariant(list);
        };
        QTest::newRow("long equal lists") << longList(1) << longList(1) << false;
        QTest::newRow("long lists, the last element other") << longList(1) << longList(2) << true;
        // mid() drops the last entry and 1.0 takes its place, so the length stays 2000 and the
        // only difference is int against double at the very end.
        QTest::newRow("long lists, the last element of other type") << longList(1) << QVariant(longList(1).toList().mid(0, 1999) << QVariant(1.0)) << true;
    }
    void changes()
    {
        QFETCH(QVariant, before);
        QFETCH(QVariant, after);
        QFETCH(bool, delivered);

        Receiver receiver;
        // Set before the subscription, so that the receiver's count covers the second change
        // alone.
        QVERIFY(peer->setValue(A, before, 0));
        // The text has the form Qt's SLOT macro makes: the digit 1 followed by the signature.
        // SIGNAL puts a 2 there.
        QVERIFY(other->subscribe(A, &receiver, "1onChange(VariableIdentifier, QVariant)"));
        QVERIFY(peer->setValue(A, after, 0));
        QCOMPARE(receiver.count(), 0); // never from inside setValue
        DELIVER_ALL();
        QCOMPARE(receiver.count(), delivered ? 1 : 0);
        if (delivered) {
            const Receiver::Call call = receiver.calls().first();
            QCOMPARE(call.identifier, A.toString());
            // Checked apart from the value, since comparing two QVariants may convert and so pass
            // for a value of the wrong type.
            QCOMPARE(call.value.userType(), after.userType());
            QCOMPARE(call.value, after);
        }
        // Also holds for the rows that end unset, where both sides are the type of an invalid
        // QVariant.
        QCOMPARE(peer->value(A, QVariant()).userType(), after.userType());
    }

    // Unlike setting a value, a trigger is not compared with anything. Two triggers and one change
    // give three firings, and each reaches both subscriptions of the receiver, which makes six
    // calls.
    void triggersDeliverEveryFiring()
    {
        Receiver receiver;
        QVERIFY(peer->subscribe(B, &receiver, "1onPlain()"));
        QVERIFY(peer->subscribe(B, &receiver, "1onChange(const VariableIdentifier&, const QVariant&)"));
        // B has no value yet, so onChange gets an invalid one, which reads as an empty text in the
        // expected list.
        peer->trigger(B, 0);
        QVERIFY(other->setValue(B, 3, 0));
        other->trigger(B, 0);
        DELIVER_ALL();
        QStringList seen;
        for (const Receiver::Call &call : receiver.calls())
            seen.append(call.slot + ' ' + call.value.toString());
        // Firings come in the order they were made, and within one firing the subscriptions come
        // in the order they were added. None are merged, though the last two firings carry the
        // same value.
        QCOMPARE(seen, (QStringList { "onPlain ", "onChange ", "onPlain ", "onChange 3", "onPlain ", "onChange 3" }));
    }

    void deliversOnTheReceiversThread()
    {
        QThread thread;
        Receiver receiver;
        receiver.moveToThread(&thread);
        thread.start();
        QVERIFY(peer->subscribe(A, &receiver, "1onChange(VariableIdentifier,QVariant)"));
        QVERIFY(other->setValue(A, 1, 0));
        // This waits on the other thread, whose event loop runs the slot.
        QTRY_COMPARE(receiver.count(), 1);
        QCOMPARE(receiver.lastThread(), &thread);
        DELIVER_ALL();
        // A QThread must not be destroyed while it runs, so the loop is ended and waited for
        // before the locals go.
        thread.quit();
        thread.wait();
    }

    // Ends what this one peer holds for the receiver, on all identifiers, including a delivery
    // already posted. Subscriptions made through another peer stay.
    void unsubscribeEndsEverySubscriptionOfTheReceiver()
    {
        Receiver gone;
        Receiver stays;
        QVERIFY(peer->subscribe(A, &gone, "1onPlain()"));
        QVERIFY(peer->subscribe(B, &gone, "1onPlain()"));
        QVERIFY(peer->subscribe(A, &stays, "1onPlain()"));
        QVERIFY(other->subscribe(B, &gone, "1onPlain()")); // through another peer
        QVERIFY(other->setValue(A, 1, 0)); // posted, not yet delivered
        peer->unsubscribe(&gone);
        QVERIFY(other->setValue(B, 1, 0));
        DELIVER_ALL();
        // The posted change of A is dropped with its subscription, and the later change of B
        // arrives through the other peer only.
        QCOMPARE(gone.count(), 1); // only the other peer's subscription
        QCOMPARE(stays.count(), 1);
    }

    // The receiver dies without unsubscribing, once with a delivery under way and once with a
    // further change to come.
    void destroyedReceiverEndsItsSubscriptions()
    {
        auto receiver = std::make_unique<Receiver>();
        QVERIFY(peer->subscribe(A, receiver.get(), "1onPlain()"));
        QVERIFY(other->setValue(A, 1, 0));
        receiver.reset(); // with a delivery posted to it
        QVERIFY(other->setValue(A, 2, 0));
        // Waits for the pending count to reach zero, so a delivery to a dead receiver has to leave
        // the count too, or this times out.
        DELIVER_ALL();
        Receiver next;
        QVERIFY(peer->subscribe(A, &next, "1onPlain()"));
        QVERIFY(other->setValue(A, 3, 0));
        DELIVER_ALL();
        // Only the change to 3 counts: the changes to 1 and 2 were made before this receiver
        // subscribed.
        QCOMPARE(next.count(), 1);
    }

    void releaseDataPeerEndsItsSubscriptions()
    {
        Receiver receiver;
        QVERIFY(peer->subscribe(A, &receiver, "1onPlain()"));
        // Posted before the release, so the zero below covers a waiting delivery as well as the
        // later change to 2.
        QVERIFY(other->setValue(A, 1, 0));
        LogCapture log;
        host->releaseDataPeer(peer);
        QVERIFY(other->setValue(A, 2, 0));
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 0);
        QVERIFY(log.lines().isEmpty());

        host->releaseDataPeer(peer); // already released
        // A peer that was made on its own is refused just as a released one and a null pointer
        // are, each with the same line.
        DataPeer ownPeer;
        host->releaseDataPeer(&ownPeer);
        host->releaseDataPeer(nullptr);
        const QString refused = "critical: PlugInHost::releaseDataPeer() refused, not a data peer of this host";
        QCOMPARE(log.lines(), (QStringList { refused, refused, refused }));
    }

    void declareRecordsVariables()
    {
        QVERIFY(peer->declare(B));
        QVERIFY(other->declare(A));
        QVERIFY(peer->declare(B));
        // Both peers declare into one list, which keeps the order of first declaration. Declaring
        // B a second time succeeds but adds no entry.
        QCOMPARE(host->declaredVariables(), (QList<VariableIdentifier> { B, A }));
    }

    void malformedIdentifierChangesNothing_data()
    {
        // The operation's text also goes into the expected log line, so it has to be the method's
        // exact name.
        QTest::addColumn<QString>("operation");
        QTest::newRow("value") << "value";
        QTest::newRow("setValue") << "setValue";
        QTest::newRow("trigger") << "trigger";
        QTest::newRow("subscribe") << "subscribe";
        QTest::newRow("declare") << "declare";
    }
    void malformedIdentifierChangesNothing()
    {
        QFETCH(QString, operation);
        Receiver receiver;
        // A sound subscription, so that a refused call that posted something by mistake would have
        // a receiver to go to.
        QVERIFY(other->subscribe(A, &receiver, "1onPlain()"));
        LogCapture log;
        if (operation == "value")
            QCOMPARE(peer->value(Malformed, 9), QVariant(9));
        else if (operation == "setValue")
            QVERIFY(!peer->setValue(Malformed, 1, 0));
        else if (operation == "trigger")
            peer->trigger(Malformed, 0);
        else if (operation == "subscribe")
            QVERIFY(!peer->subscribe(Malformed, &receiver, "1onPlain()"));
        else
            QVERIFY(!peer->declare(Malformed));
        QCOMPARE(log.lines(), QStringList { QStringLiteral("critical: DataPeer::%1() refused, malformed identifier: \"@Test:\"")
                                                .arg(operation) });
        QCOMPARE(host->pendingDeliveries(), 0);
        QVERIFY(host->declaredVariables().isEmpty());
        // Read after the log was compared, because this call is refused too and logs one more
        // line.
        QVERIFY(!peer->value(Malformed, QVariant()).isValid());
    }

    void refusedSlotTexts_data()
    {
        // When false, the row passes a null receiver. A null byte array in the slot column stands
        // for a null slot pointer.
        QTest::addColumn<bool>("withReceiver");
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<QString>("line");

        const QString prefix = "critical: DataPeer::subscribe() refused, ";
        QTest::newRow("no receiver") << false << QByteArray("1onPlain()") << prefix + "no receiver for \"1onPlain()\"";
        QTest::newRow("no slot text") << true << QByteArray() << prefix + "not a slot text: \"\"";
        QTest::newRow("no leading 1") << true << QByteArray("onPlain()") << prefix + "not a slot text: \"onPlain()\"";
        QTest::newRow("signal code") << true << QByteArray("2onPlain()") << prefix + "not a slot text: \"2onPlain()\"";
        QTest::newRow("only the digit") << true << QByteArray("1") << prefix + "not a slot text: \"1\"";
        // The class name in the line is that of the receiver's object. The slot text is quoted as
        // it was given, blanks included, not in its normalised form.
        QTest::newRow("no such slot") << true << QByteArray("1onNothing()") << prefix + "Receiver has no slot \"1onNothing()\"";
        QTest::newRow("a signal") << true << QByteArray("1aSignal()") << prefix + "Receiver has no slot \"1aSignal()\"";
        QTest::newRow("other parameters")
            << true << QByteArray("1onNumber(int)")
            << prefix + "the slot must take () or (VariableIdentifier, QVariant): \"1onNumber(int)\"";
        QTest::newRow("parameters reversed")
            << true << QByteArray("1onReversed(QVariant, VariableIdentifier)")
            << prefix + "the slot must take () or (VariableIdentifier, QVariant): \"1onReversed(QVariant, VariableIdentifier)\"";
    }
    void refusedSlotTexts()
    {
        QFETCH(bool, withReceiver);
        QFETCH(QByteArray, slot);
        QFETCH(QString, line);
        Receiver receiver;
        LogCapture log;
        QVERIFY(!peer->subscribe(A, withReceiver ? &receiver : nullptr, slot.isNull() ? nullptr : slot.constData()));
        QCOMPARE(log.lines(), QStringList { line });
        // A refusal must leave no half-made subscription behind, so a real change follows and must
        // reach nobody.
        QVERIFY(peer->setValue(A, 1, 0));
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 0);
    }

    void acceptedSlotTexts_data()
    {
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<QString>("received");
        QTest::newRow("no arguments") << QByteArray("1onPlain()") << "onPlain";
        // The text is normalised before the slot is looked up, so blanks around the name and
        // inside the brackets do not matter.
        QTest::newRow("blanks") << QByteArray("1 onPlain ( )") << "onPlain";
        QTest::newRow("change") << QByteArray("1onChange(VariableIdentifier, QVariant)") << "onChange";
        QTest::newRow("change by reference") << QByteArray("1onChange(const VariableIdentifier &, const QVariant &)") << "onChange";
    }
    void acceptedSlotTexts()
    {
        QFETCH(QByteArray, slot);
        QFETCH(QString, received);
        Receiver receiver;
        LogCapture log;
        QVERIFY(peer->subscribe(A, &receiver, slot.constData()));
        QVERIFY(peer->setValue(A, 1, 0));
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 1);
        QCOMPARE(receiver.calls().first().slot, received);
        QVERIFY(log.lines().isEmpty());
    }

    // The updated call carries no name and goes out for any configuration that is set, posted like
    // a delivery and not made from inside setConfiguration.
    void configuration()
    {
        Receiver receiver;
        QVERIFY(host->configuration(QStringLiteral("x")).isEmpty());
        QVERIFY(host->connectConfigUpdated(&receiver, "1onPlain()"));
        const QList<QVariantHash> list = { QVariantHash { { "k", 1 } } };
        host->setConfiguration(QStringLiteral("x"), list);
        QCOMPARE(host->configuration(QStringLiteral("x")), list);
        // A name nobody has set gives an empty list, with no way to tell it from one set to an
        // empty list.
        QVERIFY(host->configuration(QStringLiteral("y")).isEmpty());
        QCOMPARE(receiver.count(), 0);
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 1);
        // This name was empty before and is empty after, and the call still comes: unlike
        // setValue, no comparison holds it back.
        host->setConfiguration(QStringLiteral("y"), {});
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 2);

        auto gone = std::make_unique<Receiver>();
        QVERIFY(host->connectConfigUpdated(gone.get(), "1onPlain()"));
        gone.reset();
        host->setConfiguration(QStringLiteral("x"), {});
        DELIVER_ALL();
        // The third call is for the list emptied just above. The receiver destroyed before it gets
        // nothing and does not hinder the others.
        QCOMPARE(receiver.count(), 3);
    }

    void callWhenEventLoopReadyCallsOnce()
    {
        Receiver receiver;
        QVERIFY(host->callWhenEventLoopReady(0, &receiver, "1onPlain()"));
        QCOMPARE(receiver.count(), 0);
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 1);
        // Checks that the single call did not leave a lasting connection to configuration updates.
        host->setConfiguration(QString(), {});
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 1);
    }

    // These two host methods have no identifier or value to pass, so even the change slot that a
    // peer's subscribe() accepts is refused here.
    void hostSlotTextsTakeNoArguments_data()
    {
        QTest::addColumn<bool>("eventLoop");
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<QString>("line");
        QTest::newRow("config, change slot")
            << false << QByteArray("1onChange(VariableIdentifier,QVariant)")
            << "critical: PlugInHost::connectConfigUpdated() refused, the slot must take no arguments: "
               "\"1onChange(VariableIdentifier,QVariant)\"";
        QTest::newRow("config, no leading 1")
            << false << QByteArray("onPlain()") << "critical: PlugInHost::connectConfigUpdated() refused, not a slot text: \"onPlain()\"";
        QTest::newRow("event loop, no such slot")
            << true << QByteArray("1onNothing()")
            << "critical: PlugInHost::callWhenEventLoopReady() refused, Receiver has no slot \"1onNothing()\"";
        QTest::newRow("event loop, other parameters")
            << true << QByteArray("1onNumber(int)")
            << "critical: PlugInHost::callWhenEventLoopReady() refused, the slot must take no arguments: \"1onNumber(int)\"";
    }
    void hostSlotTextsTakeNoArguments()
    {
        QFETCH(bool, eventLoop);
        QFETCH(QByteArray, slot);
        QFETCH(QString, line);
        Receiver receiver;
        LogCapture log;
        if (eventLoop)
            QVERIFY(!host->callWhenEventLoopReady(0, &receiver, slot.constData()));
        else
            QVERIFY(!host->connectConfigUpdated(&receiver, slot.constData()));
        QCOMPARE(log.lines(), QStringList { line });
        // Would reach a receiver that had been connected in spite of the refusal. The wait after
        // it would likewise run a call queued by mistake.
        host->setConfiguration(QString(), {});
        DELIVER_ALL();
        QCOMPARE(receiver.count(), 0);
    }

    // Calls still queued when the host goes are dropped.
    void destroyedHostDropsQueuedCalls()
    {
        Receiver receiver;
        QVERIFY(host->callWhenEventLoopReady(0, &receiver, "1onPlain()"));
        QVERIFY(host->connectConfigUpdated(&receiver, "1onPlain()"));
        QVERIFY(peer->subscribe(A, &receiver, "1onPlain()"));
        host->setConfiguration(QString(), {});
        QVERIFY(peer->setValue(A, 1, 0));
        // At this point three calls are waiting: the event loop call, the configuration update and
        // the change of A.
        host.reset();
        // Runs whatever is still queued for this thread. DELIVER_ALL cannot be used, as it asks
        // the host that has just gone.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(receiver.count(), 0);
    }

    // Deliveries after a long list's keep their order while it is compared aside.
    void longComparisonKeepsTheOrder()
    {
        QVariantList before, after;
        // The lists differ only in entry 4999, so the comparison of the second one runs to the end
        // and gives the later calls a chance to overtake it.
        for (int i = 0; i < 5000; ++i) {
            before.append(QStringLiteral("entry %1").arg(i));
            after.append(QStringLiteral("entry %1").arg(i == 4999 ? -1 : i));
        }
        QVERIFY(peer->setValue(A, before, 0));
        DELIVER_ALL();
        Receiver receiver;
        QVERIFY(other->subscribe(A, &receiver, "1onChange(VariableIdentifier, QVariant)"));
        QVERIFY(other->subscribe(B, &receiver, "1onChange(VariableIdentifier, QVariant)"));
        QVERIFY(peer->setValue(A, after, 0));
        QCOMPARE(peer->value(A, QVariant()), QVariant(after)); // at once
        QVERIFY(peer->setValue(B, 1, 0));
        // Compared with the value set last, not with the last one delivered, so it adds nothing to
        // the order below.
        QVERIFY(peer->setValue(A, after, 0)); // the same again: no change
        peer->trigger(B, 0);
        DELIVER_ALL();
        QStringList order;
        for (const Receiver::Call &call : receiver.calls())
            order.append(call.identifier);
        // Of four operations three deliver: the long list, the change of B to 1 and the trigger of
        // B.
        QCOMPARE(order, (QStringList { A.toString(), B.toString(), B.toString() }));
        QCOMPARE(receiver.calls().first().value, QVariant(after));
    }

    // A replaced value is freed away from the host's thread, once its last copy goes.
    void replacedValuesAreFreedElsewhere()
    {
        const auto freedElsewhere = std::make_shared<std::atomic<int>>(0);
        QVERIFY(peer->setValue(A, QVariant::fromValue(Tracked{freedElsewhere}), 0));
        QVERIFY(peer->setValue(A, 2, 0));
        // Retried, since the freeing happens on another thread at its own time. The temporaries of
        // the first setValue died on this thread and are not counted.
        QTRY_COMPARE(freedElsewhere->load(), 1);
        QCOMPARE(peer->value(A, QVariant()), QVariant(2));
    }

    // A long list's heap is handed back once the host is quiet; a host that
    // goes before then ends its release thread without a word.
    void hostGoesWhileTheHeapIsOwed()
    {
        const auto freedElsewhere = std::make_shared<std::atomic<int>>(0);
        // The first entry stands for the whole list: once its destruction is counted, the host's
        // list is being freed.
        QVariantList list { QVariant::fromValue(Tracked{freedElsewhere}) };
        for (int i = 1; i < 100000; ++i)
            list.append(i);
        QVERIFY(peer->setValue(A, list, 0));
        // Gives up the test's own reference, so that the host has the last copy. Otherwise
        // replacing the value would free nothing yet.
        list.clear();
        QVERIFY(peer->setValue(A, 2, 0));
        QTRY_COMPARE(freedElsewhere->load(), 1);
        // Captures only what is logged while the host goes down.
        LogCapture log;
        host.reset();
        QCOMPARE(log.lines(), QStringList());
    }

    // A peer of its own keeps its own variables and delivers as well.
    void standalonePeer()
    {
        DataPeer own;
        // Declared after the peer, so it is destroyed first, while still subscribed.
        Receiver receiver;
        QVERIFY(own.subscribe(A, &receiver, "1onPlain()"));
        QVERIFY(own.setValue(A, 1, 0));
        QVERIFY(!peer->value(A, QVariant()).isValid());
        // Waits on the receiver itself, since DELIVER_ALL asks the fixture's host and this peer
        // does not belong to it.
        QTRY_COMPARE(receiver.count(), 1);
    }
};

// Makes a QCoreApplication, whose event loop the posted deliveries need, without any need of a
// display.
QTEST_GUILESS_MAIN(TestPlugInHost)
#include "tst_pluginhost.moc"
