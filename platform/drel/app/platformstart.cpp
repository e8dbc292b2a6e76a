// SPDX-License-Identifier: MIT
#include "platformstart.h"

#include "exitstatus.h"
#include "hostapplication.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// One message that Qt logged while its platform started, kept with its context.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
    QString text;
};

// Static, as a thread may still be logging when the start is over.
struct Start
{
    QMutex mutex; // Qt may log from other threads meanwhile
    bool holding = false;
    QVector<HeldMessage> held;
    QtMessageHandler previous = nullptr;
    QString platform;
    QString display;
} start;

bool fromCategory(const HeldMessage &message, const char *category)
{
    return message.category == category;
}

// What Qt's messages say about the start: the plugins it tried, in order,
// and whether it found each; the plugins installed (from the fatal line).
struct Verdict
{
    QStringList tried;
    QStringList found;
    QStringList installed;
    bool xcbConnectionFailed = false;
    QString firstPluginWarning; // of the plugin itself, for one that was found
};

Verdict readVerdict(const QVector<HeldMessage> &held, const QString &fatal)
{
    Verdict verdict;
    static const QRegularExpression named(QStringLiteral("platform plugin \"([^\"]*)\""));
    for (const HeldMessage &message : held) {
        if (fromCategory(message, "qt.qpa.plugin")) {
            const QRegularExpressionMatch match = named.match(message.text);
            if (match.hasMatch()) {
                verdict.tried.append(match.captured(1));
                if (message.text.contains(QLatin1String("even though it was found")))
                    verdict.found.append(match.captured(1));
            }
        } else if (message.type != QtDebugMsg && message.type != QtInfoMsg
                   && message.category.startsWith("qt.qpa.")) {
            if (fromCategory(message, "qt.qpa.xcb"))
                verdict.xcbConnectionFailed = true;
            if (verdict.firstPluginWarning.isEmpty())
                verdict.firstPluginWarning = message.text.simplified();
        }
    }
    static const QRegularExpression available(QStringLiteral("Available platform plugins are: ([^\n]*)\\."));
    const QRegularExpressionMatch match = available.match(fatal);
    if (match.hasMatch())
        verdict.installed = match.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    return verdict;
}

bool isWayland(const QString &plugin)
{
    return plugin.startsWith(QLatin1String("wayland"));
}

// The reason, for a person: what is missing, what to install or set.
QString failureReason(const Verdict &verdict, const QString &platformOption, const QString &displayOption)
{
    QStringList tried = verdict.tried;
    if (tried.isEmpty()) {
        // Qt's own lines were filtered out (QT_LOGGING_RULES): the name asked for, if any.
        const QString asked = platformOption.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platformOption;
        if (!asked.isEmpty())
            tried = asked.split(QLatin1Char(';'));
    }
    const QString installed = verdict.installed.join(QStringLiteral(", "));
    const bool waylandInstalled = std::any_of(verdict.installed.cbegin(), verdict.installed.cend(), isWayland);
    if (verdict.found.isEmpty() && !tried.isEmpty()) {
        const QString plugin = tried.first().section(QLatin1Char(':'), 0, 0);
        const QString choose = QStringLiteral("choose one of those installed (%1) with -platform or QT_QPA_PLATFORM").arg(installed);
        return isWayland(plugin) && !waylandInstalled
                   ? QStringLiteral("no Qt platform plugin \"%1\": install qtwayland5, or %2").arg(plugin, choose)
                   : QStringLiteral("no Qt platform plugin \"%1\": %2").arg(plugin, choose);
    }
    if (verdict.found.contains(QLatin1String("xcb"))) {
        const QString display = displayOption.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayOption;
        if (display.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return QStringLiteral("no X display: DISPLAY is not set; for this Wayland session %1set QT_QPA_PLATFORM=wayland")
                .arg(waylandInstalled ? QString() : QStringLiteral("install qtwayland5 and "));
        if (display.isEmpty())
            return QStringLiteral("no X display: DISPLAY is not set");
        if (verdict.xcbConnectionFailed)
            return QStringLiteral("cannot connect to the X display %1").arg(display);
    }
    if (!verdict.found.isEmpty()) {
        const QString plugin = verdict.found.first();
        return verdict.firstPluginWarning.isEmpty() || plugin == QLatin1String("xcb")
                   ? QStringLiteral("the Qt platform plugin \"%1\" cannot be loaded (QT_DEBUG_PLUGINS=1 shows why)").arg(plugin)
                   : QStringLiteral("the Qt platform plugin \"%1\" cannot start: %2").arg(plugin, verdict.firstPluginWarning);
    }
    return QStringLiteral("no Qt platform plugin could be started (installed: %1)").arg(installed);
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker locker(&start.mutex);
    if (!start.holding) {
        locker.unlock();
        start.previous(type, context, text);
        return;
    }
    if (type != QtFatalMsg) {
        start.held.append({ type, context.category, context.file, context.function, context.line, text });
        return;
    }
    // Qt aborts once this returns; the process ends here instead, without
    // running exit handlers under a half-made application.
    HostApplication::reportError(QStringLiteral("cannot show the dialog window: %1")
                                     .arg(failureReason(readVerdict(start.held, text), start.platform, start.display)));
    std::fflush(nullptr);
    std::_Exit(ExitStatus::WindowFailed);
}

} // namespace

void startPlatform(const std::function<void()> &create, const QString &platform, const QString &display)
{
    {
        QMutexLocker locker(&start.mutex);
        start.platform = platform;
        start.display = display;
        start.holding = true;
        start.previous = qInstallMessageHandler(holdMessage);
    }
    create();
    QVector<HeldMessage> held;
    {
        QMutexLocker locker(&start.mutex);
        qInstallMessageHandler(start.previous);
        start.holding = false;
        held.swap(start.held);
    }
    for (const HeldMessage &message : qAsConst(held)) {
        const QMessageLogContext context(message.file.constData(), message.line, message.function.constData(),
                                         message.category.constData());
        start.previous(message.type, context, message.text);
    }
}
