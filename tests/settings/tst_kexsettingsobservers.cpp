// SPDX-License-Identifier: MIT
// Change observers against the scriptable library: the common behaviour, the
// registration rules, the hand-over between threads and destruction.

#include "kexfixture.h"
#include "librarysetup.h"
#include "logcapture.h"
#include "observerbehaviour.h"
#include "observerreceiver.h"

#include "kexsettings.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The text that SLOT(onChanged(QString)) would produce: the digit 1 marks a slot, and the
// signature follows in normalised form.
const char *const onChanged = "1onChanged(QString)";

// Runs the library's callbacks of name on a thread of its own, as the store does.
void fireFromAnotherThread(const QByteArray &name)
{
    // Once join() returns, the library's callback has finished, but the receivers need not have
    // been called: the client hands the change over to its own thread. Tests therefore wait with
    // the QTRY macros, which process events, before they look at a receiver.
    std::thread thread([name] { KexFixture::fire(name); });
    thread.join();
}

QString threadText()
{
    // Written through QDebug so that the thread id has the same form as in the client's log line.
    QString text;
    QDebug(&text) << QThread::currentThreadId();
    return text.trimmed();
}

} // namespace

// Qt Test also runs private slots inherited from a base class, so the common tests run here
// against the fixture together with the ones below. The three overrides are all that the common
// part needs from this library.
class TestKexSettingsObservers : public ObserverBehaviour
{
    Q_OBJECT
protected:
    void prepare() override { KexFixture::reset(); }
    // Returns when the callback has run on the other thread, not when a slot has been called. The
    // name goes out as Latin-1, the encoding in which the client registers it.
    void change(const QString &name) override { fireFromAnotherThread(name.toLatin1()); }
    QString settingName() const override { return QStringLiteral("NQ_HistoricalFlyers"); }

private Q_SLOTS:
    void initTestCase();

    void missingSlot_data();
    void missingSlot();
    void slotTextIsNormalised_data();
    void slotTextIsNormalised();
    void registrationRefused();
    void oneLibraryRegistrationPerName();
    void unregisterUnknownName();
    void unregisterRefusedKeepsReceivers();
    void failedInvocationIsLoggedAndTheNextCalled();
    void slotWithoutParameters();
    void deadReceiverKeepsTheOrder();
    void newReceiverWhereADeadOneWas();
    void namesFromTheLibraryAreLatin1();
    void nullContextIsIgnored();
    void receiverOnAnotherThread();
    void slotUnregisteringStopsTheRest();
    void slotDestroyingTheClient();
    void destructionUnregistersInNameOrder();
    void noCallbackAfterDestruction();
};

void TestKexSettingsObservers::initTestCase()
{
    // The fixture has to be loaded before the settings library is prepared, and both stay in place
    // for the whole run; prepare() only resets the fixture's state.
    QVERIFY(KexFixture::load());
    QVERIFY(prepareSettingsLibrary());
}

void TestKexSettingsObservers::missingSlot_data()
{
    // The slot column carries the leading 1, the expected message shows the signature without it.
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("nullReceiver");
    QTest::addColumn<QString>("message");

    QTest::newRow("no such slot") << QByteArray("1onFlyersHistoryChanged()") << false
                                  << "critical: KEXSettings::registerObserver the method ' \"onFlyersHistoryChanged()\" ' "
                                     "does not exist or is not a slot!";
    // destroyed() exists in QObject, but as a signal. Marked with 1 it is looked up as a slot, so
    // it has to be refused like a name that does not exist.
    QTest::newRow("a signal is not a slot") << QByteArray("1destroyed()") << false
                                            << "critical: KEXSettings::registerObserver the method ' \"destroyed()\" ' "
                                               "does not exist or is not a slot!";
    // The slot text is valid here; the missing receiver alone causes the refusal, and it is
    // reported with the same message as a missing slot.
    QTest::newRow("no receiver") << QByteArray("1onChanged(QString)") << true
                                 << "critical: KEXSettings::registerObserver the method ' \"onChanged(QString)\" ' "
                                    "does not exist or is not a slot!";
}

void TestKexSettingsObservers::missingSlot()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, nullReceiver);
    QFETCH(QString, message);

    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    ObserverReceiver receiver;
    LogCapture messages;
    // The slot is checked before the library is asked: the empty call log below shows neither a
    // registration nor a request for an error text.
    QCOMPARE(client.registerObserver(QStringLiteral("a"), nullReceiver ? nullptr : &receiver, slot.constData()), 1000000);
    QCOMPARE(client.lastError(), 1000000);
    QCOMPARE(messages.lines(), QStringList{message});
    QCOMPARE(KexFixture::callLog(), QStringList());
}

void TestKexSettingsObservers::slotTextIsNormalised_data()
{
    QTest::addColumn<QByteArray>("slot");
    // The receiver's meta-object knows this slot without the blank, so an unprocessed text would
    // not be found. In the second row const, the reference and the blanks all have to go, leaving
    // onChanged(QString).
    QTest::newRow("blank after the comma") << QByteArray("1onVisibilityChange(QString, QVariant)");
    QTest::newRow("const reference and blanks") << QByteArray("1onChanged( const QString & )");
}

void TestKexSettingsObservers::slotTextIsNormalised()
{
    QFETCH(QByteArray, slot);
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &receiver, slot.constData()), 0);
}

void TestKexSettingsObservers::registrationRefused()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    ObserverReceiver receiver;
    // Only the first call, index 0, is refused with 4. Later calls succeed, which the second
    // attempt below relies on.
    KexFixture::setResultAt("KEXSettingsRegisterChangeNotificationCallbackExt", 0, 4);
    LogCapture messages;
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &receiver, onChanged), 4);
    QCOMPARE(client.lastError(), 4);
    QCOMPARE(messages.lines(),
             QStringList{"critical: KEXSettings::registerObserver failed to register notification for setting  \"a\" "
                         ", error code  4 , text:  fixture text for code 4"});
    // The name stayed unobserved: the next attempt asks the library again.
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &receiver, onChanged), 0);
    // Two registration calls for one name are right here, because the first was refused. Had the
    // client kept the name after the refusal, the second attempt would not have reached the
    // library.
    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsRegisterChangeNotificationCallbackExt(201, \"a\") = 4",
                                        "KEXSettingsGetErrorDescription(4) = \"fixture text for code 4\"",
                                        "KEXSettingsRegisterChangeNotificationCallbackExt(201, \"a\") = 0",
                                    }));
}

void TestKexSettingsObservers::oneLibraryRegistrationPerName()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    ObserverReceiver first;
    ObserverReceiver second;
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &first, onChanged), 0);
    // The second receiver joins the name inside the client. The library keeps one registration, so
    // it makes one callback for a change, and the client passes that on to both.
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &second, onChanged), 0);
    QCOMPARE(KexFixture::registrationCount(), 1);

    // Unregistering removes every receiver of the name.
    QCOMPARE(client.unregisterObserver(QStringLiteral("a")), 0);
    QCOMPARE(client.lastError(), 0);
    QCOMPARE(KexFixture::registrationCount(), 0);
    // The name is already gone, so the client answers 3 by itself; the log shows a single
    // unregister call.
    QCOMPARE(client.unregisterObserver(QStringLiteral("a")), 3);
    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsRegisterChangeNotificationCallbackExt(201, \"a\") = 0",
                                        "KEXSettingsUnRegisterChangeNotificationCallback(201, \"a\") = 0",
                                    }));
}

void TestKexSettingsObservers::unregisterUnknownName()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    LogCapture messages;
    // The client knows which names it observes and answers without asking the library, hence the
    // empty call log. This is worth a debug line only, not a critical one.
    QCOMPARE(client.unregisterObserver(QStringLiteral("never")), 3);
    QCOMPARE(client.lastError(), 3);
    QCOMPARE(messages.lines(), QStringList{"debug: KEXSettings::unregisterObserver observed setting not found"});
    QCOMPARE(KexFixture::callLog(), QStringList());
}

void TestKexSettingsObservers::unregisterRefusedKeepsReceivers()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &receiver, onChanged), 0);
    // The refusal holds for the first call only. The client must keep its receivers when the
    // library keeps the registration; the change fired below still arrives, and the second attempt
    // to unregister succeeds.
    KexFixture::setResultAt("KEXSettingsUnRegisterChangeNotificationCallback", 0, 6);
    QCOMPARE(client.unregisterObserver(QStringLiteral("a")), 6);
    QCOMPARE(client.lastError(), 6);

    fireFromAnotherThread("a");
    QTRY_COMPARE(receiver.calls, 1);
    QCOMPARE(client.unregisterObserver(QStringLiteral("a")), 0);
}

void TestKexSettingsObservers::failedInvocationIsLoggedAndTheNextCalled()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver first;
    ObserverReceiver second;
    // Receivers of one name are called in ascending address order, and where the two locals lie is
    // not fixed, so the test finds out at run time. The addresses are compared as integers because
    // the language gives no dependable order for pointers to unrelated objects.
    ObserverReceiver *lower = quintptr(&first) < quintptr(&second) ? &first : &second;
    ObserverReceiver *higher = lower == &first ? &second : &first;
    // Two parameters, one argument: the call cannot be made.
    QCOMPARE(client.registerObserver(QStringLiteral("a"), lower, "1onTwoNames(QString,QString)"), 0);
    QCOMPARE(client.registerObserver(QStringLiteral("a"), higher, onChanged), 0);

    LogCapture messages;
    fireFromAnotherThread("a");
    // The failing receiver comes first in the order, so once the other has been called the failure
    // has already been logged. The message must name this thread, as the client delivers on its
    // own.
    QTRY_COMPARE(higher->calls, 1);
    QCOMPARE(lower->calls, 0);
    QCOMPARE(messages.lines(), QStringList{"critical: KEXSettings FAILED to invoked method  \"onTwoNames(QString,QString)\" "
                                           " in thread  " + threadText()});
}

void TestKexSettingsObservers::slotWithoutParameters()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    // The change carries the name as an argument and the slot takes none. The surplus argument is
    // dropped, so this counts as a normal call and logs nothing.
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &receiver, "1onChangedWithoutName()"), 0);
    LogCapture messages;
    fireFromAnotherThread("a");
    QTRY_COMPARE(receiver.calls, 1);
    QCOMPARE(messages.lines(), QStringList());
}

void TestKexSettingsObservers::deadReceiverKeepsTheOrder()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    QStringList order;
    std::vector<std::unique_ptr<ObserverReceiver>> receivers;
    for (int i = 0; i < 5; ++i)
        receivers.push_back(std::make_unique<ObserverReceiver>(QString(), &order));
    // Sorting moves the owning pointers, not the receivers, so the addresses stay as they are. The
    // tags are given out afterwards, so tag "0" belongs to the lowest address and the order list
    // reads as the order of the calls.
    std::sort(receivers.begin(), receivers.end(),
              [](const auto &a, const auto &b) { return quintptr(a.get()) < quintptr(b.get()); });
    for (size_t i = 0; i < receivers.size(); ++i) {
        receivers[i]->tag = QString::number(i);
        QCOMPARE(client.registerObserver(QStringLiteral("a"), receivers[i].get(), onChanged), 0);
    }
    // Destroys the second receiver and leaves an empty pointer in the vector, which the loop below
    // steps over. The client still has to find the receivers with higher addresses beyond the dead
    // entry.
    receivers[1].reset();

    // The dead entry in the middle hides none of the living ones.
    for (const auto &receiver : receivers) {
        if (receiver)
            QCOMPARE(client.registerObserver(QStringLiteral("a"), receiver.get(), onChanged), 7);
    }
    fireFromAnotherThread("a");
    // Four calls, one for each living receiver: the repeated registrations above were answered
    // with 7 and added none. The result must be 0, 2, 3, 4, with only the gap where tag 1 was.
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(order, (QStringList{"0", "2", "3", "4"}));
}

void TestKexSettingsObservers::newReceiverWhereADeadOneWas()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    auto doomed = std::make_unique<ObserverReceiver>();
    QCOMPARE(client.registerObserver(QStringLiteral("a"), doomed.get(), onChanged), 0);
    doomed.reset();
    // Often at the same address as the dead one: a new receiver all the same.
    ObserverReceiver newcomer;
    // The answer must be 0 and not 7, since 7 means that this very receiver is already registered
    // for the name.
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &newcomer, onChanged), 0);
    fireFromAnotherThread("a");
    QTRY_COMPARE(newcomer.calls, 1);
}

// The library reports a change under the bytes the name was registered with.
void TestKexSettingsObservers::namesFromTheLibraryAreLatin1()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    const QString name = QStringLiteral("Gr\u00fc\u00dfe");
    QCOMPARE(client.registerObserver(name, &receiver, onChanged), 0);
    // The bytes are given directly, so the expected name proves the decoding. The literal is split
    // before "e" because the hexadecimal escape would otherwise take it as another digit.
    fireFromAnotherThread("Gr\xfc\xdf" "e");
    QTRY_COMPARE(receiver.names, QStringList{name});
}

void TestKexSettingsObservers::nullContextIsIgnored()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &receiver, onChanged), 0);
    LogCapture messages;
    // Calls the function that the library would call, on this thread and without a client to go
    // with it. The name is observed, so the null context alone is what keeps the receiver from
    // being called.
    settingChangeCallback("a", nullptr);
    // Gives a notification queued by mistake the chance to arrive; without this the zero below
    // would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(receiver.calls, 0);
    QCOMPARE(messages.lines(), QStringList());
}

void TestKexSettingsObservers::receiverOnAnotherThread()
{
    // Locals are destroyed in reverse order, so this guard, declared after the thread and the
    // receiver, stops the thread first. A QThread must not be destroyed while it runs, and the
    // receiver must not go while its thread may still be calling it. As a destructor it also works
    // when a failed check leaves the function early.
    struct StopOnExit
    {
        QThread &thread;
        ~StopOnExit()
        {
            thread.quit();
            thread.wait();
        }
    };
    KEXSettings client(KEXSettings::UserSettings, 42);
    QThread worker;
    ObserverReceiver receiver;
    StopOnExit stop{worker};
    // Atomic because the worker thread writes it while this thread polls it.
    std::atomic<QThread *> calledOn{nullptr};
    // Set before the thread starts, so the worker never reads the function while it is being
    // assigned.
    receiver.whenCalled = [&calledOn] { calledOn = QThread::currentThread(); };
    receiver.moveToThread(&worker);
    worker.start();
    QCOMPARE(client.registerObserver(QStringLiteral("a"), &receiver, onChanged), 0);

    fireFromAnotherThread("a");
    // Handed on to the receiver's own thread.
    QTRY_VERIFY(calledOn.load() != nullptr);
    QCOMPARE(calledOn.load(), &worker);
}

void TestKexSettingsObservers::slotUnregisteringStopsTheRest()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver first;
    ObserverReceiver second;
    ObserverReceiver *lower = quintptr(&first) < quintptr(&second) ? &first : &second;
    ObserverReceiver *higher = lower == &first ? &second : &first;
    // Runs in the middle of a delivery and takes away the list that the client is working through.
    // The receiver with the higher address is still to come then, and it must not be called any
    // more.
    lower->whenCalled = [&client] { client.unregisterObserver(QStringLiteral("a")); };
    QCOMPARE(client.registerObserver(QStringLiteral("a"), lower, onChanged), 0);
    QCOMPARE(client.registerObserver(QStringLiteral("a"), higher, onChanged), 0);

    fireFromAnotherThread("a");
    QTRY_COMPARE(lower->calls, 1);
    // A call that was merely delayed would arrive here, so the zero below means that it was
    // dropped.
    QCoreApplication::processEvents();
    QCOMPARE(higher->calls, 0);
}

void TestKexSettingsObservers::slotDestroyingTheClient()
{
    auto client = std::make_unique<KEXSettings>(KEXSettings::UserSettings, 42);
    ObserverReceiver first;
    ObserverReceiver second;
    // Both receivers get the same action, as either may have the lower address. The first one
    // called destroys the client while the client is still delivering, so after the slot returns
    // the delivery must not touch the client again.
    first.whenCalled = [&client] { client.reset(); };
    second.whenCalled = [&client] { client.reset(); };
    QCOMPARE(client->registerObserver(QStringLiteral("a"), &first, onChanged), 0);
    QCOMPARE(client->registerObserver(QStringLiteral("a"), &second, onChanged), 0);

    fireFromAnotherThread("a");
    QTRY_VERIFY(!client);
    // The sum is checked because the address order decides which of the two is called. Exactly one
    // may be: the client that would call the other no longer exists.
    QCOMPARE(first.calls + second.calls, 1);
    QCOMPARE(KexFixture::registrationCount(), 0);
}

void TestKexSettingsObservers::destructionUnregistersInNameOrder()
{
    // Declared outside the block so that the receivers outlive the client; its destructor then
    // finds them alive and has real registrations to undo.
    ObserverReceiver first;
    ObserverReceiver second;
    {
        KEXSettings client(KEXSettings::UserSettings, 42);
        // "b" is registered first, yet the log must show "a" first, so the order comes from the
        // names and not from the time of registration. The two receivers of "a" still make one
        // unregister call.
        QCOMPARE(client.registerObserver(QStringLiteral("b"), &first, onChanged), 0);
        QCOMPARE(client.registerObserver(QStringLiteral("a"), &first, onChanged), 0);
        QCOMPARE(client.registerObserver(QStringLiteral("a"), &second, onChanged), 0);
        KexFixture::clearCallLog();
        // Refusals are not looked at: notifications end all the same.
        KexFixture::setResult("KEXSettingsUnRegisterChangeNotificationCallback", 4);
    }
    // Each name is tried once although the library answers 4, no error text is fetched, and
    // notifications end before the session is closed.
    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsUnRegisterChangeNotificationCallback(201, \"a\") = 4",
                                        "KEXSettingsUnRegisterChangeNotificationCallback(201, \"b\") = 4",
                                        "KEXSettingsUninitNotifications(201) = 0",
                                        "KEXSettingsUninitialize(101) = 0",
                                    }));
}

void TestKexSettingsObservers::noCallbackAfterDestruction()
{
    auto client = std::make_unique<KEXSettings>(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    QCOMPARE(client->registerObserver(QStringLiteral("a"), &receiver, onChanged), 0);
    QCOMPARE(client->registerObserver(QStringLiteral("b"), &receiver, onChanged), 0);
    // Starts two library threads that fire without waiting for the client, so callbacks may be
    // under way at the moment it is destroyed.
    KexFixture::startFiring(2, 0);
    // Waits until changes are really coming through; destroying the client before that would not
    // test the overlap.
    QTRY_VERIFY(receiver.calls > 10);

    // Destroyed while the library keeps firing: nothing reaches it afterwards.
    client.reset();
    QCOMPARE(KexFixture::registrationCount(), 0);
    // Read after the client is gone and compared after the event loop has run, so a notification
    // still queued at destruction would show up as an extra call. The threads keep firing until
    // stopFiring() at the end, which makes the check cover new callbacks too.
    const int calls = receiver.calls;
    QCoreApplication::processEvents();
    QCOMPARE(receiver.calls, calls);
    KexFixture::stopFiring();
}

// Supplies the QCoreApplication whose event loop carries the changes from the library's threads to
// the client's thread; without it the waiting tests would see no delivery.
QTEST_GUILESS_MAIN(TestKexSettingsObservers)
#include "tst_kexsettingsobservers.moc"
