// SPDX-License-Identifier: MIT
#include "platformstart.h"

#include "exitstatus.h"
#include "hostapplication.h"

#include <QGuiApplication>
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
// and whether it found each; the plugins installed, when Qt gave up on all.
struct Verdict
{
    QStringList tried;
    QStringList found;
    QStringList installed;
    bool gaveUp = false; // else the plugin itself ended the start
    bool xcbConnectionFailed = false;
    QString pluginMessage; // the first warning of a plugin, or its fatal message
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
            if (verdict.pluginMessage.isEmpty())
                verdict.pluginMessage = message.text.simplified();
        }
    }
    static const QRegularExpression available(QStringLiteral("Available platform plugins are: ([^\n]*)\\."));
    const QRegularExpressionMatch match = available.match(fatal);
    verdict.gaveUp = fatal.contains(QLatin1String("no Qt platform plugin could be initialized"));
    if (match.hasMatch())
        verdict.installed = match.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    if (!verdict.gaveUp && !fatal.isEmpty())
        verdict.pluginMessage = fatal.simplified();
    return verdict;
}

bool isWayland(const QString &plugin)
{
    return plugin.startsWith(QLatin1String("wayland"));
}

// The plugin asked for by -platform or QT_QPA_PLATFORM (the first of a list), else empty.
QString askedPlugin(const QString &platformOption)
{
    const QString asked = platformOption.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platformOption;
    return asked.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0);
}

QString cannotStart(const QString &plugin, const QString &why)
{
    const QString named = plugin.isEmpty() ? QStringLiteral("the Qt platform plugin")
                                           : QStringLiteral("the Qt platform plugin \"%1\"").arg(plugin);
    return why.isEmpty() ? QStringLiteral("%1 cannot be loaded (QT_DEBUG_PLUGINS=1 shows why)").arg(named)
                         : QStringLiteral("%1 cannot start: %2").arg(named, why);
}

// The reason, for a person: what is missing, what to install or set.
QString failureReason(const Verdict &verdict, const QString &platformOption, const QString &displayOption)
{
    if (!verdict.gaveUp)
        return cannotStart(verdict.tried.isEmpty() ? askedPlugin(platformOption) : verdict.tried.last(),
                           verdict.pluginMessage);
    const QString installed = verdict.installed.join(QStringLiteral(", "));
    const bool waylandInstalled = std::any_of(verdict.installed.cbegin(), verdict.installed.cend(), isWayland);
    // Without Qt's own lines (filtered out by QT_LOGGING_RULES), the plugin asked for.
    const QString missing = verdict.tried.isEmpty() ? askedPlugin(platformOption) : verdict.tried.first();
    if (verdict.found.isEmpty() && !missing.isEmpty()) {
        const QString choose = QStringLiteral("choose one of those installed (%1) with -platform or QT_QPA_PLATFORM").arg(installed);
        return isWayland(missing) && !waylandInstalled
                   ? QStringLiteral("no Qt platform plugin \"%1\": install qtwayland5, or %2").arg(missing, choose)
                   : QStringLiteral("no Qt platform plugin \"%1\": %2").arg(missing, choose);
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
        return cannotStart(QStringLiteral("xcb"), QString());
    }
    // Qt's Wayland plugin fails to be created only when it finds no compositor, and says nothing.
    if (!verdict.found.isEmpty() && isWayland(verdict.found.first()) && verdict.pluginMessage.isEmpty()) {
        const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
        return display.isEmpty() ? QStringLiteral("no Wayland display: WAYLAND_DISPLAY is not set")
                                 : QStringLiteral("cannot connect to the Wayland display %1").arg(display);
    }
    if (!verdict.found.isEmpty())
        return cannotStart(verdict.found.first(), verdict.pluginMessage);
    return QStringLiteral("no Qt platform plugin could be started (installed: %1)").arg(installed);
}

[[noreturn]] void refuse(const QString &reason)
{
    HostApplication::reportError(QStringLiteral("cannot show the dialog window: %1").arg(reason));
    std::fflush(nullptr);
    std::_Exit(ExitStatus::WindowFailed);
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
    refuse(failureReason(readVerdict(start.held, text), start.platform, start.display));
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
        // A plugin that started without a screen (linuxfb without a frame
        // buffer) would abort at the window's creation.
        if (QGuiApplication::screens().isEmpty()) {
            const QString why = readVerdict(start.held, QString()).pluginMessage;
            refuse(QStringLiteral("the Qt platform plugin \"%1\" has no screen%2")
                       .arg(QGuiApplication::platformName(), why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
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
