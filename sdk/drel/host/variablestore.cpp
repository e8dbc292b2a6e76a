// SPDX-License-Identifier: MIT
#include "variablestore_p.h"

#include "heapreturn.h"

#include <QDebug>

namespace DrelHostInternal {

// Stores the variables' values and turns changes and firings into queued slot calls. setValue
// compares at once or, for long lists of equal length, on a pool thread whose verdict comes back
// to the host's thread, where deliverDecided empties the waiting line from the front. Replaced
// values go to the release thread to be freed. Each subscription shares a live flag with its
// posted calls, so ending it silences them too. A Hold raises the pending counter when built and
// lowers it when the last ticket sharing it goes.
struct DeliveryTicket::Hold
{
    explicit Hold(const Counter &c)
        : counter(c)
    {
        ++*counter;
    }
    ~Hold() { --*counter; }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    Counter counter;
};

// Copies of a ticket share one Hold, so a delivery queued to three receivers counts as one until
// the last copy is gone.
DeliveryTicket::DeliveryTicket(const Counter &counter)
    : m_hold(std::make_shared<Hold>(counter))
{
}

QMetaMethod findSlot(const char *operation, QObject *receiver, const char *slot, SlotForm form)
{
    const QString text = slot ? QString::fromUtf8(slot) : QString();
    if (!receiver) {
        qCritical().nospace() << operation << " refused, no receiver for " << text;
        return QMetaMethod();
    }
    // Tested from left to right: an empty text already fails at slot[0], so slot[1] is never read
    // beyond its end.
    if (!slot || slot[0] != '1' || slot[1] == '\0') {
        qCritical().nospace() << operation << " refused, not a slot text: " << text;
        return QMetaMethod();
    }
    const QMetaObject *metaObject = receiver->metaObject();
    // Skips the "1" and normalises the rest: "1changed(const VariableIdentifier &, const QVariant
    // &)" becomes "changed(VariableIdentifier,QVariant)", the form that indexOfSlot needs and
    // whose types match changeTypes below.
    const QByteArray signature = QMetaObject::normalizedSignature(slot + 1);
    const int index = metaObject->indexOfSlot(signature.constData());
    if (index < 0) {
        qCritical().nospace() << operation << " refused, " << metaObject->className() << " has no slot " << text;
        return QMetaMethod();
    }
    const QMetaMethod method = metaObject->method(index);
    const QList<QByteArray> types = method.parameterTypes();
    static const QList<QByteArray> changeTypes = { QByteArrayLiteral("VariableIdentifier"),
                                                   QByteArrayLiteral("QVariant") };
    // A slot without parameters suits both forms; it just does not receive the identifier and
    // value.
    if (types.isEmpty() || (form == SlotForm::NoArgumentsOrChange && types == changeTypes))
        return method;
    if (form == SlotForm::NoArguments)
        qCritical().nospace() << operation << " refused, the slot must take no arguments: " << text;
    else
        qCritical().nospace() << operation
                              << " refused, the slot must take () or (VariableIdentifier, QVariant): " << text;
    return QMetaMethod();
}

bool acceptIdentifier(const char *operation, const VariableIdentifier &identifier)
{
    if (identifier.isValid())
        return true;
    qCritical().nospace() << operation << " refused, malformed identifier: " << identifier.toString();
    return false;
}

void invokeSlot(QObject *receiver, const QMetaMethod &method, const Delivery &delivery)
{
    // findSlot lets through only slots with no parameters or with the identifier and value, so a
    // count of 2 settles which. The call is direct because the queued call leading here has
    // already changed threads.
    if (method.parameterCount() == 2)
        method.invoke(receiver, Qt::DirectConnection, Q_ARG(VariableIdentifier, delivery.identifier),
                      Q_ARG(QVariant, delivery.value));
    else
        method.invoke(receiver, Qt::DirectConnection);
}

QMetaObject::Connection connectReceiver(Channel *channel, QObject *receiver, const QMetaMethod &method,
                                        const Flag &live)
{
    // The receiver is the connection's context: Qt drops the call, and the
    // connection, when it is destroyed, so the captured pointer is never stale.
    QObject *target = receiver;
    return QObject::connect(
        channel, &Channel::deliver, receiver,
        [target, method, live](const Delivery &delivery) {
            // Read when the call runs, not when it is posted: disconnecting does not withdraw
            // calls that Qt has already queued.
            if (live->load())
                invokeSlot(target, method, delivery);
        },
        Qt::QueuedConnection);
}

namespace {

// Lists at least this long, of the same length, are compared aside: the
// comparison of 100,000 equal entries took 136-198 ms of the host's thread.
const int LongList = 1000;

// Picks out only the comparisons that must walk the entries: 1,000 against 1,000 goes aside, while
// 1,000 against 1,001, or two lists sharing their data, is settled by isChange at once.
bool isLongComparison(const QVariant &a, const QVariant &b)
{
    if (a.userType() != QMetaType::QVariantList || b.userType() != QMetaType::QVariantList)
        return false;
    const QVariantList &x = held<QVariantList>(a);
    const QVariantList &y = held<QVariantList>(b);
    return x.size() >= LongList && x.size() == y.size() && !x.isSharedWith(y);
}

} // namespace

VariableStore::VariableStore()
    : m_pending(std::make_shared<std::atomic<int>>(0))
    , m_releaseThread(std::make_unique<QThread>())
    , m_releaser(std::make_unique<HeapReturn>())
    , m_decider(std::make_unique<QObject>())
{
    m_comparer.setMaxThreadCount(1);
    m_releaseThread->setObjectName(QStringLiteral("DrelHost release"));
    m_releaser->moveToThread(m_releaseThread.get());
    // Emitted on the release thread as it ends: its timer is stopped where it runs.
    HeapReturn *releaser = m_releaser.get();
    QObject::connect(m_releaseThread.get(), &QThread::finished, releaser, [releaser]() { releaser->stop(); },
                     Qt::DirectConnection);
    m_releaseThread->start(QThread::LowPriority);
}

// The order matters: a running comparison uses the store, posts to the decider and queues a
// release, so the pool is drained before the decider goes and before the release thread is
// stopped.
VariableStore::~VariableStore()
{
    removeIf([](const Subscription &) { return true; });
    // Verdicts still to come are dropped with the decider's posted calls.
    m_comparer.waitForDone();
    m_decider.reset();
    m_queued.clear();
    m_releaseThread->quit();
    // Once this returns, the thread has ended and finished has stopped the timer, so the releaser
    // can be deleted from this thread.
    m_releaseThread->wait();
    // Releases still queued are freed with the releaser's posted events.
    m_releaser.reset();
}

QVariant VariableStore::value(const QString &name, const QVariant &defaultValue) const
{
    // m_values holds no invalid values, since unsetting removes the entry; defaultValue therefore
    // applies to every unset variable.
    return m_values.value(name, defaultValue);
}

void VariableStore::setValue(const VariableIdentifier &identifier, const QVariant &value)
{
    const QString name = identifier.toString();
    QVariant replaced = m_values.value(name);
    if (isLongComparison(replaced, value)) {
        // Stored before the verdict, so value() and the next setValue already work with the new
        // list, even if it proves equal to the old one.
        m_values.insert(name, value);
        compareAside(identifier, replaced, value);
        return;
    }
    // An unset variable reads as invalid here: a first value then differs in type, while unsetting
    // it again compares two invalid values and ends here.
    if (!isChange(replaced, value))
        return;
    if (value.isValid())
        m_values.insert(name, value);
    else
        m_values.remove(name);
    deliver(identifier, value);
    // Moved, so that no reference stays behind in this function and the freeing is left to the
    // release thread.
    release(std::move(replaced));
}

void VariableStore::release(QVariant replaced)
{
    // Freeing a list of 100,000 entries takes about as long as building it:
    // the release thread frees it, so that the host's thread need not.
    // A long list leaves most of what it held free in the heap, which
    // HeapReturn hands back to the system, or the host's resident size keeps
    // every peak.
    HeapReturn *releaser = m_releaser.get();
    QMetaObject::invokeMethod(
        releaser,
        [releaser, replaced = std::move(replaced)]() mutable {
            // Counted while the list still exists. Any other type counts as 0, which freed()
            // ignores.
            const int entries =
                replaced.userType() == QMetaType::QVariantList ? held<QVariantList>(replaced).size() : 0;
            replaced = QVariant();
            releaser->freed(entries);
        },
        Qt::QueuedConnection);
}

void VariableStore::trigger(const VariableIdentifier &identifier)
{
    // The value is taken at the call: a firing that has to wait in line keeps it even if the
    // variable changes meanwhile. An unset variable fires with an invalid value.
    deliver(identifier, m_values.value(identifier.toString()));
}

void VariableStore::subscribe(const DataPeer *peer, const VariableIdentifier &identifier, QObject *receiver,
                              const QMetaMethod &method)
{
    // Nothing removes an entry at the moment its receiver is destroyed, so such entries are swept
    // out here and by the unsubscribe calls.
    removeIf([](const Subscription &s) { return s.receiver.isNull(); });
    const QString name = identifier.toString();
    // A new name gets a null entry, filled just below. The channel then stays for the store's
    // life, even after its last subscription ends.
    std::unique_ptr<Channel> &channel = m_channels[name];
    if (!channel)
        channel = std::make_unique<Channel>();
    Subscription subscription;
    subscription.peer = peer;
    subscription.receiverKey = receiver;
    subscription.receiver = receiver;
    subscription.live = std::make_shared<std::atomic<bool>>(true);
    subscription.connection = connectReceiver(channel.get(), receiver, method, subscription.live);
    m_subscriptions.emplace(name, std::move(subscription));
}

void VariableStore::unsubscribe(const DataPeer *peer, const QObject *receiver)
{
    // The peer is part of the match: a receiver subscribed through two peers keeps the
    // subscriptions made through the other.
    removeIf([peer, receiver](const Subscription &s) {
        return s.receiver.isNull() || (s.peer == peer && s.receiverKey == receiver);
    });
}

void VariableStore::unsubscribeAll(const DataPeer *peer)
{
    removeIf([peer](const Subscription &s) { return s.receiver.isNull() || s.peer == peer; });
}

void VariableStore::declare(const VariableIdentifier &identifier)
{
    if (!m_declared.contains(identifier))
        m_declared.append(identifier);
}

void VariableStore::compareAside(const VariableIdentifier &identifier, const QVariant &replaced, const QVariant &value)
{
    auto verdict = std::make_shared<std::atomic<int>>(Undecided);
    // Put in line before the comparison starts, so that deliveries made from now on queue behind
    // it. Its ticket keeps pendingDeliveries() above zero while the verdict is open.
    m_queued.push_back(Queued { identifier, value, verdict, newTicket() });
    QObject *decider = m_decider.get();
    // The captures are initialised as new variables because copies captured straight from const
    // references would be const, and the job could neither clear nor move them.
    m_comparer.start([this, decider, verdict, replaced = replaced, value = value]() mutable {
        // Stored before deliverDecided is posted, so that call finds the verdict in place.
        verdict->store(isChange(replaced, value) ? Change : NoChange);
        value = QVariant();
        release(std::move(replaced));
        QMetaObject::invokeMethod(decider, [this]() { deliverDecided(); }, Qt::QueuedConnection);
    });
}

void VariableStore::deliverDecided()
{
    // Stops at the first open verdict. With an open comparison, a trigger and another open
    // comparison in line, the first verdict sends the first two on and leaves the third. An entry
    // found to be no change leaves the line undelivered.
    while (!m_queued.empty() && m_queued.front().verdict->load() != Undecided) {
        const Queued next = std::move(m_queued.front());
        m_queued.pop_front();
        if (next.verdict->load() == Change)
            deliverNow(next.identifier, next.value);
    }
}

void VariableStore::deliver(const VariableIdentifier &identifier, const QVariant &value)
{
    // Behind an undecided comparison, in line, so that the order of deliveries stays.
    if (!m_queued.empty()) {
        // Known to be due, so it enters the line already decided and waits only for the entries
        // ahead of it.
        m_queued.push_back(Queued { identifier, value, std::make_shared<std::atomic<int>>(Change), newTicket() });
        return;
    }
    deliverNow(identifier, value);
}

void VariableStore::deliverNow(const VariableIdentifier &identifier, const QVariant &value)
{
    // Looked up at delivery time, so a subscription made while the delivery stood in line receives
    // it too. Without a channel the variable has never had a subscriber, and the delivery ends
    // here.
    const auto channel = m_channels.find(identifier.toString());
    if (channel == m_channels.end())
        return;
    Q_EMIT channel->second->deliver(Delivery { identifier, value, newTicket() });
}

void VariableStore::removeIf(const std::function<bool(const Subscription &)> &predicate)
{
    // Walks all subscriptions, as the map is keyed by variable while the predicates ask about peer
    // and receiver. Erasing invalidates the iterator, so the loop goes on from the one that erase
    // returns.
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        if (predicate(it->second)) {
            // Calls already posted to the receiver are dropped as well.
            it->second.live->store(false);
            QObject::disconnect(it->second.connection);
            it = m_subscriptions.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace DrelHostInternal
