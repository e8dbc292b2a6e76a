// SPDX-License-Identifier: MIT
#pragma once

#include "baseplugin.h"
#include "variableidentifier.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>

#include <memory>

class KEXSettings;
struct BuiltHistory;

// The plugin of the notifications history dialog: publishes the past
// notifications in "@NotificationsHistory:flyers" while the dialog is visible
// and runs the clear-history conversation with it, all over shared variables.
// The plugin entry creates the one instance; the host owns it.
//
// Ownership: owns its two settings clients (the read client from
// initializeComponents on, the elevated write client only during a clear
// conversation); replacing or resetting one destroys the client it held.
// Threads: everything runs on the host's user-interface thread, which owns
// the object and must run a Qt event loop (the store's change notifications
// arrive through it).
//
// The store library is found at run time by the loader, never linked: a
// process that loads the plugin runs from beside the library or names it in
// the registry. While the dialog is shown both history tables are observed;
// every change rebuilds the whole list, and the change reports already
// waiting in the event queue share one rebuild queued behind them (a writer
// committing faster than the list can be rebuilt would otherwise freeze the
// host). Hiding the dialog publishes the empty list. Two decisions of ours:
// - No settings library (readSettings null): every step that needs the read
//   client is skipped, and update() publishes an empty list while the dialog
//   is visible, so that it shows "no history" rather than a list it held
//   before. A clear request still tries an elevated client; it cannot open,
//   so the request ends as a failed elevation.
// - A clear request that finds the write client left open by a failed removal
//   (its last error is that removal's code) closes it and opens a new
//   elevated client, so that each "Clear" is a fresh attempt; only an open
//   client still waiting for the confirmation (last error 0) is reused.
class NotificationsHistoryPlugin : public BasePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.velmora.kex.flyer.NotificationsHistoryPlugin")
public:
    // Touches neither the host nor the settings store, and logs nothing.
    NotificationsHistoryPlugin();
    // Destroys the write client first, then the read client.
    ~NotificationsHistoryPlugin() override;

    // While the dialog is visible, rebuilds the list from both history tables
    // and publishes it; without a read client it publishes an empty list.
    void update() override;
    // Subscribes the dialog's three triggers and its visibility; ignores the
    // configuration and returns true.
    bool applyConfiguration(const QList<QVariantHash> &configuration) override;
    // Reads the operator number, loads the settings library, opens the read
    // client and declares the dialog's variables. False when the library or
    // the client is unavailable, or a declaration failed.
    bool initializeComponents() override;

public Q_SLOTS:
    void onFlyersHistoryChanged();
    void onClearRequest();
    void onClearConfirmationYes();
    void onClearConfirmationNo();
    void onVisibilityChange(VariableIdentifier identifier, QVariant value);

private:
    // Appends the entries of both history tables, read through readSettings,
    // in time order. Needs a read client.
    void readFlyersHistory(QVariantList &flyers);

    const VariableIdentifier flyersId;
    const VariableIdentifier clearId;
    const VariableIdentifier clearConfirmationShowId;
    const VariableIdentifier clearConfirmationYesId;
    const VariableIdentifier clearConfirmationNoId;
    const VariableIdentifier uacElevationFailedId;
    const VariableIdentifier selectedFlyerId;
    const VariableIdentifier visibleId;
    // From "@DREL\MetaData:operatorId"; handed to every settings client.
    quint32 operatorId;
    // Reads and watches the history tables (a user session). Null when the
    // settings library was not available; kept also when it failed to open.
    std::unique_ptr<KEXSettings> readSettings;
    // Deletes the history tables (an elevated administrator session); exists
    // only from a clear request until that request ends.
    std::unique_ptr<KEXSettings> writeSettings;
    QString userTableName;
    // A rebuild for the change reports waiting in the event queue is queued.
    bool rebuildQueued = false;
    // The entries of the list published last, for the next rebuild to take
    // where their rows are unchanged; dropped while the dialog is hidden.
    std::unique_ptr<BuiltHistory> builtHistory;
};
