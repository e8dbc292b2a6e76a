// SPDX-License-Identifier: MIT
#include "hostwindow.h"

#include "historydialog.h"
#include "hostapplication.h"
#include "hostoptions.h"
#include "platformstart.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageWriter>
#include <QPixmap>
#include <QSysInfo>

#include <vector>

namespace {

// The arguments given to the program, when the QApplication did not get them.
QStringList &programArguments()
{
    static QStringList arguments;
    return arguments;
}

// Whether Qt's -platform or -display option was given.
bool &displayChosen()
{
    static bool chosen = false;
    return chosen;
}

// On Linux, Qt gives up on a missing display by aborting the process; tell it
// beforehand instead. Elsewhere, and with a platform or display chosen
// explicitly (-platform offscreen, QT_QPA_PLATFORM=offscreen), Qt is left to decide.
bool displayMissing()
{
    return QSysInfo::kernelType() == QLatin1String("linux") && !displayChosen()
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The image format that the file's suffix names, when Qt can write it; else empty.
QByteArray imageFormatOf(const QString &file)
{
    const QByteArray suffix = QFileInfo(file).suffix().toLower().toLatin1();
    return QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

class WindowFront : public QObject
{
public:
    WindowFront(HostApplication &application, const HostOptions &options)
        : m_application(application)
        , m_screenshotFile(options.screenshotFile)
        , m_screenshotFormat(imageFormatOf(options.screenshotFile))
        , m_dialog(application.host())
    {
        if (!m_application.initializeFailure().isEmpty())
            m_dialog.showPluginFailure(m_application.initializeFailure());
        // The dialog's closing ends the program, with the run's status; its
        // message boxes closing last must not.
        QApplication::setQuitOnLastWindowClosed(false);
        if (!m_screenshotFile.isEmpty() && m_screenshotFormat.isEmpty()) {
            // Refused before the window shows: the first thing the event loop does.
            HostApplication::reportError(
                QStringLiteral("cannot save the window's picture as %1: no image format for the suffix \"%2\" (%3)")
                    .arg(m_screenshotFile, QFileInfo(m_screenshotFile).suffix(),
                         QString::fromLatin1(QImageWriter::supportedImageFormats().join(", "))));
            HostApplication::reportHint();
            QMetaObject::invokeMethod(
                this, []() { QCoreApplication::exit(ExitStatus::UsageError); }, Qt::QueuedConnection);
            return;
        }
        connect(&application, &HostApplication::actionsApplied, &m_dialog, &QWidget::show);
        connect(&m_dialog, &QDialog::finished, &application, &HostApplication::stop);
        if (!m_screenshotFile.isEmpty())
            connect(&application, &HostApplication::settled, this, &WindowFront::saveScreenshot);
    }

private:
    void saveScreenshot()
    {
        // The picture of the window as shown: its list laid out, with the
        // scroll bars that its rows call for.
        m_dialog.completeLayout();
        if (!m_dialog.grab().save(m_screenshotFile, m_screenshotFormat.constData())) {
            HostApplication::reportError(QStringLiteral("cannot save the window's picture to %1").arg(m_screenshotFile));
            QCoreApplication::exit(ExitStatus::WindowFailed);
            return;
        }
        QCoreApplication::exit(m_application.runStatus());
    }

    HostApplication &m_application;
    const QString m_screenshotFile;
    const QByteArray m_screenshotFormat;
    HistoryDialog m_dialog;
};

} // namespace

std::unique_ptr<QCoreApplication> HostWindow::createApplication(int &argc, char **argv, const QList<int> &qtOptions,
                                                               bool window)
{
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    const QString platform = qtOptionValue(given, qtOptions, QStringLiteral("platform"));
    const QString display = qtOptionValue(given, qtOptions, QStringLiteral("display"));
    displayChosen() = !platform.isEmpty() || !display.isEmpty();
    if (!window || displayMissing())
        return std::make_unique<QCoreApplication>(argc, argv);
    programArguments() = given;
    // The QApplication keeps these for its lifetime.
    static int applicationArgc = 0;
    static std::vector<char *> applicationArgv;
    applicationArgv.push_back(argv[0]);
    for (const int position : qtOptions)
        applicationArgv.push_back(argv[position]);
    applicationArgc = int(applicationArgv.size());
    applicationArgv.push_back(nullptr);
    std::unique_ptr<QCoreApplication> application;
    startPlatform([&application]() { application = std::make_unique<QApplication>(applicationArgc, applicationArgv.data()); },
                  platform, display);
    // The desktop entry the window belongs to (Wayland's app id, the window's
    // icon), whose icon is also looked for in the program's own tree.
    QGuiApplication::setDesktopFileName(QStringLiteral(NH_DESKTOP_ID));
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths()
                               << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(NH_ICONS_RELATIVE_PATH)));
    return application;
}

QStringList HostWindow::arguments()
{
    return programArguments().isEmpty() ? QCoreApplication::arguments() : programArguments();
}

QString HostWindow::unavailableReason()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QString();
    if (displayMissing())
        return QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    return QStringLiteral("the window was not asked for when the program started");
}

std::unique_ptr<QObject> HostWindow::open(HostApplication &application, const HostOptions &options)
{
    return std::make_unique<WindowFront>(application, options);
}
