// SPDX-License-Identifier: MIT
#include "hostapplication.h"
#include "hostheap.h"
#include "hostlog.h"
#include "librarysearch.h"
#include "hostoptions.h"
#include "hostwindow.h"
#include "localtimezone.h"
#include "stoprequests.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>

namespace {

constexpr bool WithWindow = NH_WITH_WINDOW;

// The plugin built or installed beside the program: <bindir>/<relative>/<file>.
QString defaultPluginFile()
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(NH_DEFAULT_PLUGIN_RELATIVE_PATH)));
}

// Whether the arguments ask for the window (--dialog, --screenshot, or with
// one dash as the parser reads them too); the kind of application object
// depends on it, so this is read before the parser runs. Help and version
// need no window, so that they are printed where it cannot be shown.
bool windowRequested(const QStringList &arguments)
{
    bool window = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        const QString word = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        for (const char *printed : { "h", "help", "help-all", "v", "version" }) {
            if (word == QLatin1String(printed))
                return false;
        }
        window = window || word == QLatin1String("dialog")
                 || word.section(QLatin1Char('='), 0, 0) == QLatin1String("screenshot");
    }
    return window;
}

// The arguments without those at positions (ascending).
QStringList without(QStringList arguments, const QList<int> &positions)
{
    for (auto position = positions.crbegin(); position != positions.crend(); ++position)
        arguments.removeAt(*position);
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    restrictLibrarySearch();
    setUpHostHeap();
    useLocalTimeZoneFile();
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    const QList<int> qtOptions = qtOptionPositions(given);
    const std::unique_ptr<QCoreApplication> application =
        HostWindow::createApplication(argc, argv, qtOptions, WithWindow && windowRequested(given));
    const HostLog log; // destroyed before the application, after everything that logs
    QCoreApplication::setApplicationName(QStringLiteral("drel-host"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NH_VERSION));

    HostOptions options;
    QString message;
    switch (parseHostOptions(without(HostWindow::arguments(), qtOptions), defaultPluginFile(), options, message)) {
    case ParseOutcome::Help:
    case ParseOutcome::Version:
        HostApplication::writeOutput(message.toUtf8());
        return HostApplication::finishOutput(ExitStatus::Success);
    case ParseOutcome::Error:
        HostApplication::reportError(message);
        HostApplication::reportHint();
        return ExitStatus::UsageError;
    case ParseOutcome::Run:
        break;
    }
    if (options.quiet)
        QLoggingCategory::setFilterRules(QLatin1String(QuietLoggingRules));
    if (options.dialog) {
        const QString reason = HostWindow::unavailableReason();
        if (!reason.isEmpty()) {
            HostApplication::reportError(QStringLiteral("cannot show the dialog window: %1").arg(reason));
            return ExitStatus::WindowFailed;
        }
    }

    HostApplication host(options);
    if (!host.start())
        return ExitStatus::PluginNotLoaded;
    // Declared after host, so destroyed before it.
    const std::unique_ptr<QObject> window = options.dialog ? HostWindow::open(host, options) : nullptr;
    watchStopRequests(&host, [&host]() { host.stop(); });
    followLocalTimeZoneFile(&host);
    const int status = QCoreApplication::exec();
    return HostApplication::finishOutput(status);
}
