#include "notificationshistoryplugin.h"

#include "accounthelpers.h"
#include "frameworkconstants.h"

#include <QDebug>

#include <string>

namespace {
const char UserTableTemplate[] = "NQ_HistoricalUserFlyers.%1";
}

NotificationsHistoryPlugin::NotificationsHistoryPlugin()
    : flyersId(QStringLiteral("@NotificationsHistory:flyers"))
    , clearId(QStringLiteral("@NotificationsHistory:clear"))
    , clearConfirmationShowId(QStringLiteral("@NotificationsHistory\\ClearConfirmation:show"))
    , clearConfirmationYesId(QStringLiteral("@NotificationsHistory\\ClearConfirmation:onYes"))
    , clearConfirmationNoId(QStringLiteral("@NotificationsHistory\\ClearConfirmation:onNo"))
    , uacElevationFailedId(QStringLiteral("@NotificationsHistory\\Triggers:uac_elevation_failed"))
    , selectedFlyerId(QStringLiteral("@NotificationsHistory:selectedFlyer"))
    , visibleId(QStringLiteral("@NotificationsHistory:visible"))
    , operatorId(0)
{
    std::string sid;
    {
        const CurrentUserSid currentUser;
        currentUser.toString(sid);
    }
    // Without a SID the name ends with the point.
    userTableName = QString::fromLatin1(UserTableTemplate).arg(QString::fromLatin1(sid.c_str()));
}

NotificationsHistoryPlugin::~NotificationsHistoryPlugin() = default;

bool NotificationsHistoryPlugin::initializeComponents()
{
    operatorId = dataPeerHelper.value(Drel::OperatorIdVariable).toUInt();
    qDebug() << "Operator ID is: " << operatorId;

    // Loading the settings library, opening the read client and declaring the
    // seven variables all need the settings client, which this build lacks.
    qCritical() << logPrefix << "settings client not built into this plugin, components not started";
    return false;
}

bool NotificationsHistoryPlugin::applyConfiguration(const QList<QVariantHash> &configuration)
{
    Q_UNUSED(configuration)
    dataPeerHelper.registerObserver(clearId, this, "1onClearRequest()");
    dataPeerHelper.registerObserver(clearConfirmationYesId, this, "1onClearConfirmationYes()");
    dataPeerHelper.registerObserver(clearConfirmationNoId, this, "1onClearConfirmationNo()");
    dataPeerHelper.registerObserver(visibleId, this, "1onVisibilityChange(VariableIdentifier, QVariant)");
    return true;
}

void NotificationsHistoryPlugin::update()
{
    if (!dataPeerHelper.value(visibleId).toBool())
        return;
    // The list is built from the settings store through the read client;
    // without one there is nothing to read, and nothing is published.
}

void NotificationsHistoryPlugin::onFlyersHistoryChanged()
{
    qDebug() << logPrefix << "History has just changed";
    update();
}

void NotificationsHistoryPlugin::onClearRequest()
{
    qDebug() << logPrefix << "Requested to remove all notifications";
    // Clearing needs an elevated settings client, which this build lacks.
    qCritical() << logPrefix << "settings client not built into this plugin, history not cleared";
}

void NotificationsHistoryPlugin::onClearConfirmationYes()
{
    // No clear request can have opened a write client in this build.
    qCritical() << logPrefix << "missing writeSettings object...";
}

void NotificationsHistoryPlugin::onClearConfirmationNo()
{
    qCritical() << logPrefix << "missing writeSettings object...";
}

void NotificationsHistoryPlugin::onVisibilityChange(VariableIdentifier identifier, QVariant value)
{
    Q_UNUSED(identifier)
    if (value.toBool()) {
        qDebug() << logPrefix << "dialog is visible";
        // The table observations are registered on the read client; without
        // one, only the list is refreshed.
        update();
    } else {
        qDebug() << logPrefix << "dialog is hidden";
        dataPeerHelper.setValue(flyersId, QVariant(QVariantList()));
    }
}
