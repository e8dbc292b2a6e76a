// SPDX-License-Identifier: MIT
#pragma once

class QObject;

// The local time zone as the C library reads it. On Linux, with TZ unset,
// glibc checks /etc/localtime with a stat call on every local-time
// conversion, and Qt converts for every local QDateTime it builds or compares:
// a system call for each history entry whose time has no offset. Naming the
// same file in TZ gives the same zone and lets the C library keep what it read.
// Nothing to do on Windows.

// Sets TZ to ":/etc/localtime" when it is unset and that file exists. Call
// first in main, before any thread starts (it changes the environment).
void useLocalTimeZoneFile();

// Follows changes of /etc/localtime (the system's zone changed, or its data
// was updated) as the C library did without TZ: the zone is read anew. Only
// when useLocalTimeZoneFile set TZ. context (on the main thread) owns the watch.
void followLocalTimeZoneFile(QObject *context);
