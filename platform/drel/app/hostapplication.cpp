#include "hostapplication.h"

#include "datapeer.h"
#include "iplugin.h"
#include "variantjson.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>

HostApplication::HostApplication(const HostOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    m_peer = m_host.createDataPeer();
}

HostApplication::~HostApplication()
{
    // The plugin goes first, handing its DataPeer back to the living host.
    delete m_instance.data();
    if (m_loader.isLoaded())
        m_loader.unload();
}

void HostApplication::reportError(const QString &message)
{
    const QByteArray line = QCoreApplication::applicationName().toUtf8() + ": " + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int HostApplication::runStatus() const
{
    return m_initialized ? HostExit::Success : HostExit::InitializeFailed;
}

bool HostApplication::start()
{
    if (!loadPlugin())
        return false;
    auto *plugin = qobject_cast<IPlugIn *>(m_instance.data());
    m_initialized = plugin->Initialize(&m_host);
    if (!m_initialized)
        reportError(QStringLiteral("warning: Initialize of %1 failed").arg(m_loader.fileName()));
    // Queued behind the plugin's own event-loop call, posted in Initialize.
    QMetaObject::invokeMethod(this, &HostApplication::applyNextAction, Qt::QueuedConnection);
    return true;
}

bool HostApplication::loadPlugin()
{
    const QFileInfo file(m_options.pluginFile);
    if (!file.isFile()) {
        reportError(QStringLiteral("no plugin file %1").arg(m_options.pluginFile));
        return false;
    }
    m_loader.setFileName(file.absoluteFilePath());
    const QJsonObject metaData = m_loader.metaData();
    if (metaData.value(QLatin1String("IID")).toString().isEmpty()
        || metaData.value(QLatin1String("className")).toString().isEmpty()) {
        reportError(QStringLiteral("%1 is no Qt plugin").arg(file.filePath()));
        return false;
    }
    m_instance = m_loader.instance();
    if (!m_instance) {
        reportError(QStringLiteral("cannot load %1: %2").arg(file.filePath(), m_loader.errorString()));
        return false;
    }
    if (!qobject_cast<IPlugIn *>(m_instance.data())) {
        reportError(QStringLiteral("%1 is no DREL plugin: %2 does not implement %3")
                        .arg(file.filePath(), metaData.value(QLatin1String("className")).toString(),
                             QLatin1String(IPlugIn_iid)));
        delete m_instance.data();
        m_loader.unload();
        return false;
    }
    return true;
}

void HostApplication::applyNextAction()
{
    // Deliveries are queued calls: come back behind them until none is left,
    // so that each action's deliveries are made before the next is applied.
    if (m_host.pendingDeliveries() > 0) {
        QMetaObject::invokeMethod(this, &HostApplication::applyNextAction, Qt::QueuedConnection);
        return;
    }
    if (m_nextAction < m_options.actions.size()) {
        const HostAction &action = m_options.actions.at(m_nextAction++);
        if (action.kind == HostAction::Set)
            m_peer->setValue(action.identifier, action.value, 0);
        else
            m_peer->trigger(action.identifier, 0);
        QMetaObject::invokeMethod(this, &HostApplication::applyNextAction, Qt::QueuedConnection);
        return;
    }
    if (!m_actionsApplied) {
        m_actionsApplied = true;
        Q_EMIT actionsApplied();
        QMetaObject::invokeMethod(this, &HostApplication::applyNextAction, Qt::QueuedConnection);
        return;
    }
    Q_EMIT settled();
    printAndWatch();
}

void HostApplication::printAndWatch()
{
    if (m_options.printed.isEmpty())
        return; // runs until stopped
    for (const VariableIdentifier &identifier : m_options.printed)
        m_snapshot.insert(identifier.toString(), m_peer->value(identifier, QVariant()));
    printSnapshot();
    if (!m_options.watch) {
        stop();
        return;
    }
    for (const VariableIdentifier &identifier : m_options.printed)
        m_peer->subscribe(identifier, this, "1onWatchedVariableChanged(VariableIdentifier, QVariant)");
}

void HostApplication::onWatchedVariableChanged(VariableIdentifier identifier, QVariant value)
{
    m_snapshot.insert(identifier.toString(), value);
    printSnapshot();
}

void HostApplication::printSnapshot()
{
    QByteArray line;
    appendJson(QVariant(m_snapshot), line);
    line.append('\n');
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void HostApplication::stop()
{
    QCoreApplication::exit(runStatus());
}
