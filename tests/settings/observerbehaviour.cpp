// SPDX-License-Identifier: MIT
#include "observerbehaviour.h"
#include "logcapture.h"
#include "observerreceiver.h"

#include "kexsettings.h"

#include <QtTest>

#include <memory>

namespace {

// The leading 1 is what Qt's SLOT macro puts before a signature to mark it as a slot.
const char *const onChanged = "1onChanged(QString)";
const QString notObserved = QStringLiteral("debug: KEXSettings got notification for settings that doesn't observe");

// Unregisters the name the moment a queued notification reaches the client,
// so that the notification was already queued when unregistering.
class UnregisterOnArrival : public QObject
{
public:
    UnregisterOnArrival(KEXSettings *client, const QString &name)
        : m_client(client)
        , m_name(name)
    {
        // The filter sees the client's events before the client does, so it must be in place
        // before the change is made.
        client->installEventFilter(this);
    }
    bool arrived = false;
    int result = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt delivers a queued slot call as a MetaCall event to the receiver. Only the first one
        // unregisters; later ones pass untouched.
        if (watched == m_client && event->type() == QEvent::MetaCall && !arrived) {
            arrived = true;
            result = m_client->unregisterObserver(m_name);
        }
        // False lets the event go on to the client, which then handles a change whose observer has
        // just gone.
        return false;
    }

private:
    KEXSettings *m_client;
    QString m_name;
};

} // namespace

void ObserverBehaviour::init()
{
    prepare();
}

void ObserverBehaviour::changeReachesSlotOnClientThread()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    QCOMPARE(client.lastError(), 0);
    ObserverReceiver receiver;
    const QString name = settingName();
    QCOMPARE(client.registerObserver(name, &receiver, onChanged), 0);
    QCOMPARE(client.lastError(), 0);

    change(name);
    // Runs the event loop while waiting, which queued notifications need. One change may arrive
    // more than once, hence "at least one".
    QTRY_VERIFY(receiver.calls >= 1);
    QCOMPARE(receiver.names.first(), name);
    QCOMPARE(receiver.lastThread, client.thread());
}

void ObserverBehaviour::twoReceiversInAddressOrder()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    QStringList order;
    ObserverReceiver first(QStringLiteral("first"), &order);
    ObserverReceiver second(QStringLiteral("second"), &order);
    // Comparing pointers to unrelated objects with < is unspecified, so the addresses are compared
    // as integers.
    ObserverReceiver *lower = quintptr(&first) < quintptr(&second) ? &first : &second;
    ObserverReceiver *higher = lower == &first ? &second : &first;
    const QString name = settingName();
    // Registered against address order: the calls still go by address.
    QCOMPARE(client.registerObserver(name, higher, onChanged), 0);
    QCOMPARE(client.registerObserver(name, lower, onChanged), 0);

    change(name);
    QTRY_VERIFY(first.calls >= 1 && second.calls >= 1);
    // Only the first two calls count, because repeated notifications may add more.
    QCOMPARE(order.mid(0, 2), (QStringList{lower == &first ? "first" : "second", higher == &first ? "first" : "second"}));
}

void ObserverBehaviour::sameReceiverTwiceIsSevenAndCalledOnce()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    ObserverReceiver witness;
    const QString name = settingName();
    LogCapture messages;
    QCOMPARE(client.registerObserver(name, &receiver, onChanged), 0);
    QCOMPARE(client.registerObserver(name, &receiver, onChanged), 7);
    QCOMPARE(client.lastError(), 7);
    // Also with another slot: the first registration stays.
    QCOMPARE(client.registerObserver(name, &receiver, "1onChangedWithoutName()"), 7);
    QCOMPARE(client.registerObserver(name, &witness, onChanged), 0);

    change(name);
    QTRY_VERIFY(witness.calls >= 1);
    // The witness is registered once, so it gives the number of notifications. A doubled
    // registration would make the receiver's count exceed it, however many arrive.
    QCOMPARE(receiver.calls, witness.calls);
    QCOMPARE(receiver.names, witness.names);
    QCOMPARE(messages.lines(), QStringList());
}

void ObserverBehaviour::destroyedReceiverSkippedSilently()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    auto doomed = std::make_unique<ObserverReceiver>();
    ObserverReceiver survivor;
    const QString name = settingName();
    QCOMPARE(client.registerObserver(name, doomed.get(), onChanged), 0);
    QCOMPARE(client.registerObserver(name, &survivor, onChanged), 0);
    // Destroyed while still registered, so the client meets the dead receiver when the change
    // comes. The survivor's call shows that the notification was handled.
    doomed.reset();

    LogCapture messages;
    change(name);
    QTRY_VERIFY(survivor.calls >= 1);
    QCOMPARE(messages.lines(), QStringList());
}

void ObserverBehaviour::queuedChangeAfterUnregisterOnlyLogs()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    ObserverReceiver receiver;
    const QString name = settingName();
    QCOMPARE(client.registerObserver(name, &receiver, onChanged), 0);
    UnregisterOnArrival unregister(&client, name);

    LogCapture messages;
    change(name);
    QTRY_VERIFY(unregister.arrived);
    QCOMPARE(unregister.result, 0);
    // Runs whatever is still queued, so that a late call to the receiver would be counted before
    // the check.
    QCoreApplication::processEvents();
    QCOMPARE(receiver.calls, 0);
    const QStringList lines = messages.lines();
    // At least one line must appear and all must be this one. The number is left open, as the
    // change may be reported several times.
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines)
        QCOMPARE(line, notObserved);
}
