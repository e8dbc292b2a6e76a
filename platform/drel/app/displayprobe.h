// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Whether the window system the window would use can be reached, asked before
// the GUI application is created: Qt aborts the process when its platform
// plugin cannot connect. Empty when it can, or when this platform leaves the
// question to Qt; else one line saying why not.
// platform and display are Qt's -platform and -display options as given,
// empty when not given (QT_QPA_PLATFORM and DISPLAY are read then).
// Main thread, before the application object exists.
QString unreachableDisplayReason(const QString &platform, const QString &display);
