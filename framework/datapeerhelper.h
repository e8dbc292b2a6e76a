// SPDX-License-Identifier: MIT
#pragma once

#include "variableidentifier.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

class DataPeer;
class QObject;

// A plugin's single gateway to its DataPeer. Forwards reads, writes, trigger
// firings and declarations, refusing them quietly while it holds no peer, and
// keeps the bookkeeping of which receiver subscribed which variables, so that
// a variable is never subscribed twice for one receiver. Caches no values.
//
// Ownership: the peer is borrowed (the host hands it out and takes it back).
// Threads: used only on the plugin's thread.
class DataPeerHelper
{
public:
    explicit DataPeerHelper(DataPeer *peer = nullptr);
    virtual ~DataPeerHelper();
    DataPeerHelper(const DataPeerHelper &) = delete;
    DataPeerHelper &operator=(const DataPeerHelper &) = delete;

    // Another peer than the one held first ends every recorded subscription
    // at the old one.
    void setDataPeer(DataPeer *peer);
    // Forgets the peer without unsubscribing anything and returns it.
    DataPeer *takeDataPeer();
    bool isNull() const;

    // slot is a slot-macro text ("1" followed by the signature). True when
    // subscribed now or already subscribed for this receiver (whatever slot).
    bool registerObserver(const VariableIdentifier &identifier, QObject *receiver, const char *slot);
    // Ends every subscription of receiver at the peer, recorded or not.
    void unregisterObserver(QObject *receiver);
    // Ends the subscriptions of every recorded receiver, in key order.
    void unregisterAll();

    QVariant value(const VariableIdentifier &identifier) const;
    bool setValue(const VariableIdentifier &identifier, const QVariant &value);
    void trigger(const VariableIdentifier &identifier);
    // True whenever a peer is held, whatever the peer did.
    bool declare(const VariableIdentifier &identifier);

private:
    DataPeer *dataPeer;
    // Per receiver, the texts of the variables subscribed through this helper.
    QMap<QObject *, QSet<QString>> m_observedVariables;
};
