// SPDX-License-Identifier: MIT
#include "pluginhost.h"

#include "datapeer.h"
#include "variablestore_p.h"

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <vector>

using namespace DrelHostInternal;

// Keeps one variable store for a host and lends it to every peer the host creates, so that a value
// set through one peer reaches subscribers of another. Configurations stay apart from the
// variables and are reported through a channel of their own. Slots are checked by findSlot before
// anything is connected or posted, and the calls draw their tickets from the store, so one counter
// covers them all.
class PlugInHostPrivate
{
public:
    std::shared_ptr<VariableStore> store = std::make_shared<VariableStore>();
    std::vector<std::unique_ptr<DataPeer>> peers;
    QHash<QString, QList<QVariantHash>> configurations;
    Channel configChannel;
    // Read by calls still queued to receivers; false once the host is gone.
    Flag alive = std::make_shared<std::atomic<bool>>(true);
};

PlugInHost::PlugInHost(QObject *parent)
    : QObject(parent)
    , d(new PlugInHostPrivate)
{
}

PlugInHost::~PlugInHost()
{
    // Calls still queued hold their own copies of this flag, so it outlives the host and they can
    // read false.
    d->alive->store(false);
    d->peers.clear();
}

DataPeer *PlugInHost::createDataPeer()
{
    // The constructor taking a store is private and open to the host as a friend; std::make_unique
    // could not call it.
    d->peers.push_back(std::unique_ptr<DataPeer>(new DataPeer(d->store)));
    return d->peers.back().get();
}

void PlugInHost::releaseDataPeer(DataPeer *peer)
{
    // Compares addresses only, as peer may already be deleted and must not be dereferenced.
    const auto it = std::find_if(d->peers.begin(), d->peers.end(),
                                 [peer](const std::unique_ptr<DataPeer> &p) { return p.get() == peer; });
    if (!peer || it == d->peers.end()) {
        qCritical() << "PlugInHost::releaseDataPeer() refused, not a data peer of this host";
        return;
    }
    d->peers.erase(it);
}

bool PlugInHost::connectConfigUpdated(QObject *receiver, const char *slot)
{
    const QMetaMethod method = findSlot("PlugInHost::connectConfigUpdated()", receiver, slot, SlotForm::NoArguments);
    if (!method.isValid())
        return false;
    connectReceiver(&d->configChannel, receiver, method, d->alive);
    return true;
}

QList<QVariantHash> PlugInHost::configuration(const QString &name) const
{
    return d->configurations.value(name);
}

bool PlugInHost::callWhenEventLoopReady(int reserved, QObject *receiver, const char *slot)
{
    Q_UNUSED(reserved)
    const QMetaMethod method = findSlot("PlugInHost::callWhenEventLoopReady()", receiver, slot, SlotForm::NoArguments);
    if (!method.isValid())
        return false;
    // The lambda's copy carries the ticket, so the call counts as pending until it has run or Qt
    // discards it.
    const Delivery delivery { VariableIdentifier(), QVariant(), d->store->newTicket() };
    const Flag alive = d->alive;
    // Posted to the receiver, so it runs once that thread's event loop does.
    QMetaObject::invokeMethod(
        receiver,
        [receiver, method, delivery, alive]() {
            if (alive->load())
                invokeSlot(receiver, method, delivery);
        },
        Qt::QueuedConnection);
    return true;
}

void PlugInHost::setConfiguration(const QString &name, const QList<QVariantHash> &configuration)
{
    // Stored before the report, which goes out even when the configuration is the same as before.
    d->configurations.insert(name, configuration);
    Q_EMIT d->configChannel.deliver(Delivery { VariableIdentifier(), QVariant(), d->store->newTicket() });
}

QList<VariableIdentifier> PlugInHost::declaredVariables() const
{
    return d->store->declared();
}

int PlugInHost::pendingDeliveries() const
{
    return d->store->pendingDeliveries();
}
