// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// The host's message handler: every line Qt's default handler would write to
// standard error, in the same bytes (qFormatLogMessage, so QT_MESSAGE_PATTERN;
// Qt applies the categories' filters and QT_LOGGING_RULES before any
// handler), written by a thread of its own. A plugin's rebuild logs a line
// per flyer; written one write(2) each onto a terminal that drains slowly,
// they held the host's thread for most of a change (see docs/performance.md).
// The lines are formatted on the thread that logs them: formatted by the
// writer, their texts were freed there, beside the host's thread's
// allocations in the same heap, which then waited for its lock (10,000
// flyers: the window's part of a change 3 ms to 9 ms).
//
// Order: all lines in the order they were logged, and standard output after
// what was logged before it (HostApplication::writeOutput calls flush()).
// Debug and info lines of the host's thread (the one that creates the log)
// are gathered and handed to the writer at the end of each pass of its event
// loop, or once a batch reaches HandOverBytes; other threads' lines at once.
// A warning, critical or fatal line, and the log's end, wait until it and
// everything before it is written: nothing is lost at a normal exit or a
// qFatal, at most the lines not yet written at a crash.
//
// Memory: at most boundBytes wait for the writer; a debug or info line that
// would go beyond is dropped and counted, and once there is room again the
// warning "drel-host: N log lines dropped: standard error was not read in
// time" stands in their place. A stopped reader never blocks a debug line.
//
// Where Qt's default handler would not write to standard error (Windows
// without a console or QT_FORCE_STDERR_LOGGING), it installs nothing.
//
// Threads: created and destroyed on the host's thread, after and before its
// QCoreApplication; flush() and writeError() from any thread.
class HostLog
{
public:
    static constexpr qint64 DefaultBoundBytes = qint64(32) << 20; // two 100,000-flyer rebuilds' debug lines
    static constexpr int HandOverBytes = 1 << 20; // the writer starts before a long pass ends

    explicit HostLog(qint64 boundBytes = DefaultBoundBytes);
    // Writes out everything logged, then gives Qt's own handler back.
    ~HostLog();
    HostLog(const HostLog &) = delete;
    HostLog &operator=(const HostLog &) = delete;

    // Waits until everything logged before is written; nothing without a log.
    static void flush();
    // text on standard error after everything logged before, once written.
    static void writeError(const QByteArray &text);

    // Whether Qt's default handler writes its lines to standard error; one file per platform.
    static bool qtWritesStandardError();

    struct Private;

private:
    std::unique_ptr<Private> d;
};
