// SPDX-License-Identifier: MIT
#pragma once

#include "datapeer.h"
#include "frameworkconstants.h"
#include "iplugin.h"
#include "pluginhost.h"
#include "variableidentifier.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QPluginLoader>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <QtTest>

// What the history plugin's tests share: the dialog's variables, a run of the
// built plugin file with the real host stand-in, and (where the real store is
// used) a temporary store filled and read through the kex-settings tool.

namespace History {

const VariableIdentifier OperatorId(QStringLiteral("@DREL\\MetaData:operatorId"));
const VariableIdentifier Flyers(HistoryDialogVariables::Flyers);
const VariableIdentifier Clear(HistoryDialogVariables::Clear);
const VariableIdentifier Show(HistoryDialogVariables::ClearConfirmationShow);
const VariableIdentifier Yes(HistoryDialogVariables::ClearConfirmationYes);
const VariableIdentifier No(HistoryDialogVariables::ClearConfirmationNo);
const VariableIdentifier UacFailed(HistoryDialogVariables::ElevationFailed);
const VariableIdentifier SelectedFlyer(HistoryDialogVariables::SelectedFlyer);
const VariableIdentifier Visible(HistoryDialogVariables::Visible);

const QString CommonTable = QStringLiteral("NQ_HistoricalFlyers");
const QString UserTablePrefix = QStringLiteral("NQ_HistoricalUserFlyers.");

// logPrefix as a log line shows it: a quoted QString item and the separating blank.
const QString Prefix = QStringLiteral("\"NotificationsHistoryPlugin: \" ");

inline QString debugLine(const QString &text) { return QStringLiteral("debug: ") + Prefix + text; }
inline QString criticalLine(const QString &text) { return QStringLiteral("critical: ") + Prefix + text; }

// "id value" of every entry of a published list, in its order.
inline QStringList entriesOf(const QVariant &flyers)
{
    QStringList entries;
    for (const QVariant &entry : flyers.toList()) {
        const QVariantHash main = entry.toList().value(1).toHash();
        entries.append(main.value(QStringLiteral("id")).toString() + QLatin1Char(' ')
                       + main.value(QStringLiteral("value")).toString());
    }
    return entries;
}

} // namespace History

#define DELIVER_ALL(host) QTRY_COMPARE_WITH_TIMEOUT((host).pendingDeliveries(), 0, 5000)

// Notes the triggers that the plugin fires to the dialog.
class TriggerRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList fired;

public Q_SLOTS:
    void onFired(VariableIdentifier identifier, QVariant value)
    {
        Q_UNUSED(value)
        fired.append(identifier.toString());
    }
};

// One run of the plugin with the real host stand-in: the dialog's own peer,
// which sees the plugin's two triggers, and the plugin instance, which is
// deleted before the host.
class PluginRun
{
public:
    PluginRun()
        : dialog(host.createDataPeer())
    {
        for (const VariableIdentifier &trigger : { History::Show, History::UacFailed })
            dialog->subscribe(trigger, &triggers, "1onFired(VariableIdentifier,QVariant)");
    }
    ~PluginRun() { delete plugin.data(); }
    PluginRun(const PluginRun &) = delete;
    PluginRun &operator=(const PluginRun &) = delete;

    // Creates the instance of the loader's plugin and initialises it with the
    // host, the operator number published first when given; then lets the
    // event loop run until the host's calls (the event-loop call that makes
    // the plugin subscribe) were made. Initialize's result.
    bool start(QPluginLoader &loader, const QVariant &operatorId = QVariant())
    {
        if (operatorId.isValid())
            dialog->setValue(History::OperatorId, operatorId, 0);
        plugin = loader.instance();
        IPlugIn *instance = qobject_cast<IPlugIn *>(plugin.data());
        if (!instance) {
            qWarning() << "no plugin instance:" << loader.errorString();
            return false;
        }
        const bool initialized = instance->Initialize(&host);
        if (!QTest::qWaitFor([this]() { return host.pendingDeliveries() == 0; }, 5000)) {
            qWarning() << "the host's calls were not made";
            return false;
        }
        return initialized;
    }

    QVariant flyers() const { return dialog->value(History::Flyers, QVariant()); }
    void setVisible(const QVariant &visible) { dialog->setValue(History::Visible, visible, 0); }
    void fire(const VariableIdentifier &trigger) { dialog->trigger(trigger, 0); }

    PlugInHost host;
    DataPeer *dialog; // owned by host
    TriggerRecorder triggers;
    QPointer<QObject> plugin;
};

#ifdef Q_OS_WIN
// On Windows the plugin reads User Account Control's policy value from the
// registry itself: set it for a test, and put it back as it was when
// destroyed. The tests that set it share a CTest resource lock.
class RegistryUacPolicy
{
public:
    RegistryUacPolicy()
        : m_policy(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"),
                   QSettings::NativeFormat)
        , m_saved(m_policy.value(Name))
    {
    }
    ~RegistryUacPolicy()
    {
        if (m_saved.isValid())
            m_policy.setValue(Name, m_saved);
        else
            m_policy.remove(Name);
        m_policy.sync();
    }
    RegistryUacPolicy(const RegistryUacPolicy &) = delete;
    RegistryUacPolicy &operator=(const RegistryUacPolicy &) = delete;

    // Writes the value as a REG_DWORD; true when it was written.
    bool set(bool enabled)
    {
        m_policy.setValue(Name, enabled ? 1 : 0);
        m_policy.sync();
        return m_policy.status() == QSettings::NoError && m_policy.value(Name).toInt() == (enabled ? 1 : 0);
    }

private:
    const QString Name = QStringLiteral("EnableLUA");
    QSettings m_policy;
    QVariant m_saved;
};
#endif

#ifdef NH_KEX_SETTINGS_TOOL

// A store of its own for each test, named by KEX_SETTINGS_STORE while the
// object lives; kex-settings, started as another process, fills and reads it.
class TemporaryStore
{
public:
    TemporaryStore()
        : m_previous(qgetenv("KEX_SETTINGS_STORE"))
        , m_hadPrevious(qEnvironmentVariableIsSet("KEX_SETTINGS_STORE"))
    {
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(m_dir.filePath(QStringLiteral("settings.db"))));
    }
    ~TemporaryStore()
    {
        if (m_hadPrevious)
            qputenv("KEX_SETTINGS_STORE", m_previous);
        else
            qunsetenv("KEX_SETTINGS_STORE");
    }
    TemporaryStore(const TemporaryStore &) = delete;
    TemporaryStore &operator=(const TemporaryStore &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Runs kex-settings with the arguments; true when it exited with 0.
    static bool tool(const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral(NH_KEX_SETTINGS_TOOL), arguments);
        process.closeWriteChannel();
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            qWarning() << "kex-settings did not finish:" << arguments;
            return false;
        }
        if (output)
            *output = process.readAllStandardOutput();
        if (process.exitCode() != 0) {
            qWarning() << "kex-settings" << arguments << "failed:" << process.readAllStandardError();
            return false;
        }
        return true;
    }

    // Adds the flyers, objects with the keys of "kex-settings import".
    bool import(const QJsonArray &flyers) const
    {
        QFile file(m_dir.filePath(QStringLiteral("flyers-%1.json").arg(++m_imports)));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(flyers).toJson()) < 0)
            return false;
        file.close();
        return tool({ QStringLiteral("import"), file.fileName() });
    }

    // The names of the store's settings that begin with prefix.
    static QStringList list(const QString &prefix)
    {
        QByteArray output;
        if (!tool({ QStringLiteral("list"), prefix }, &output))
            return { QStringLiteral("(list failed)") };
        return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
    mutable int m_imports = 0;
};

#endif
