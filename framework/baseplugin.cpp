// SPDX-License-Identifier: MIT
#include "baseplugin.h"

#include "pluginhost.h"

#include <QDebug>
#include <QTimer>

namespace {
// Turns host callbacks into calls of the derived plugin's hooks. Initialize takes a DataPeer,
// registers for configuration changes and requests a call once the event loop is ready; either
// callback then drops this object's subscriptions, applies the configuration and updates. A
// changed variable only arms the timer, whose tick updates.
constexpr int UpdateIntervalMs = 200;
}

BasePlugin::BasePlugin()
    : QObject(nullptr)
    , updateTimer(new QTimer(this))
    , host(nullptr)
{
    updateTimer->setInterval(UpdateIntervalMs);
    connect(updateTimer, &QTimer::timeout, this, &BasePlugin::onUpdateTimerTick);
}

BasePlugin::~BasePlugin()
{
    // Taking the peer out first leaves the helper, destroyed after this body, nothing to
    // unsubscribe at a released peer.
    if (!dataPeerHelper.isNull()) {
        DataPeer *dataPeer = dataPeerHelper.takeDataPeer();
        if (host)
            host->releaseDataPeer(dataPeer);
    }
}

bool BasePlugin::applyConfiguration(const QList<QVariantHash> &configuration)
{
    Q_UNUSED(configuration)
    return true;
}

bool BasePlugin::Initialize(PlugInHost *host)
{
    qDebug() << "BasePlugin::Initialize started";
    this->host = host;
    if (!host)
        return false;
    dataPeerHelper.setDataPeer(host->createDataPeer());
    host->connectConfigUpdated(this, "1onConfigUpdated()");
    if (!initializeComponents()) {
        qCritical() << "BasePlugin::Initialize() - Components initialization failed!";
        return false;
    }
    return host->callWhenEventLoopReady(0, this, "1onEventLoopReady()");
}

void BasePlugin::onSharedVariableChanged()
{
    // start() restarts a running timer, so the 200 ms count begins again.
    updateTimer->start();
}

void BasePlugin::onUpdateTimerTick()
{
    // QTimer repeats until stopped; stopping before update() keeps alive a restart made during
    // update().
    updateTimer->stop();
    update();
}

void BasePlugin::onConfigUpdated()
{
    qDebug() << "BasePlugin::onConfigUpdated() started";
    // Dropped first, because registerObserver skips names still recorded for this receiver.
    dataPeerHelper.unregisterObserver(this);
    const QList<QVariantHash> list = host ? host->configuration(configurationName) : QList<QVariantHash>();
    applyConfiguration(list);
    update();
    qDebug() << "BasePlugin::onConfigUpdated() done";
}

void BasePlugin::onEventLoopReady()
{
    qDebug() << "BasePlugin::onEventLoopReady started";
    dataPeerHelper.unregisterObserver(this);
    const QList<QVariantHash> list = host ? host->configuration(configurationName) : QList<QVariantHash>();
    // A false result is only logged; update() still runs.
    const bool result = applyConfiguration(list);
    update();
    qDebug() << "BasePlugin::onEventLoopReady done with result " << result;
}
