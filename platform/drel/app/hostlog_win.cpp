// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include <QtGlobal>

#include <windows.h>

// As Qt's default handler decides between standard error and the debugger's
// output: a console, or either variable that says to take standard error.
bool HostLog::qtWritesStandardError()
{
    return qEnvironmentVariableIntValue("QT_FORCE_STDERR_LOGGING") != 0
        || qEnvironmentVariableIntValue("QT_ASSUME_STDERR_HAS_CONSOLE") != 0
        || qEnvironmentVariableIntValue("QT_LOGGING_TO_CONSOLE") != 0 || GetConsoleWindow() != nullptr;
}
