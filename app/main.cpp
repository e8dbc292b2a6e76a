/*
 * Turns the command line into options, either answering it at once (help, version, bad arguments)
 * or starting a HostApplication and staying in Qt's event loop until that ends. The result of each
 * path becomes the process's exit code.
 */
#include "hostapplication.h"
#include "hostoptions.h"
#include "stoprequests.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

// The plugin built or installed beside the program: <bindir>/<relative>/<file>.
QString defaultPluginFile()
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(NH_DEFAULT_PLUGIN_RELATIVE_PATH)));
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the options are parsed, because arguments() and applicationDirPath()
    // depend on it.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("drel-host"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NH_VERSION));

    HostOptions options;
    QString message;
    switch (parseHostOptions(QCoreApplication::arguments(), defaultPluginFile(), options, message)) {
    case ParseOutcome::Help:
    case ParseOutcome::Version: {
        const QByteArray text = message.toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return HostExit::Success;
    }
    case ParseOutcome::Error:
        HostApplication::reportError(message);
        return HostExit::BadArguments;
    case ParseOutcome::Run:
        break;
    }

    HostApplication host(options);
    if (!host.start())
        return HostExit::PluginNotLoaded;
    // The lambda holds host by reference, which is valid because host is a local of main and
    // outlives exec().
    watchStopRequests(&host, [&host]() { host.stop(); });
    return QCoreApplication::exec();
}
