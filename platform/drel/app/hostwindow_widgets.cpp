#include "hostwindow.h"

#include "historydialog.h"
#include "hostapplication.h"
#include "hostoptions.h"

#include <QApplication>
#include <QPixmap>
#include <QSysInfo>

namespace {

// On Linux, Qt gives up on a missing display by aborting the process; tell it
// beforehand instead. Elsewhere, and with a platform chosen explicitly
// (QT_QPA_PLATFORM=offscreen), Qt is left to decide.
bool displayMissing()
{
    return QSysInfo::kernelType() == QLatin1String("linux") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The arguments given to the program, when the QApplication did not get them.
QStringList &programArguments()
{
    static QStringList arguments;
    return arguments;
}

class WindowFront : public QObject
{
public:
    WindowFront(HostApplication &application, const HostOptions &options)
        : m_application(application)
        , m_screenshotFile(options.screenshotFile)
        , m_dialog(application.host())
    {
        // The dialog's closing ends the program, with the run's status; its
        // message boxes closing last must not.
        QApplication::setQuitOnLastWindowClosed(false);
        connect(&application, &HostApplication::actionsApplied, &m_dialog, &QWidget::show);
        connect(&m_dialog, &QDialog::finished, &application, &HostApplication::stop);
        if (!m_screenshotFile.isEmpty())
            connect(&application, &HostApplication::settled, this, &WindowFront::saveScreenshot);
    }

private:
    void saveScreenshot()
    {
        // Let the list lay out its rows and columns before it is drawn.
        QCoreApplication::processEvents();
        if (!m_dialog.grab().save(m_screenshotFile, "PNG")) {
            HostApplication::reportError(QStringLiteral("cannot save the window's picture to %1").arg(m_screenshotFile));
            QCoreApplication::exit(HostExit::WindowFailed);
            return;
        }
        QCoreApplication::exit(m_application.runStatus());
    }

    HostApplication &m_application;
    const QString m_screenshotFile;
    HistoryDialog m_dialog;
};

} // namespace

std::unique_ptr<QCoreApplication> HostWindow::createApplication(int &argc, char **argv, bool window)
{
    if (!window || displayMissing())
        return std::make_unique<QCoreApplication>(argc, argv);
    for (int i = 0; i < argc; ++i)
        programArguments().append(QString::fromLocal8Bit(argv[i]));
    // The QApplication keeps these for its lifetime.
    static int applicationArgc = 1;
    static char *applicationArgv[] = { argv[0], nullptr };
    return std::make_unique<QApplication>(applicationArgc, applicationArgv);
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
