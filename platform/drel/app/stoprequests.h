// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QObject;

// Calls onStop on context's thread, from its event loop, when the process is
// asked to stop: SIGINT, SIGTERM or SIGHUP on POSIX systems; on Windows a
// console control event (Ctrl+C, Ctrl+Break, closing the console) or a
// WM_CLOSE message to the main thread (what QProcess::terminate sends).
// Install once, after the QCoreApplication; context must outlive the event loop.
void watchStopRequests(QObject *context, std::function<void()> onStop);
