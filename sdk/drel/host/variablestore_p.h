// SPDX-License-Identifier: MIT
#pragma once

// Inner workings of the host's shared variables, shared by PlugInHost and
// DataPeer. Not part of the library's interface.

#include "heapreturn.h"
#include "valuechange.h"
#include "variableidentifier.h"

#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class DataPeer;

namespace DrelHostInternal {

using Flag = std::shared_ptr<std::atomic<bool>>;
using Counter = std::shared_ptr<std::atomic<int>>;

// Counts one posted delivery from its creation until its last copy is gone,
// whether the slot ran or the receiver was destroyed first.
class DeliveryTicket
{
public:
    DeliveryTicket() = default;
    explicit DeliveryTicket(const Counter &counter);

private:
    struct Hold;
    std::shared_ptr<Hold> m_hold;
};

// What one change or firing carries to a receiver.
struct Delivery
{
    VariableIdentifier identifier;
    QVariant value;
    DeliveryTicket ticket;
};

// Which parameter lists a slot may have.
enum class SlotForm { NoArguments, NoArgumentsOrChange };

// Finds the slot that a slot-macro text ("1" followed by the signature) names
// on receiver. On refusal logs one critical line, beginning with operation and
// naming the text, and returns an invalid method.
QMetaMethod findSlot(const char *operation, QObject *receiver, const char *slot, SlotForm form);

// True for a valid identifier; otherwise one critical line naming it.
bool acceptIdentifier(const char *operation, const VariableIdentifier &identifier);

using DrelValues::held;
using DrelValues::isChange;

// Emits deliveries of one variable (or of the host's configuration) to every
// connected receiver. Lives on the host's thread.
class Channel : public QObject
{
    Q_OBJECT
public:
    Channel() = default;

Q_SIGNALS:
    void deliver(const DrelHostInternal::Delivery &delivery);
};

// Connects method of receiver to channel with a queued call, so that the slot
// runs on the receiver's thread. The call is dropped when live reads false.
QMetaObject::Connection connectReceiver(Channel *channel, QObject *receiver, const QMetaMethod &method,
                                        const Flag &live);

// Invokes method on receiver on the calling thread, passing the identifier and
// value when the method takes them.
void invokeSlot(QObject *receiver, const QMetaMethod &method, const Delivery &delivery);

// The variables of one host: one value per variable, the subscriptions of all
// peers, the declared variables. Used only on the host's thread; a replaced
// value is freed on a thread of the store's own, so values must be freeable
// on any thread (Qt's implicitly shared types are). A long list replacing
// one of its length is compared on a thread of the store's own: the new
// value is stored at once, and its delivery, when it is a change, waits in
// line with every delivery after it, so that their order stays.
class VariableStore
{
public:
    VariableStore();
    ~VariableStore();
    VariableStore(const VariableStore &) = delete;
    VariableStore &operator=(const VariableStore &) = delete;

    QVariant value(const QString &name, const QVariant &defaultValue) const;
    // Stores the value (an invalid one unsets the variable) and delivers it when it is a change.
    void setValue(const VariableIdentifier &identifier, const QVariant &value);
    // Delivers the current value to every subscriber of the variable.
    void trigger(const VariableIdentifier &identifier);

    void subscribe(const DataPeer *peer, const VariableIdentifier &identifier, QObject *receiver,
                   const QMetaMethod &method);
    void unsubscribe(const DataPeer *peer, const QObject *receiver);
    void unsubscribeAll(const DataPeer *peer);

    void declare(const VariableIdentifier &identifier);
    QList<VariableIdentifier> declared() const { return m_declared; }

    DeliveryTicket newTicket() const { return DeliveryTicket(m_pending); }
    int pendingDeliveries() const { return m_pending->load(); }

private:
    struct Subscription
    {
        const DataPeer *peer = nullptr;
        const QObject *receiverKey = nullptr; // compared, never dereferenced
        QPointer<QObject> receiver;           // reads null once the receiver is destroyed
        QMetaObject::Connection connection;
        Flag live;
    };

    // One delivery in line behind a comparison not yet decided.
    struct Queued
    {
        VariableIdentifier identifier;
        QVariant value;
        std::shared_ptr<std::atomic<int>> verdict; // Undecided, NoChange or Change
        DeliveryTicket ticket;                     // counted until delivered or dropped
    };
    enum Verdict { Undecided, NoChange, Change };

    void deliver(const VariableIdentifier &identifier, const QVariant &value);
    void deliverNow(const VariableIdentifier &identifier, const QVariant &value);
    void compareAside(const VariableIdentifier &identifier, const QVariant &replaced, const QVariant &value);
    void deliverDecided();
    void release(QVariant replaced); // any thread
    void removeIf(const std::function<bool(const Subscription &)> &predicate);

    QHash<QString, QVariant> m_values;
    std::map<QString, std::unique_ptr<Channel>> m_channels;
    std::multimap<QString, Subscription> m_subscriptions;
    QList<VariableIdentifier> m_declared;
    Counter m_pending;
    std::unique_ptr<QThread> m_releaseThread; // frees replaced values
    std::unique_ptr<HeapReturn> m_releaser;   // lives on m_releaseThread: context of the queued releases
    std::deque<Queued> m_queued;              // deliveries behind an undecided comparison, in order
    std::unique_ptr<QObject> m_decider;       // on the host's thread: context of the comparisons' verdicts
    QThreadPool m_comparer;                   // compares long lists, one at a time; waited for when the store goes
};

} // namespace DrelHostInternal

Q_DECLARE_METATYPE(DrelHostInternal::Delivery)
