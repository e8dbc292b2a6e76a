// SPDX-License-Identifier: MIT
#include "hostapplication.h"

#include "datapeer.h"
#include "iplugin.h"
#include "variantjson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Records the critical lines that one thread logs while it exists, passing
// every line on to the handler before it. One at a time.
class CriticalLines
{
public:
    CriticalLines()
        : m_thread(QThread::currentThread())
    {
        QMutexLocker locker(&s_mutex);
        s_current = this;
        s_previous = qInstallMessageHandler(&CriticalLines::handle);
    }
    ~CriticalLines()
    {
        QMutexLocker locker(&s_mutex);
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
    }
    CriticalLines(const CriticalLines &) = delete;
    CriticalLines &operator=(const CriticalLines &) = delete;

    QStringList lines() const
    {
        QMutexLocker locker(&s_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler previous;
        {
            QMutexLocker locker(&s_mutex);
            if (type == QtCriticalMsg && s_current && QThread::currentThread() == s_current->m_thread)
                s_current->m_lines.append(text);
            previous = s_previous;
        }
        if (previous)
            previous(type, context, text);
    }

    static QMutex s_mutex;
    static CriticalLines *s_current;
    static QtMessageHandler s_previous;
    QThread *const m_thread;
    QStringList m_lines;
};

QMutex CriticalLines::s_mutex;
CriticalLines *CriticalLines::s_current = nullptr;
QtMessageHandler CriticalLines::s_previous = nullptr;

// The first failure of standard output, reported once; what follows fails the same way.
bool s_outputFailed = false;

bool checkOutput(bool written)
{
    if (!written) {
        const int error = errno != 0 ? errno : EIO;
        if (!s_outputFailed)
            HostApplication::reportError(QStringLiteral("write error: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
        s_outputFailed = true;
    }
    return !s_outputFailed;
}

// Why the file at path cannot be loaded as a plugin, or empty when it may be.
QString notTaken(const QFileInfo &file)
{
    if (file.isFile())
        return QString();
    if (file.isDir())
        return QStringLiteral("a directory");
    if (file.exists())
        return QStringLiteral("not a regular file (a FIFO, socket or device)");
    return QStringLiteral("no such file");
}

} // namespace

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

bool HostApplication::writeOutput(const QByteArray &text)
{
    if (s_outputFailed)
        return false;
    errno = 0;
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
    return checkOutput(written && std::fflush(stdout) == 0);
}

int HostApplication::finishOutput(int status)
{
    errno = 0;
    return checkOutput(std::fflush(stdout) == 0 && !std::ferror(stdout)) ? status : int(ExitStatus::Failed);
}

void HostApplication::reportHint()
{
    const QByteArray line = "Try '" + QCoreApplication::applicationName().toUtf8() + " --help'.\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int HostApplication::runStatus() const
{
    if (m_outputFailed)
        return ExitStatus::Failed;
    return m_initialized ? ExitStatus::Success : ExitStatus::InitializeFailed;
}

bool HostApplication::start()
{
    if (!loadPlugin())
        return false;
    auto *plugin = qobject_cast<IPlugIn *>(m_instance.data());
    {
        const CriticalLines criticalLines;
        m_initialized = plugin->Initialize(&m_host);
        if (!m_initialized)
            m_initializeFailure = criticalLines.lines().value(0, QStringLiteral("Initialize failed"));
    }
    if (!m_initialized)
        reportError(QStringLiteral("warning: Initialize of %1 failed").arg(m_loader.fileName()));
    // Queued behind the plugin's own event-loop call, posted in Initialize.
    QMetaObject::invokeMethod(this, &HostApplication::applyNextAction, Qt::QueuedConnection);
    return true;
}

// The plugin file to load; empty, after the error line, when none is found.
QString HostApplication::findPluginFile() const
{
    const QString &given = m_options.pluginFile;
    if (QDir::fromNativeSeparators(given).contains(QLatin1Char('/'))) {
        const QString reason = notTaken(QFileInfo(given));
        if (reason.isEmpty())
            return given;
        reportError(QStringLiteral("no plugin file %1: %2").arg(given, reason));
        return QString();
    }
    // Only the host's plugin folder, never the working folder: as a shell
    // takes a program from the working folder only by a path (./name), so
    // that a file placed where the host happens to run is not run.
    const QFileInfo file(QDir(m_options.pluginFolder).filePath(given));
    const QString reason = notTaken(file);
    if (reason.isEmpty())
        return file.filePath();
    reportError(QStringLiteral("no plugin file %1: not in the host's plugin folder %2 (%3); a file in the working "
                               "folder is named with its folder, as %4")
                    .arg(given, QDir::toNativeSeparators(m_options.pluginFolder), reason,
                         QDir::toNativeSeparators(QStringLiteral("./") + given)));
    return QString();
}

bool HostApplication::loadPlugin()
{
    const QString found = findPluginFile();
    if (found.isEmpty())
        return false;
    const QFileInfo file(found);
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
    // After a failed Initialize the run ends with its status, as without --watch,
    // rather than watching variables that may never change.
    if (!m_options.watch || !m_initialized || m_outputFailed) {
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
    if (m_outputFailed)
        return;
    QByteArray line;
    appendJson(QVariant(m_snapshot), line);
    line.append('\n');
    // Output that cannot be written ends the run, --watch or not.
    if (!writeOutput(line)) {
        m_outputFailed = true;
        stop();
    }
}

void HostApplication::stop()
{
    QCoreApplication::exit(runStatus());
}
