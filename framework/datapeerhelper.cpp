// SPDX-License-Identifier: MIT
#include "datapeerhelper.h"

#include "datapeer.h"

#include <QDebug>

// Passes calls on to the DataPeer and records each successful subscription by receiver and
// variable text. registerObserver consults and fills that record; unregisterObserver and
// unregisterAll empty it while ending the subscriptions at the peer. Without a peer, the
// forwarding calls do nothing or return false or an invalid QVariant.
DataPeerHelper::DataPeerHelper(DataPeer *peer)
    : dataPeer(peer)
{
}

DataPeerHelper::~DataPeerHelper()
{
    unregisterAll();
    dataPeer = nullptr;
}

void DataPeerHelper::setDataPeer(DataPeer *peer)
{
    // Setting the same peer again must keep its subscriptions, which unregisterAll would end.
    if (peer == dataPeer)
        return;
    // Runs before the pointer changes, so the unsubscribing reaches the old peer.
    unregisterAll();
    dataPeer = peer;
}

DataPeer *DataPeerHelper::takeDataPeer()
{
    DataPeer *peer = dataPeer;
    dataPeer = nullptr;
    return peer;
}

bool DataPeerHelper::isNull() const
{
    return !dataPeer;
}

bool DataPeerHelper::registerObserver(const VariableIdentifier &identifier, QObject *receiver, const char *slot)
{
    if (!dataPeer) {
        qWarning() << "DataPeerHelper::registerObserver() DataPeer is null.";
        return false;
    }
    const QString name = identifier.toString();
    // constFind adds no empty set for an unknown receiver, as operator[] would.
    const auto entry = m_observedVariables.constFind(receiver);
    if (entry != m_observedVariables.constEnd() && entry->contains(name)) {
        qDebug() << "m_observedVariables contains " << name << ", variable not subscribed again.";
        return true;
    }
    if (!dataPeer->subscribe(identifier, receiver, slot)) {
        qCritical() << "DataPeerHelper::registerObserver(), failed to Subscribe: " << name;
        return false;
    }
    // Recorded only after success, so a failed subscription can be tried again.
    m_observedVariables[receiver].insert(name);
    return true;
}

void DataPeerHelper::unregisterObserver(QObject *receiver)
{
    if (!dataPeer)
        return;
    m_observedVariables.remove(receiver);
    dataPeer->unsubscribe(receiver);
}

void DataPeerHelper::unregisterAll()
{
    if (!dataPeer)
        return;
    // One call per receiver: two receivers with three variables each take two calls, not six.
    for (auto it = m_observedVariables.constBegin(); it != m_observedVariables.constEnd(); ++it)
        dataPeer->unsubscribe(it.key());
    m_observedVariables.clear();
}

QVariant DataPeerHelper::value(const VariableIdentifier &identifier) const
{
    if (!dataPeer)
        return QVariant();
    return dataPeer->value(identifier, QVariant());
}

bool DataPeerHelper::setValue(const VariableIdentifier &identifier, const QVariant &value)
{
    if (!dataPeer)
        return false;
    return dataPeer->setValue(identifier, value, 0);
}

void DataPeerHelper::trigger(const VariableIdentifier &identifier)
{
    if (dataPeer)
        dataPeer->trigger(identifier, 0);
}

bool DataPeerHelper::declare(const VariableIdentifier &identifier)
{
    if (!dataPeer)
        return false;
    dataPeer->declare(identifier);
    return true;
}
