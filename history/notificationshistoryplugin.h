#pragma once

#include "baseplugin.h"
#include "variableidentifier.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantHash>

// The plugin of the notifications history dialog: publishes the past
// notifications in "@NotificationsHistory:flyers" while the dialog is visible
// and runs the clear-history conversation with it, all over shared variables.
// The plugin entry creates the one instance; the host owns it.
// Threads: everything runs on the host's user-interface thread, which owns
// the object.
class NotificationsHistoryPlugin : public BasePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.velmora.kex.flyer.NotificationsHistoryPlugin")
public:
    // Touches neither the host nor the settings store, and logs nothing.
    NotificationsHistoryPlugin();
    ~NotificationsHistoryPlugin() override;

    void update() override;
    // Subscribes the dialog's three triggers and its visibility; ignores the
    // configuration and returns true.
    bool applyConfiguration(const QList<QVariantHash> &configuration) override;
    bool initializeComponents() override;

public Q_SLOTS:
    void onFlyersHistoryChanged();
    void onClearRequest();
    void onClearConfirmationYes();
    void onClearConfirmationNo();
    void onVisibilityChange(VariableIdentifier identifier, QVariant value);

private:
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
    // The read and the write settings client (owning pointers) belong here,
    // between operatorId and userTableName, once the settings client is part
    // of the build; until then the plugin runs as without its read client.
    QString userTableName;
};
