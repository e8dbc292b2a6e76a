// SPDX-License-Identifier: MIT
#pragma once

#include "drelhost_global.h"
#include "variableidentifier.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantHash>

#include <memory>

class DataPeer;
class PlugInHostPrivate;

// The host object that a plugin's Initialize receives: it hands out the
// plugin's DataPeer, reports configuration changes and the start of the event
// loop, and answers configuration requests. All DataPeers of one host share
// its variables.
//
// Receivers' slots are given as slot-macro texts ("1" followed by a
// signature) and are invoked through Qt's meta-object system on the
// receiver's thread, from its event loop. A refused text gets one critical log
// line naming it, and false.
//
// Ownership: the host owns the peers it creates. Plugins must be destroyed
// (and so release their peers) before the host; calls still queued when the
// host goes are dropped.
// Threads: use the host, and its peers, only on the thread it lives on.
class DRELHOST_EXPORT PlugInHost : public QObject
{
    Q_OBJECT
public:
    explicit PlugInHost(QObject *parent = nullptr);
    ~PlugInHost() override;

    // The plugin's side.
    virtual DataPeer *createDataPeer();
    // Ends the peer's subscriptions and deletes it. A peer this host did not
    // create, or one already released, is refused with a log line.
    virtual void releaseDataPeer(DataPeer *peer);
    // The slot (taking no arguments) is invoked after every setConfiguration
    // until the receiver is destroyed.
    virtual bool connectConfigUpdated(QObject *receiver, const char *slot);
    virtual QList<QVariantHash> configuration(const QString &name) const;
    // The slot (taking no arguments) is invoked once, when the event loop
    // runs. The integer is reserved (0).
    virtual bool callWhenEventLoopReady(int reserved, QObject *receiver, const char *slot);

    // The host's own side.
    // Stores the configuration under name and reports a configuration change
    // to every receiver of connectConfigUpdated.
    void setConfiguration(const QString &name, const QList<QVariantHash> &configuration);
    // The variables declared through any of the host's peers, in the order
    // first declared.
    QList<VariableIdentifier> declaredVariables() const;
    // Calls posted to receivers (deliveries, configuration changes, the
    // event-loop call) that have not yet run or been dropped.
    int pendingDeliveries() const;

private:
    std::unique_ptr<PlugInHostPrivate> d;
};
