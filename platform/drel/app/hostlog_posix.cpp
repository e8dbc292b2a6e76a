// SPDX-License-Identifier: MIT
#include "hostlog.h"

// Debian's Qt is built without journald, syslog and slog2: its default
// handler writes every line to standard error.
bool HostLog::qtWritesStandardError()
{
    return true;
}
