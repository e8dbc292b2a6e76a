// SPDX-License-Identifier: MIT
#include "datapeer.h"

#include "variablestore_p.h"

using namespace DrelHostInternal;

// Reads, writes, triggers and declares variables in a VariableStore that several peers can share.
// The calls that take an identifier check it first and leave the store alone when it is refused.
// Subscriptions are entered in the store together with the peer, which withdraws them on
// destruction.
class DataPeerPrivate
{
public:
    std::shared_ptr<VariableStore> store;
};

DataPeer::DataPeer()
    : DataPeer(std::make_shared<VariableStore>())
{
}

DataPeer::DataPeer(const std::shared_ptr<VariableStore> &store)
    : d(new DataPeerPrivate { store })
{
}

DataPeer::~DataPeer()
{
    // The store can outlive this peer through its other owners, so it must not keep subscriptions
    // made for this peer.
    d->store->unsubscribeAll(this);
}

QVariant DataPeer::value(const VariableIdentifier &identifier, const QVariant &defaultValue) const
{
    if (!acceptIdentifier("DataPeer::value()", identifier))
        return defaultValue;
    return d->store->value(identifier.toString(), defaultValue);
}

bool DataPeer::setValue(const VariableIdentifier &identifier, const QVariant &value, quint32 flags)
{
    Q_UNUSED(flags)
    if (!acceptIdentifier("DataPeer::setValue()", identifier))
        return false;
    d->store->setValue(identifier, value);
    // True says only that the identifier was accepted; the store's own outcome is not reported.
    return true;
}

void DataPeer::trigger(const VariableIdentifier &identifier, quint32 flags)
{
    Q_UNUSED(flags)
    if (acceptIdentifier("DataPeer::trigger()", identifier))
        d->store->trigger(identifier);
}

bool DataPeer::subscribe(const VariableIdentifier &identifier, QObject *receiver, const char *slot)
{
    static const char operation[] = "DataPeer::subscribe()";
    if (!acceptIdentifier(operation, identifier))
        return false;
    // Resolved before the store is touched, so an invalid slot leaves no subscription behind.
    const QMetaMethod method = findSlot(operation, receiver, slot, SlotForm::NoArgumentsOrChange);
    if (!method.isValid())
        return false;
    d->store->subscribe(this, identifier, receiver, method);
    return true;
}

void DataPeer::unsubscribe(QObject *receiver)
{
    if (receiver)
        d->store->unsubscribe(this, receiver);
}

bool DataPeer::declare(const VariableIdentifier &identifier)
{
    if (!acceptIdentifier("DataPeer::declare()", identifier))
        return false;
    d->store->declare(identifier);
    return true;
}
