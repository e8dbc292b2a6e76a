// SPDX-License-Identifier: MIT
#include "hostwindow.h"

#include <QObject>

std::unique_ptr<QCoreApplication> HostWindow::createApplication(int &argc, char **argv, const QList<int> &qtOptions,
                                                               bool window)
{
    // Qt's options are for the window, which this build has not: they are taken and left unused.
    Q_UNUSED(qtOptions)
    Q_UNUSED(window)
    return std::make_unique<QCoreApplication>(argc, argv);
}

QStringList HostWindow::arguments()
{
    return QCoreApplication::arguments();
}

QString HostWindow::unavailableReason()
{
    return QStringLiteral("this drel-host is built without the dialog window");
}

std::unique_ptr<QObject> HostWindow::open(HostApplication &application, const HostOptions &options)
{
    Q_UNUSED(application)
    Q_UNUSED(options)
    return nullptr;
}
