// SPDX-License-Identifier: MIT
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>

class HostApplication;
class QObject;
struct HostOptions;

// The host program's window, the notifications history dialog. Builds with
// Qt Widgets have it (hostwindow_widgets.cpp); the others have none
// (hostwindow_core.cpp), and the program runs without it all the same.
namespace HostWindow {

// The application object of the run, created before the arguments are read:
// a QApplication when window is true and the window can be shown, else a
// QCoreApplication. A QApplication sees only the program's name and Qt's own
// options, at qtOptions in argv (hostoptions.h), so that it takes none of the
// program's as its own (it would take --plugin). When Qt cannot start its
// platform plugin for it, the process ends here with ExitStatus::WindowFailed
// and its line (platformstart.h), before the program's options are read.
std::unique_ptr<QCoreApplication> createApplication(int &argc, char **argv, const QList<int> &qtOptions, bool window);

// All of the program's arguments, the program first and Qt's options
// included, once the application exists.
QStringList arguments();

// Empty when the window can be shown with the application object created,
// else the reason why not (no window in this build, no display).
QString unavailableReason();

// Creates the window on the application's host. It shows itself once the
// actions were applied (HostApplication::actionsApplied) and ends the program
// when it is closed; when the plugin's Initialize failed, it says why. With
// options.screenshotFile it then saves a picture of itself, in the format that
// the file's suffix names, once the deliveries have settled, and ends the
// program: with the run status, or ExitStatus::WindowFailed when the picture
// cannot be saved. A suffix naming no format Qt writes ends the program with
// ExitStatus::UsageError before the window shows.
// The window lives as long as the returned object, which must go before
// application. Null in builds without the window.
std::unique_ptr<QObject> open(HostApplication &application, const HostOptions &options);

} // namespace HostWindow
