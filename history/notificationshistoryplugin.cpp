// SPDX-License-Identifier: MIT
#include "notificationshistoryplugin.h"

#include "accounthelpers.h"
#include "frameworkconstants.h"
#include "historylist.h"
#include "kexsettings.h"
#include "settingslibraryloader.h"

#include <QDebug>
#include <QMetaObject>
#include <QStringList>

#include <string>

namespace {

const char UserTableTemplate[] = "NQ_HistoricalUserFlyers.%1";
const char ChangeSlot[] = "1onFlyersHistoryChanged()";

// The start of every per-user history table's name, of any user.
const QString &userTablePrefix()
{
    static const QString prefix = QString::fromLatin1(UserTableTemplate).arg(QString());
    return prefix;
}

} // namespace

NotificationsHistoryPlugin::NotificationsHistoryPlugin()
    : flyersId(HistoryDialogVariables::Flyers)
    , clearId(HistoryDialogVariables::Clear)
    , clearConfirmationShowId(HistoryDialogVariables::ClearConfirmationShow)
    , clearConfirmationYesId(HistoryDialogVariables::ClearConfirmationYes)
    , clearConfirmationNoId(HistoryDialogVariables::ClearConfirmationNo)
    , uacElevationFailedId(HistoryDialogVariables::ElevationFailed)
    , selectedFlyerId(HistoryDialogVariables::SelectedFlyer)
    , visibleId(HistoryDialogVariables::Visible)
    , operatorId(0)
    , builtHistory(std::make_unique<BuiltHistory>())
{
    std::string sid;
    {
        const CurrentUserSid currentUser;
        currentUser.toString(sid);
    }
    // Without a SID the name ends with the point.
    userTableName = QString::fromLatin1(UserTableTemplate).arg(QString::fromLatin1(sid.c_str()));
}

NotificationsHistoryPlugin::~NotificationsHistoryPlugin()
{
    // The elevated session goes first; the read client, with the observations
    // it still holds, goes with the members.
    writeSettings.reset();
}

bool NotificationsHistoryPlugin::initializeComponents()
{
    operatorId = dataPeerHelper.value(Drel::OperatorIdVariable).toUInt();
    qDebug() << "Operator ID is: " << operatorId;

    if (!loadSettingsLibrary()) {
        QStringList directories;
        for (const std::wstring &directory : settingsLibrarySearchedDirectories())
            directories.append(QString::fromStdWString(directory));
        qDebug() << "KEXSettings library" << QString::fromStdWString(settingsLibraryName()) << "not found in"
                 << directories;
        qCritical() << "Failed to delay load KEXSettings";
        return false;
    }
    readSettings = std::make_unique<KEXSettings>(KEXSettings::UserSettings, operatorId);
    if (readSettings->lastError() != KEXSettingsResult::Success) {
        qCritical() << logPrefix << "Failed to load KEX settings client";
        return false;
    }

    // The elevation-failure trigger is the plugin's own and is not declared.
    for (const VariableIdentifier *identifier : { &flyersId, &clearId, &clearConfirmationShowId,
                                                  &clearConfirmationYesId, &clearConfirmationNoId,
                                                  &selectedFlyerId, &visibleId }) {
        if (!dataPeerHelper.declare(*identifier))
            return false;
    }
    return true;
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
    QVariantList flyers;
    // Without the settings library there is no history to show: the visible
    // dialog gets an empty list rather than whatever it held before.
    if (readSettings)
        readFlyersHistory(flyers);
    dataPeerHelper.setValue(flyersId, QVariant(flyers));
}

void NotificationsHistoryPlugin::readFlyersHistory(QVariantList &flyers)
{
    ::readFlyersHistory(*readSettings, userTableName, flyers, *builtHistory);
}

void NotificationsHistoryPlugin::onVisibilityChange(VariableIdentifier identifier, QVariant value)
{
    Q_UNUSED(identifier)
    if (value.toBool()) {
        qDebug() << logPrefix << "dialog is visible";
        if (readSettings) {
            if (readSettings->registerObserver(CommonHistoryTableName, this, ChangeSlot) != KEXSettingsResult::Success)
                qCritical() << "Failed to register observer for " << qUtf8Printable(CommonHistoryTableName)
                            << ", error code: " << readSettings->lastError();
            if (readSettings->registerObserver(userTableName, this, ChangeSlot) != KEXSettingsResult::Success)
                qCritical() << "Failed to register observer for " << userTableName
                            << ", error code: " << readSettings->lastError();
        }
        update();
    } else {
        qDebug() << logPrefix << "dialog is hidden";
        if (readSettings) {
            readSettings->unregisterObserver(CommonHistoryTableName);
            readSettings->unregisterObserver(userTableName);
        }
        *builtHistory = BuiltHistory();
        dataPeerHelper.setValue(flyersId, QVariant(QVariantList()));
    }
}

void NotificationsHistoryPlugin::onFlyersHistoryChanged()
{
    qDebug() << logPrefix << "History has just changed";
    // Reports can come faster than a rebuild takes. Those already waiting in
    // the event queue share one rebuild, queued behind them, so that the
    // event loop never runs rebuilds back to back; a report that comes after
    // the rebuild began gets one of its own.
    if (rebuildQueued)
        return;
    rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildQueued = false;
            update();
        },
        Qt::QueuedConnection);
}

void NotificationsHistoryPlugin::onClearRequest()
{
    qDebug() << logPrefix << "Requested to remove all notifications";
    // A client that a failed removal left open carries that failure's code:
    // a new request is a fresh attempt with a new elevated session. A client
    // still waiting for the confirmation is reused.
    if (writeSettings && writeSettings->lastError() != KEXSettingsResult::Success)
        writeSettings.reset();
    if (!writeSettings)
        writeSettings = std::make_unique<KEXSettings>(KEXSettings::ElevatedAdminSettings, operatorId);

    if (writeSettings->lastError() == KEXSettingsResult::Success) {
        dataPeerHelper.trigger(clearConfirmationShowId);
        return;
    }
    qDebug() << logPrefix << "Clear failed because ElevatedAdmin couldn't be created, error: "
             << KEXSettings::errorDescription(writeSettings->lastError());
    // With User Account Control on, the system's own prompt has told the user.
    if (!isUacEnabled())
        dataPeerHelper.trigger(uacElevationFailedId);
    writeSettings.reset();
}

void NotificationsHistoryPlugin::onClearConfirmationYes()
{
    if (!writeSettings) {
        qCritical() << logPrefix << "missing writeSettings object...";
        return;
    }
    // A common table that does not exist counts as removed.
    if (writeSettings->deleteSetting(CommonHistoryTableName) != KEXSettingsResult::Success
        && writeSettings->lastError() != KEXSettingsResult::NotFound) {
        qCritical() << logPrefix << "Failed to remove table, error: "
                    << KEXSettings::errorDescription(writeSettings->lastError());
        return;
    }
    // Every user's table, not only the current user's.
    QStringList names;
    if (writeSettings->enumerateSettings(userTablePrefix(), names) != KEXSettingsResult::Success) {
        qCritical() << logPrefix << "Failed to get user  tables, error: "
                    << KEXSettings::errorDescription(writeSettings->lastError());
        return;
    }
    for (const QString &name : qAsConst(names)) {
        if (writeSettings->deleteSetting(name) != KEXSettingsResult::Success) {
            qCritical() << logPrefix << "Failed to remove table " << name << ", error: "
                        << KEXSettings::errorDescription(writeSettings->lastError());
            return;
        }
    }
    update();
    writeSettings.reset();
}

void NotificationsHistoryPlugin::onClearConfirmationNo()
{
    if (writeSettings)
        writeSettings.reset();
    else
        qCritical() << logPrefix << "missing writeSettings object...";
}
