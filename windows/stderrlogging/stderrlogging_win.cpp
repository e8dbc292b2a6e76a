// SPDX-License-Identifier: MIT
#include <cstdlib>

// Qt on Windows writes its log lines, and QtTest its results, to the debugger
// output unless a console is attached or QT_FORCE_STDERR_LOGGING is set. Our
// programs run without a console (under CTest, from scripts, under Wine, which
// also hides the QT_* variables of the Unix environment), so each sets the
// switch for itself before main, where Qt has not yet read it. A value given
// by the caller is kept. The process environment is changed too, so that
// child programs inherit the switch.
namespace {

struct ForceStandardErrorLogging
{
    ForceStandardErrorLogging()
    {
        if (!std::getenv("QT_FORCE_STDERR_LOGGING"))
            _putenv("QT_FORCE_STDERR_LOGGING=1");
    }
} s_forceStandardErrorLogging;

} // namespace
