// SPDX-License-Identifier: MIT
#pragma once

#include "datapeerhelper.h"
#include "iplugin.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantHash>

class PlugInHost;
class QTimer;

// Base class of every host plugin. Keeps the host object and the plugin's
// DataPeer (through dataPeerHelper) and drives the derived plugin through
// three hooks:
// - initializeComponents(): once, from Initialize, after the DataPeer is in
//   place and the configuration-change registration is made; false makes
//   Initialize fail;
// - applyConfiguration(): whenever the host reports that its event loop is
//   ready or that the configuration changed, right after every observation of
//   this object was dropped, so subscribing again is no duplicate;
// - update(): right after applyConfiguration, on every tick of the update
//   timer, and whenever the derived plugin wants its published state rebuilt.
// Subscribing a variable with the slot "1onSharedVariableChanged()" gives a
// debounced update(): it runs once, 200 ms after the last of a burst of changes.
//
// Ownership: host and DataPeer are borrowed; the DataPeer is handed back to the
// host at destruction. The update timer is a Qt child.
// Threads: everything runs on the thread that owns the plugin object; the host
// must invoke the slots there.
//
// Linked statically into each plugin, so each binary has its own meta-object
// of this class: code outside the plugin casts by name
// (qt_metacast("BasePlugin"), qobject_cast<IPlugIn *>), never with
// qobject_cast<BasePlugin *>, which compares meta-objects.
class BasePlugin : public QObject, public IPlugIn
{
    Q_OBJECT
    Q_INTERFACES(IPlugIn)
public:
    BasePlugin();
    ~BasePlugin() override;

    virtual void update() = 0;
    // The default ignores the configuration and returns true.
    virtual bool applyConfiguration(const QList<QVariantHash> &configuration);
    virtual bool initializeComponents() = 0;

    bool Initialize(PlugInHost *host) override;

protected:
    // Handed to PlugInHost::configuration; empty unless a derived plugin sets it.
    QString configurationName;
    QTimer *updateTimer;
    PlugInHost *host;
    DataPeerHelper dataPeerHelper;

private Q_SLOTS:
    void onSharedVariableChanged();
    void onUpdateTimerTick();
    void onConfigUpdated();
    void onEventLoopReady();
};
