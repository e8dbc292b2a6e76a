// SPDX-License-Identifier: MIT
#include "hostapplication.h"

#include "datapeer.h"
#include "frameworkconstants.h"
#include "hostlog.h"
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

// Records the first critical line and the last line that one thread logs
// while it exists, passing every line on to the handler before it. One at a time.
class HostLogLines
{
public:
    HostLogLines()
        : m_thread(QThread::currentThread())
    {
        QMutexLocker locker(&s_mutex);
        s_current = this;
        s_previous = qInstallMessageHandler(&HostLogLines::handle);
    }
    ~HostLogLines()
    {
        QMutexLocker locker(&s_mutex);
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
    }
    HostLogLines(const HostLogLines &) = delete;
    HostLogLines &operator=(const HostLogLines &) = delete;

    QString lastLine() const
    {
        QMutexLocker locker(&s_mutex);
        return m_lastLine;
    }
    QString firstCriticalLine() const
    {
        QMutexLocker locker(&s_mutex);
        return m_firstCritical;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler previous;
        {
            QMutexLocker locker(&s_mutex);
            if (s_current && QThread::currentThread() == s_current->m_thread) {
                if (type == QtCriticalMsg && s_current->m_firstCritical.isNull())
                    s_current->m_firstCritical = text;
                s_current->m_lastLine = text;
            }
            previous = s_previous;
        }
        if (previous)
            previous(type, context, text);
    }

    static QMutex s_mutex;
    static HostLogLines *s_current;
    static QtMessageHandler s_previous;
    QThread *const m_thread;
    QString m_lastLine;
    QString m_firstCritical; // null until one is logged
};

QMutex HostLogLines::s_mutex;
HostLogLines *HostLogLines::s_current = nullptr;
QtMessageHandler HostLogLines::s_previous = nullptr;

namespace {

// The first failure of standard output, reported once; what follows fails the same way.
bool s_outputFailed = false;

// Expects errno to be set to 0 before the write. The failure sticks: once one write has failed,
// later calls return false even for a write that worked.
bool checkOutput(bool written)
{
    if (!written) {
        // Read before any other call can change it. A failure that left errno at 0 is reported as
        // EIO.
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
    // QFileInfo follows symbolic links: a link to a regular file passes, and a dangling one ends
    // at "no such file".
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
    // Created before the plugin is loaded, so the actions and the printing can rely on it.
    m_peer = m_host.createDataPeer();
}

HostApplication::~HostApplication()
{
    // The plugin goes first, handing its DataPeer back to the living host.
    delete m_instance.data();
    // Only after the instance is deleted, since the code of its destructor lies in the library.
    if (m_loader.isLoaded())
        m_loader.unload();
}

void HostApplication::reportError(const QString &message)
{
    HostLog::writeError(QCoreApplication::applicationName().toUtf8() + ": " + message.toUtf8() + '\n');
}

bool HostApplication::writeOutput(const QByteArray &text)
{
    if (s_outputFailed)
        return false;
    HostLog::flush(); // standard output after what was logged before it
    errno = 0;
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
    return checkOutput(written && std::fflush(stdout) == 0);
}

int HostApplication::finishOutput(int status)
{
    errno = 0;
    // Also catches text that others left in the stdout buffer, and errors of earlier writes that
    // did not go through writeOutput.
    return checkOutput(std::fflush(stdout) == 0 && !std::ferror(stdout)) ? status : int(ExitStatus::Failed);
}

void HostApplication::reportHint()
{
    HostLog::writeError("Try '" + QCoreApplication::applicationName().toUtf8() + " --help'.\n");
}

int HostApplication::runStatus() const
{
    if (m_outputFailed || !m_clearFailure.isEmpty())
        return ExitStatus::Failed;
    return m_initialized ? ExitStatus::Success : ExitStatus::InitializeFailed;
}

bool HostApplication::start()
{
    if (!loadPlugin())
        return false;
    auto *plugin = qobject_cast<IPlugIn *>(m_instance.data());
    {
        // The host's own variables, which the plugin may read in Initialize.
        for (const HostAction &action : m_options.beforeInitialize)
            m_peer->setValue(action.identifier, action.value, 0);
        const HostLogLines logged;
        m_initialized = plugin->Initialize(&m_host);
        if (!m_initialized) {
            m_initializeFailure = logged.firstCriticalLine();
            if (m_initializeFailure.isNull())
                m_initializeFailure = QStringLiteral("Initialize failed");
        }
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
    // With an absolute path the loader opens exactly the file that was checked, without a search
    // of its own.
    m_loader.setFileName(file.absoluteFilePath());
    const QJsonObject metaData = m_loader.metaData();
    // The metadata is read without running the library's code, so a file that is no Qt plugin is
    // turned away before it is loaded.
    if (metaData.value(QLatin1String("IID")).toString().isEmpty()
        || metaData.value(QLatin1String("className")).toString().isEmpty()) {
        reportError(QStringLiteral("%1 is no Qt plugin").arg(file.filePath()));
        return false;
    }
    // Loads the library and creates its root object.
    m_instance = m_loader.instance();
    if (!m_instance) {
        reportError(QStringLiteral("cannot load %1: %2").arg(file.filePath(), m_loader.errorString()));
        return false;
    }
    if (!qobject_cast<IPlugIn *>(m_instance.data())) {
        reportError(QStringLiteral("%1 is no DREL plugin: %2 does not implement %3")
                        .arg(file.filePath(), metaData.value(QLatin1String("className")).toString(),
                             QLatin1String(IPlugIn_iid)));
        // Deleted while its code is still loaded. The QPointer turns null, so the destructor has
        // no instance left to delete.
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
    if (m_options.clear && advanceClear()) {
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

bool HostApplication::advanceClear()
{
    const VariableIdentifier visible(HistoryDialogVariables::Visible);
    switch (m_clearStep) {
    case ClearStep::Show:
        // Shown, the dialog holds the list the plugin publishes: how the clear is seen to work.
        m_peer->setValue(visible, true, 0);
        m_peer->subscribe(VariableIdentifier(HistoryDialogVariables::ClearConfirmationShow), this,
                          "1onClearAnswer(VariableIdentifier, QVariant)");
        m_peer->subscribe(VariableIdentifier(HistoryDialogVariables::ElevationFailed), this,
                          "1onClearAnswer(VariableIdentifier, QVariant)");
        m_clearStep = ClearStep::Request;
        return true;
    case ClearStep::Request:
        m_clearLines = std::make_unique<HostLogLines>();
        m_peer->trigger(VariableIdentifier(HistoryDialogVariables::Clear), 0);
        m_clearStep = ClearStep::Confirm;
        return true;
    case ClearStep::Confirm:
        if (!m_confirmationAsked) {
            // The cause: the first critical line (the store's refusal), else the
            // plugin's own line on the failure, the last it logged.
            const QString critical = m_clearLines->firstCriticalLine();
            const QString cause = critical.isNull() ? m_clearLines->lastLine() : critical;
            m_clearFailure = QStringLiteral("the plugin did not ask to confirm");
            if (m_elevationFailed)
                m_clearFailure += QStringLiteral(" (it reported a failed elevation)");
            if (!cause.isEmpty())
                m_clearFailure += QStringLiteral(": ") + cause;
            break;
        }
        m_peer->trigger(VariableIdentifier(HistoryDialogVariables::ClearConfirmationYes), 0);
        m_clearStep = ClearStep::Check;
        return true;
    case ClearStep::Check: {
        const QString critical = m_clearLines->firstCriticalLine();
        const QVariant list = m_peer->value(VariableIdentifier(HistoryDialogVariables::Flyers), QVariant());
        if (!critical.isNull())
            m_clearFailure = critical;
        else if (list.userType() != QMetaType::QVariantList || !list.toList().isEmpty())
            m_clearFailure = QStringLiteral("the plugin did not publish an empty history");
        break;
    }
    case ClearStep::Done:
        return false;
    }
    m_clearStep = ClearStep::Done;
    m_clearLines.reset();
    m_peer->unsubscribe(this);
    if (!m_clearFailure.isEmpty())
        reportError(QStringLiteral("--clear: the history was not cleared: %1").arg(m_clearFailure));
    return false;
}

void HostApplication::onClearAnswer(VariableIdentifier identifier, QVariant)
{
    if (identifier == VariableIdentifier(HistoryDialogVariables::ClearConfirmationShow))
        m_confirmationAsked = true;
    else
        m_elevationFailed = true;
}

void HostApplication::hintAtHiddenDialog()
{
    const VariableIdentifier flyers(HistoryDialogVariables::Flyers);
    const VariableIdentifier visible(HistoryDialogVariables::Visible);
    if (m_options.printed.contains(flyers) && !m_peer->value(visible, QVariant()).toBool()) {
        reportError(QStringLiteral("note: %1 is published only while the dialog is shown; "
                                   "add --set '%2=true' to show it")
                        .arg(flyers.toString(), visible.toString()));
    }
}

void HostApplication::printAndWatch()
{
    if (m_options.printed.isEmpty()) {
        if (m_options.clear)
            stop(); // the clear was what was asked
        return; // runs until stopped
    }
    hintAtHiddenDialog();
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

// Prints the whole snapshot again, with the unchanged variables at their last known values.
void HostApplication::onWatchedVariableChanged(VariableIdentifier identifier, QVariant value)
{
    m_snapshot.insert(identifier.toString(), value);
    printSnapshot();
}

void HostApplication::printSnapshot()
{
    // Changes may still arrive between stop() and the end of the event loop; they must not write
    // again.
    if (m_outputFailed)
        return;
    QByteArray line;
    appendJson(QVariant(m_snapshot), line);
    line.append('\n');
    // Output that cannot be written ends the run, --watch or not.
    if (!writeOutput(line)) {
        // Set before stop(), which computes the exit status at that moment.
        m_outputFailed = true;
        stop();
    }
}

void HostApplication::stop()
{
    QCoreApplication::exit(runStatus());
}
