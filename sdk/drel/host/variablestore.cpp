// SPDX-License-Identifier: MIT
#include "variablestore_p.h"

#include "heaptrim.h"

#include <QDebug>

namespace DrelHostInternal {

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
    if (!slot || slot[0] != '1' || slot[1] == '\0') {
        qCritical().nospace() << operation << " refused, not a slot text: " << text;
        return QMetaMethod();
    }
    const QMetaObject *metaObject = receiver->metaObject();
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

namespace {

template<typename Map>
bool isMapChange(const Map &a, const Map &b)
{
    if (a.size() != b.size())
        return true;
    if (a.isSharedWith(b))
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || isChange(it.value(), other.value()))
            return true;
    }
    return false;
}

// Hashes built alike iterate alike: then each key's partner is found in
// step, without a look-up; keys are unique, so the same rule as above.
bool isHashChange(const QVariantHash &a, const QVariantHash &b)
{
    if (a.size() != b.size())
        return true;
    if (a.isSharedWith(b))
        return false;
    auto step = b.constBegin();
    for (auto it = a.constBegin(); it != a.constEnd(); ++it, ++step) {
        const auto other = step.key() == it.key() ? step : b.constFind(it.key());
        if (other == b.constEnd() || isChange(it.value(), other.value()))
            return true;
    }
    return false;
}

template<typename T>
const T &held(const QVariant &value)
{
    return *static_cast<const T *>(value.constData());
}

} // namespace

bool isChange(const QVariant &a, const QVariant &b)
{
    // QVariant's own == converts between types ("1" equals 1), which would
    // swallow a change of type; compare types first, then content.
    if (a.userType() != b.userType())
        return true;
    if (!a.isValid())
        return false;
    // The published list is compared entry by entry at every republishing:
    // held values are compared in place, without copies.
    switch (a.userType()) {
    case QMetaType::QVariantList: {
        const QVariantList &x = held<QVariantList>(a);
        const QVariantList &y = held<QVariantList>(b);
        if (x.size() != y.size())
            return true;
        if (x.isSharedWith(y))
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (isChange(x.at(i), y.at(i)))
                return true;
        }
        return false;
    }
    case QMetaType::QVariantMap:
        return isMapChange(held<QVariantMap>(a), held<QVariantMap>(b));
    case QMetaType::QVariantHash:
        return isHashChange(held<QVariantHash>(a), held<QVariantHash>(b));
    case QMetaType::QString:
        return held<QString>(a) != held<QString>(b);
    default:
        return !(a == b);
    }
}

void invokeSlot(QObject *receiver, const QMetaMethod &method, const Delivery &delivery)
{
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
            if (live->load())
                invokeSlot(target, method, delivery);
        },
        Qt::QueuedConnection);
}

VariableStore::VariableStore()
    : m_pending(std::make_shared<std::atomic<int>>(0))
    , m_releaseThread(std::make_unique<QThread>())
    , m_releaser(std::make_unique<QObject>())
{
    m_releaseThread->setObjectName(QStringLiteral("DrelHost release"));
    m_releaser->moveToThread(m_releaseThread.get());
    m_releaseThread->start(QThread::LowPriority);
}

VariableStore::~VariableStore()
{
    removeIf([](const Subscription &) { return true; });
    m_releaseThread->quit();
    m_releaseThread->wait();
    // Releases still queued are freed with the releaser's posted events.
    m_releaser.reset();
}

QVariant VariableStore::value(const QString &name, const QVariant &defaultValue) const
{
    return m_values.value(name, defaultValue);
}

void VariableStore::setValue(const VariableIdentifier &identifier, const QVariant &value)
{
    const QString name = identifier.toString();
    QVariant replaced = m_values.value(name);
    if (!isChange(replaced, value))
        return;
    if (value.isValid())
        m_values.insert(name, value);
    else
        m_values.remove(name);
    deliver(identifier, value);
    // Freeing a list of 100,000 entries takes about as long as building it:
    // the release thread frees it, so that the host's thread need not.
    // A long list leaves most of what it held free in the heap: handed back to
    // the system there, or the host's resident size keeps every peak.
    QMetaObject::invokeMethod(
        m_releaser.get(),
        [replaced = std::move(replaced)]() mutable {
            const bool large = replaced.userType() == QMetaType::QVariantList && replaced.toList().size() >= 1000;
            replaced = QVariant();
            if (large)
                returnFreeHeap();
        },
        Qt::QueuedConnection);
}

void VariableStore::trigger(const VariableIdentifier &identifier)
{
    deliver(identifier, m_values.value(identifier.toString()));
}

void VariableStore::subscribe(const DataPeer *peer, const VariableIdentifier &identifier, QObject *receiver,
                              const QMetaMethod &method)
{
    removeIf([](const Subscription &s) { return s.receiver.isNull(); });
    const QString name = identifier.toString();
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

void VariableStore::deliver(const VariableIdentifier &identifier, const QVariant &value)
{
    const auto channel = m_channels.find(identifier.toString());
    if (channel == m_channels.end())
        return;
    Q_EMIT channel->second->deliver(Delivery { identifier, value, newTicket() });
}

void VariableStore::removeIf(const std::function<bool(const Subscription &)> &predicate)
{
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
