// SPDX-License-Identifier: MIT
#pragma once

#include "drelhost_global.h"
#include "variableidentifier.h"

#include <QVariant>

#include <memory>

class QObject;
class DataPeerPrivate;
class PlugInHost;

namespace DrelHostInternal {
class VariableStore;
}

// A plugin's access to the host's named shared variables: one QVariant per
// variable, read and written by identifier, triggers to fire, and
// subscriptions that deliver changes and firings to slots of receivers.
//
// Delivery: on every change of a subscribed variable and on every firing of
// it as a trigger, the subscribed slot is invoked through Qt's meta-object
// system on the receiver's thread, from that thread's event loop (a queued
// call), never from inside setValue or trigger. A slot that takes
// (VariableIdentifier, QVariant) receives the identifier and the value that
// the change set (for a trigger: the variable's current value). unsubscribe,
// releaseDataPeer and the destruction of the receiver, the peer or the host
// drop calls already posted; tests wait for PlugInHost::pendingDeliveries().
//
// What counts as a change (isChange): the new value differs from the current
// one in type or in content. QVariant's own == is not used alone, because it
// converts ("1" equals 1, [1] equals ["1"]); lists, maps and hashes compare
// element by element by the same rule, a QVariantHash never equals a
// QVariantMap, an int never equals a double; date-times differ in their
// instant or their offset from UTC. An invalid QVariant unsets the
// variable: unsetting a set variable is a change (delivered as an invalid
// value); setting the same value again, or unsetting an unset one, is not.
// A replaced value is freed by a queued call posted after the deliveries of
// the new one, on a thread of the host's own, so that its receivers need not
// wait for it (docs/performance.md has what it costs): a value must be
// freeable on any thread (Qt's implicitly shared types are).
// A list of 1,000 elements or more that replaces one of its length is
// compared on a thread of the host's own (docs/performance.md says why):
// value() gives the new value at once, and its delivery, when it is a change
// by the rule above, comes once decided, with every delivery made after it
// waiting behind it, so that their order stays.
//
// Slot texts: "1" then a normalised signature of a slot that exists on the
// receiver and takes () or (VariableIdentifier, QVariant). Every successful
// subscribe adds a subscription: refusing duplicates is DataPeerHelper's job.
//
// Ownership: a peer from PlugInHost::createDataPeer belongs to that host; it is
// deleted by releaseDataPeer or with the host. A peer constructed on its own
// keeps variables of its own (test doubles derive from it).
// Threads: call a peer only on the thread of its host (of its creator, for a
// peer of its own). Receivers may live on any thread that runs an event loop.
//
// A malformed identifier, receiver or slot text is refused with one critical
// log line and changes nothing. Flags are reserved: pass 0.
class DRELHOST_EXPORT DataPeer
{
public:
    DataPeer();
    virtual ~DataPeer();
    DataPeer(const DataPeer &) = delete;
    DataPeer &operator=(const DataPeer &) = delete;

    // The variable's value, or defaultValue while it is unset.
    virtual QVariant value(const VariableIdentifier &identifier, const QVariant &defaultValue) const;
    // Publishes the value; an invalid QVariant unsets the variable. True when accepted.
    virtual bool setValue(const VariableIdentifier &identifier, const QVariant &value, quint32 flags);
    virtual void trigger(const VariableIdentifier &identifier, quint32 flags);
    // slot is a slot-macro text, "1" followed by the signature of a slot of
    // receiver taking () or (VariableIdentifier, QVariant). Every successful
    // call adds one subscription. Ends by itself when the receiver is destroyed.
    virtual bool subscribe(const VariableIdentifier &identifier, QObject *receiver, const char *slot);
    // Ends every subscription that receiver holds through this peer; calls
    // already posted to it are dropped too.
    virtual void unsubscribe(QObject *receiver);
    // Records one of the plugin's own variables (PlugInHost::declaredVariables).
    virtual bool declare(const VariableIdentifier &identifier);

private:
    friend class PlugInHost;
    explicit DataPeer(const std::shared_ptr<DrelHostInternal::VariableStore> &store);

    std::unique_ptr<DataPeerPrivate> d;
};
