// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

// Qt gives up on a platform plugin that it cannot find, load or connect with
// a fatal message, and then aborts the process, from inside the constructor
// of the GUI application. Asking beforehand would repeat Qt's own choice of
// plugin (-platform, QT_QPA_PLATFORM, XDG_SESSION_TYPE, the default) and its
// connection: a connection of our own, closed before Qt's, can make an X
// server reset between the two (the server's default when its last client
// leaves, as under xvfb-run), and Qt's then fails. So Qt decides and
// connects once, alone, and its verdict is read here.
//
// Runs create(), the construction of the GUI application, with Qt's messages
// held back. When Qt gives up (a fatal message), writes one line on standard
// error, "<program>: cannot show the dialog window: <reason>", the reason
// saying what is missing and what to install or set, and ends the process
// with ExitStatus::WindowFailed without returning (before any option is
// read). Otherwise hands the held messages in their order to the message
// handler installed before, then restores it. platform and display are Qt's
// -platform and -display options as given, empty when not given.
// Main thread, with no GUI application yet.
void startPlatform(const std::function<void()> &create, const QString &platform, const QString &display);
